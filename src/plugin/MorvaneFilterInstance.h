#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <obs-module.h>

#include "plugin/MorvaneFilter.h"

namespace Plugin {

// One filter attached to one video source.
class MorvaneFilter::Instance {
public:
	Instance(obs_data_t *settings, obs_source_t *source);
	~Instance();
	Instance(const Instance &) = delete;
	Instance &operator=(const Instance &) = delete;

	void Update(obs_data_t *settings);
	void Hide();
	void Tick(float seconds);
	void Render(gs_effect_t *effect);

	obs_source_t *Source() const { return source; }
	void SetActive(bool on) { active = on; }
	void SetVisible(bool on) { visible = on; }

private:
	obs_source_t *source;
	std::atomic<int32_t> width{640};
	std::atomic<int32_t> height{480};
	std::atomic<bool> active{true};
	std::atomic<bool> visible{true};
	std::atomic<bool> deactivated{false};

	std::atomic<bool> demoMode{false};
	std::string demoFolder;
	std::atomic<float> demoInterval{0.0f};
	std::atomic<float> demoDelay{0.0f};
	std::atomic<bool> drawMask{true};
	std::atomic<bool> drawFaces{false};
	std::atomic<bool> drawFDCropRect{false};
	std::atomic<bool> drawTRCropRect{false};
};

} // namespace Plugin
