/*
 * A timer alternates between showing and pausing, and two functions turn its state into a
 * selection without changing it.
 */
#include "plugin/DemoTimer.h"

namespace Plugin {

void DemoTimer::Advance(float seconds, float interval, float delay, int32_t count)
{
	if (count < 1)
		return;
	elapsed += seconds;
	if (inDelay) {
		if (elapsed > delay) {
			inDelay = false;
			// With a delay of 1 s and 1.25 s elapsed, 0.25 s counts towards the next showing.
			elapsed -= delay;
		}
	} else if (elapsed > interval) {
		// The index moves as the pause begins; with count 3, 2 wraps to 0.
		index = (index + 1) % count;
		if (index < 0)
			index = 0;
		inDelay = true;
		elapsed -= interval;
	}
}

MaskSelection TickSelection(bool demoMode, const DemoTimer &timer, int32_t demoCount)
{
	if (demoMode && !timer.inDelay) {
		if (timer.index >= 0 && timer.index < demoCount)
			return {MaskSelection::Demo, timer.index};
		return {MaskSelection::None, -1};
	}
	return {MaskSelection::Current, -1};
}

MaskSelection DrawSelection(bool demoMode, const DemoTimer &timer, int32_t demoCount)
{
	if (demoMode && timer.inDelay)
		return {MaskSelection::None, -1};
	if (demoMode && timer.index >= 0 && timer.index < demoCount)
		return {MaskSelection::Demo, timer.index};
	return {MaskSelection::Current, -1};
}

} // namespace Plugin
