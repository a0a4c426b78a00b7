#include "plugin/FilterChoices.h"

#include <cstdio>

#include "face/Config.h"

namespace Plugin {

namespace {

const char *const kMaskFiles[] = {
	"masks/mask1.json", "masks/mask2.json", "masks/mask3.json", "masks/mask4.json",
	"masks/mask5.json", "masks/mask6.json", "masks/mask7.json", "masks/mask8.json",
	"masks/mask9.json", "masks/mask10.json",
};
constexpr int32_t kMaskCount = static_cast<int32_t>(sizeof(kMaskFiles) / sizeof(kMaskFiles[0]));

// capture, detect, track; a switch that is on makes the detector copy that texture's pixels
// instead of reading them while mapped.
const PerfPreset kPresets[] = {
	{true, true, true},    // "CPU Heavy"
	{false, true, true},   // "Moderate GPU (Recommended)"
	{false, false, true},  // "More GPU"
	{false, false, false}, // "GPU Heavy"
};
constexpr int32_t kPresetCount = static_cast<int32_t>(sizeof(kPresets) / sizeof(kPresets[0]));

} // namespace

const char *MaskFileForChoice(int32_t choice)
{
	return (choice >= 0 && choice < kMaskCount) ? kMaskFiles[choice] : kMaskFiles[0];
}

bool PerfPresetFor(int32_t setting, PerfPreset *preset)
{
	if (setting < 0 || setting >= kPresetCount)
		return false;
	*preset = kPresets[setting];
	return true;
}

GreyWork GreyWorkFor(int32_t setting, bool softwareRasterizer)
{
	switch (setting) {
	case 1:
		// On Mesa's software rasterizer every GPU draw is processor time: the rasterizer's
		// threads draw it, and the host's video thread waits for them as it stages. Against
		// "CPU Heavy", a 1280x720 picture with a face (morvane-realtime --perf 0,1,2,3
		// --profile, medians of 3 rounds) took, a frame, the rasterizer 1.2 ms more at "More
		// GPU" and 4.3 ms more at "GPU Heavy", the frame 0.6 and 0.8 ms longer, and the whole
		// process 1.1 and 3.2 ms more (filter-cost.py: 1.9 and 6.4), for 0.25 and 0.9 ms less
		// on the detection thread; the video thread's own time stayed at 1.9 to 2.0 ms. So
		// there the detection thread's own conversions cost the host less.
		return softwareRasterizer ? GreyWork::Cpu : GreyWork::GpuLuma;
	case 2:
		return GreyWork::GpuLuma;
	case 3:
		return GreyWork::Gpu;
	default:
		return GreyWork::Cpu;
	}
}

std::string ApplyPerfSetting(int32_t setting, Config &config)
{
	PerfPreset preset;
	if (PerfPresetFor(setting, &preset)) {
		config.SetBool("makeCaptureTexCopy", preset.captureCopy);
		config.SetBool("makeDetectTexCopy", preset.detectCopy);
		config.SetBool("makeTrackTexCopy", preset.trackCopy);
	}
	char line[64];
	std::snprintf(line, sizeof(line), "perf:  %d %d %d",
		      config.GetBool("makeCaptureTexCopy") ? 1 : 0,
		      config.GetBool("makeDetectTexCopy") ? 1 : 0,
		      config.GetBool("makeTrackTexCopy") ? 1 : 0);
	return line;
}

} // namespace Plugin
