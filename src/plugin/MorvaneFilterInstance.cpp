#include "plugin/MorvaneFilterInstance.h"

namespace Plugin {

namespace {
unsigned long long Address(const void *p)
{
	return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}
} // namespace

MorvaneFilter::Instance::Instance(obs_data_t *settings, obs_source_t *source) : source(source)
{
	blog(LOG_DEBUG, "[Morvane] <%llX> Initializing...", Address(this));
	Update(settings);
	blog(LOG_DEBUG, "[Morvane] <%llX> Initialized.", Address(this));
}

MorvaneFilter::Instance::~Instance()
{
	blog(LOG_DEBUG, "[Morvane] <%llX> Finalizing...", Address(this));
	blog(LOG_DEBUG, "[Morvane] <%llX> Finalized.", Address(this));
}

void MorvaneFilter::Instance::Update(obs_data_t *settings)
{
	deactivated = obs_data_get_bool(settings, "deactivated");
	drawMask = obs_data_get_bool(settings, "drawmask");
	drawFaces = obs_data_get_bool(settings, "drawfaces");
	drawFDCropRect = obs_data_get_bool(settings, "drawFDCropRect");
	drawTRCropRect = obs_data_get_bool(settings, "drawTRCropRect");
	demoInterval = static_cast<float>(obs_data_get_double(settings, "demoInterval"));
	demoDelay = static_cast<float>(obs_data_get_double(settings, "demoDelay"));
	demoMode = obs_data_get_bool(settings, "demoMode");
	demoFolder = obs_data_get_string(settings, "demoFolder");
}

void MorvaneFilter::Instance::Hide()
{
	blog(LOG_DEBUG, "[Morvane] <%llX> Hide...", Address(this));
	visible = false;
}

void MorvaneFilter::Instance::Tick(float) {}

void MorvaneFilter::Instance::Render(gs_effect_t *)
{
	obs_source_skip_video_filter(source);
}

} // namespace Plugin
