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

// Sets the switches of `setting` in `config` (nothing for an unknown value), reads them back
// and returns the debug line that reports them: "perf:  <capture> <detect> <track>".
std::string ApplyPerfSetting(int32_t setting, Config &config);

} // namespace Plugin
