#pragma once

#include <obs-module.h>

namespace Plugin {

// The filter source type "morvane_filter": fills the host's description and registers it.
class MorvaneFilter {
public:
	class Instance;

	MorvaneFilter();
	~MorvaneFilter() = default;
	MorvaneFilter(const MorvaneFilter &) = delete;
	MorvaneFilter &operator=(const MorvaneFilter &) = delete;

	static constexpr const char *Id = "morvane_filter";
	static constexpr const char *DisplayName = "Morvane Filter";

	// The host's callbacks, public so that tests can drive them without a registration.
	static const char *GetName(void *typeData);
	static void *Create(obs_data_t *settings, obs_source_t *source);
	static void Destroy(void *data);
	static uint32_t GetWidth(void *data);
	static uint32_t GetHeight(void *data);
	static void GetDefaults(obs_data_t *settings);
	static obs_properties_t *GetProperties(void *data);
	static void Update(void *data, obs_data_t *settings);
	static void Activate(void *data);
	static void Deactivate(void *data);
	static void Show(void *data);
	static void Hide(void *data);
	static void VideoTick(void *data, float seconds);
	static void VideoRender(void *data, gs_effect_t *effect);
	// An asynchronous source's frame on its way to the GPU (the host calls it on the video
	// thread as it draws the source): passed on unchanged.
	static obs_source_frame *FilterVideo(void *data, obs_source_frame *frame);

private:
	obs_source_info m_sourceInfo;
};

} // namespace Plugin
