/*
 * Describes the filter to libobs as a table of callbacks and passes their work on to an Instance.
 * Create returns the Instance as an opaque pointer, which the host hands back as `data` until
 * Destroy deletes it. The callbacks accept a null `data`, since Create returns null when the
 * constructor throws. The heavier calls go through Guarded, while the size queries and flag
 * setters run directly.
 */
#include "plugin/MorvaneFilter.h"

#include <cstring>
#include <exception>

#include "plugin/MorvaneFilterInstance.h"

namespace Plugin {

namespace {

// No exception may unwind into the host: log it and carry on.
template<typename Body> void Guarded(const char *callback, Body &&body)
{
	try {
		body();
	} catch (const std::exception &e) {
		blog(LOG_ERROR, "[Morvane] %s failed: %s", callback, e.what());
	} catch (...) {
		// A thrown object outside std::exception has no message to log, but must stop here too.
		blog(LOG_ERROR, "[Morvane] %s failed", callback);
	}
}

MorvaneFilter::Instance *AsInstance(void *data)
{
	return static_cast<MorvaneFilter::Instance *>(data);
}

bool MaskModified(obs_properties_t *, obs_property_t *, obs_data_t *)
{
	return true;
}

unsigned long long Address(void *data)
{
	// The %llX format takes an unsigned long long, whatever the pointer's width.
	return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data));
}

} // namespace

MorvaneFilter::MorvaneFilter()
{
	// Must come before the assignments: a callback not set below stays null, which libobs takes as
	// not provided.
	std::memset(&m_sourceInfo, 0, sizeof(m_sourceInfo));
	m_sourceInfo.id = Id;
	m_sourceInfo.type = OBS_SOURCE_TYPE_FILTER;
	m_sourceInfo.output_flags = OBS_SOURCE_VIDEO;
	m_sourceInfo.get_name = GetName;
	m_sourceInfo.create = Create;
	m_sourceInfo.destroy = Destroy;
	m_sourceInfo.get_width = GetWidth;
	m_sourceInfo.get_height = GetHeight;
	m_sourceInfo.get_defaults = GetDefaults;
	m_sourceInfo.get_properties = GetProperties;
	m_sourceInfo.update = Update;
	m_sourceInfo.activate = Activate;
	m_sourceInfo.deactivate = Deactivate;
	m_sourceInfo.show = Show;
	m_sourceInfo.hide = Hide;
	m_sourceInfo.video_tick = VideoTick;
	m_sourceInfo.video_render = VideoRender;
	m_sourceInfo.filter_video = FilterVideo;
	// The size tells libobs which fields this build's struct has, so a host with a longer one can
	// treat the rest as absent.
	obs_register_source_s(&m_sourceInfo, sizeof(m_sourceInfo));
}

const char *MorvaneFilter::GetName(void *)
{
	return DisplayName;
}

void *MorvaneFilter::Create(obs_data_t *settings, obs_source_t *source)
{
	// Still null after a throw, as the assignment is never reached; the constructor has by then
	// undone its own partial work.
	Instance *instance = nullptr;
	Guarded("create", [&] { instance = new Instance(settings, source); });
	return instance;
}

void MorvaneFilter::Destroy(void *data)
{
	// Can block: the destructor joins the mask thread, and waits up to 100 ms for a detection step
	// in flight.
	if (data)
		Guarded("destroy", [&] { delete AsInstance(data); });
}

// The target is read once: the host clears it, as it removes the filter, while other threads
// may still ask the filter's size.
uint32_t MorvaneFilter::GetWidth(void *data)
{
	obs_source_t *target = data ? obs_filter_get_target(AsInstance(data)->Source()) : nullptr;
	// A filter that is not attached, or is being removed, has no target and reports 0.
	return target ? obs_source_get_base_width(target) : 0;
}

uint32_t MorvaneFilter::GetHeight(void *data)
{
	obs_source_t *target = data ? obs_filter_get_target(AsInstance(data)->Source()) : nullptr;
	return target ? obs_source_get_base_height(target) : 0;
}

void MorvaneFilter::GetDefaults(obs_data_t *settings)
{
	obs_data_set_default_bool(settings, "deactivated", false);
	// List values start at 0, so 1 selects "Mask 2".
	obs_data_set_default_int(settings, "Mask", 1);
	// The same value perfSetting starts with in the instance; lastPerfSetting starts at -1, so the
	// first Update still applies it.
	obs_data_set_default_int(settings, "perfSetting", 1);
	obs_data_set_default_bool(settings, "drawmask", true);
	obs_data_set_default_bool(settings, "drawfaces", false);
	obs_data_set_default_bool(settings, "drawFDCropRect", false);
	obs_data_set_default_bool(settings, "drawTRCropRect", false);
	obs_data_set_default_bool(settings, "demoMode", false);
	obs_data_set_default_double(settings, "demoInterval", 5.0);
	obs_data_set_default_double(settings, "demoDelay", 3.0);
}

obs_properties_t *MorvaneFilter::GetProperties(void *)
{
	// Needs no instance. Only the mask and performance settings get a control; Update reads the
	// draw and demo keys from the settings alone.
	obs_properties_t *props = obs_properties_create();

	obs_property_t *mask = obs_properties_add_list(props, "Mask", obs_module_text("Mask"),
						       OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
	static const char *const maskNames[] = {"Mask 1", "Mask 2", "Mask 3", "Mask 4", "Mask 5",
						"Mask 6", "Mask 7", "Mask 8", "Mask 9", "Mask 10"};
	// The stored value is the index, one less than the number shown: "Mask 10" saves 9, which
	// Instance::Update turns into a file through MaskFileForChoice.
	for (int i = 0; i < 10; i++)
		obs_property_list_add_int(mask, maskNames[i], i);
	obs_property_set_modified_callback(mask, MaskModified);

	obs_property_t *perf = obs_properties_add_list(props, "perfSetting", "Performance Setting",
						       OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
	obs_property_list_add_int(perf, "CPU Heavy", 0);
	obs_property_list_add_int(perf, "Moderate GPU (Recommended)", 1);
	obs_property_list_add_int(perf, "More GPU", 2);
	obs_property_list_add_int(perf, "GPU Heavy", 3);
	// The host owns the properties from here and destroys them.
	return props;
}

void MorvaneFilter::Update(void *data, obs_data_t *settings)
{
	// For later changes: the constructor has already applied the first settings through the same
	// method.
	if (data)
		Guarded("update", [&] { AsInstance(data)->Update(settings); });
}

void MorvaneFilter::Activate(void *data)
{
	if (!data)
		return;
	blog(LOG_DEBUG, "[Morvane] <%llX> Activating...", Address(data));
	// Only stores an atomic flag, so there is nothing for Guarded to catch.
	AsInstance(data)->SetActive(true);
}

void MorvaneFilter::Deactivate(void *data)
{
	if (!data)
		return;
	blog(LOG_DEBUG, "[Morvane] <%llX> Deactivating...", Address(data));
	AsInstance(data)->SetActive(false);
}

void MorvaneFilter::Show(void *data)
{
	if (!data)
		return;
	blog(LOG_DEBUG, "[Morvane] <%llX> Show...", Address(data));
	// Hide emptied the rings, so faces come only from frames handed over after that.
	AsInstance(data)->SetVisible(true);
}

void MorvaneFilter::Hide(void *data)
{
	// Guarded, unlike Show, because it also locks detectionMutex to reset the rings, and a lock
	// can throw.
	if (data)
		Guarded("hide", [&] { AsInstance(data)->Hide(); });
}

void MorvaneFilter::VideoTick(void *data, float seconds)
{
	if (data)
		Guarded("video_tick", [&] { AsInstance(data)->Tick(seconds); });
}

void MorvaneFilter::VideoRender(void *data, gs_effect_t *effect)
{
	if (data)
		Guarded("video_render", [&] { AsInstance(data)->Render(effect); });
}

obs_source_frame *MorvaneFilter::FilterVideo(void *data, obs_source_frame *frame)
{
	if (data && frame)
		Guarded("filter_video", [&] { AsInstance(data)->TapFrame(*frame); });
	// The same pointer goes back even when TapFrame threw: libobs takes null to mean that the
	// filter kept the frame, and the source would lose its picture.
	return frame;
}

} // namespace Plugin
