#pragma once

#include <atomic>
#include <cstdint>

#include <obs-module.h>

namespace Utils {

// Points where a test program holds or stretches the filter's threads, to force an
// interleaving that is otherwise rare (a render caught while the host removes the filter, a
// wait that must end on its wake-up rather than on its poll). The module hands the one set of
// the process to test programs through its exported morvane_test_hooks(); nothing else sets
// them, and unset each costs one atomic load.
struct TestHooks {
	// Called on the video thread at the top of every render of a filter, before the render
	// reads anything of the host.
	std::atomic<void (*)(obs_source_t *filter)> renderStart{nullptr};
	// The detection thread's poll while it waits for a new frame, in microseconds, in place of
	// its own; 0 keeps its own.
	std::atomic<int64_t> newFramePollMicros{0};
	// Every map of a staged frame fails, as a driver's refusal would.
	std::atomic<bool> failStageMaps{false};
	// Every detection step takes this much longer, in microseconds, as a whole-frame face
	// search on a slow machine would; 0 adds nothing.
	std::atomic<int64_t> detectStepMicros{0};
	// Every resource a mask document reads from its file takes this much longer, in
	// microseconds, as a large image or a slow compiler would; 0 adds nothing.
	std::atomic<int64_t> resourceLoadMicros{0};
	// Which frame's mask layer a render composites, in place of the renderer's choice.
	enum class MaskLayerFrame : int32_t { ByRenderer, ThisFrame, LastFrame };
	std::atomic<MaskLayerFrame> maskLayerFrame{MaskLayerFrame::ByRenderer};
	// The mask thread holds the instance mutex this much longer, in microseconds, each time it
	// looks at the choice, as a slow moment of its own would; 0 adds nothing.
	std::atomic<int64_t> maskCycleHoldMicros{0};
	// The masks are drawn at the poses as merged, not carried forward by their age.
	std::atomic<bool> holdPoses{false};

	static TestHooks &Instance();
};

} // namespace Utils

// The module's hooks, looked up by test programs with os_dlsym on the loaded module.
MODULE_EXPORT Utils::TestHooks *morvane_test_hooks(void);
