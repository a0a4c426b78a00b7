// The per-frame tick: face merge, demo timer, mask tick.
#include "plugin/MorvaneFilterInstance.h"

#include <cstdio>
#include <exception>

#include <util/profiler.h>

#include "face/Config.h"
#include "mask/MaskData.h"
#include "plugin/FaceMerge.h"
#include "plugin/TestServer.h"

namespace Plugin {

// Checks the filter chain and merges faces first, then takes instanceMutex for the mask work,
// because the mask thread swaps currentMask and refills demoMasks under that mutex.
void MorvaneFilter::Instance::Tick(float seconds)
{
	static const char *const kProfileTick = "morvane_tick";
	profile_start(kProfileTick);
	// A destructor closes the profile entry, so the early return without a mask closes it too.
	struct EndScope {
		~EndScope() { profile_end(kProfileTick); }
	} endScope;
	CheckFilterChain();
	try {
		UpdateFaces();
	} catch (const std::exception &e) {
		tickErrors.Report("face merge", e.what());
	}

	std::lock_guard<std::mutex> lock(instanceMutex);
	const int32_t demoCount = static_cast<int32_t>(demoMasks.size());
	const bool demoOn = demoMode;
	if (demoOn)
		demo.Advance(seconds, demoInterval, demoDelay, demoCount);
	demoPausing = demo.inDelay;

	const MaskSelection selection = TickSelection(demoOn, demo, demoCount);
	Mask::MaskData *mask = nullptr;
	if (selection.kind == MaskSelection::Demo)
		mask = demoMasks[selection.demoIndex].get();
	else if (selection.kind == MaskSelection::Current)
		mask = currentMask.get();
	// There is no mask between the release of an old choice and the load of the new one, which the
	// mask thread does in separate cycles.
	if (!mask)
		return;
	try {
		mask->Tick(seconds);
	} catch (const std::exception &e) {
		tickErrors.Report("mask tick", e.what());
	}
}

void MorvaneFilter::Instance::UpdateFaces()
{
	int32_t newest = -1;
	{
		// Never waits for the detection thread: if the lock is taken, trackedFaces stay as they
		// are for this tick.
		std::unique_lock<std::mutex> lock(detection.detectionMutex, std::try_to_lock);
		if (!lock.owns_lock())
			return;
		newest = detection.resultsIndex;
	}
	// The index names the slot written next, so the newest set lies one before it, with 0 wrapping
	// to RingSize - 1. Below zero nothing has been published.
	if (newest < 0)
		return;

	// Merged again on every tick until a newer set is published.
	DetectionResults &set = detection.resultSets[(newest + RingSize - 1) % RingSize];

	if (Config::Instance().GetBool("inTestMode")) {
		char text[128];
		std::snprintf(text, sizeof(text), "%d faces detected", static_cast<int>(set.count));
		TestServer::Instance().Send(text);
		for (int32_t i = 0; i < set.count && i < DetectionResults::Capacity; ++i) {
			const FaceBounds &b = set[i].bounds;
			std::snprintf(text, sizeof(text), "face detected at %ld,%ld",
				      static_cast<long>((b.left + b.right) / 2),
				      static_cast<long>((b.top + b.bottom) / 2));
			TestServer::Instance().Send(text);
		}
	}

	MergeFaces(trackedFaces, set);
	trackedCount = trackedFaces.count;
}

} // namespace Plugin
