#pragma once

#include <cstdint>
#include <string>

namespace Plugin {

class Config;

// The module data file named by the "Mask" setting: "masks/mask1.json" for 0 up to
// "masks/mask10.json" for 9; any other value names "masks/mask1.json".
const char *MaskFileForChoice(int32_t choice);

// The three texture-copy switches of the tuning registry that a "perfSetting" value sets.
struct PerfPreset {
	bool captureCopy = false;
	bool detectCopy = false;
	bool trackCopy = false;
};

// The preset of a "perfSetting" value (0 "CPU Heavy" to 3 "GPU Heavy"); false for any other
// value, which leaves the switches as they are.
bool PerfPresetFor(int32_t setting, PerfPreset *preset);

// Where the grey images the face detector reads of a captured frame are made. An
// asynchronous source's own frames are read in memory before the host uploads them, at every
// setting: the GPU never has them as a texture of ours.
enum class GreyWork : int32_t {
	// The colour frame is staged; the detection thread makes all three grey images of it.
	Cpu = 0,
	// The GPU draws the luma copies at the detection and tracking sizes, staged beside the
	// colour frame; the detection thread makes only the intensity round the faces.
	GpuLuma = 1,
	// The GPU draws the intensity as well, and no colour frame is staged: a byte a pixel is
	// read back instead of four.
	Gpu = 2,
};

// The work of a "perfSetting" value on the renderer the host draws with; Cpu for an unknown
// value.
GreyWork GreyWorkFor(int32_t setting, bool softwareRasterizer);

// Sets the switches of `setting` in `config` (nothing for an unknown value), reads them back
// and returns the debug line that reports them: "perf:  <capture> <detect> <track>".
std::string ApplyPerfSetting(int32_t setting, Config &config);

} // namespace Plugin
