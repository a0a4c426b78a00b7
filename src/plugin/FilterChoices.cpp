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
		// On Mesa's software rasterizer every GPU draw is processor time, taken on the host's
		// video thread (which waits for the draws when it stages them) and by the rasterizer's
		// threads; there the detection thread's own conversions cost the host less.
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
