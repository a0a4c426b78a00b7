// The demo timer and the choice of the mask that the tick advances and the render draws.
#include <vector>

#include <gtest/gtest.h>

#include "plugin/DemoTimer.h"

namespace {

using Plugin::DemoTimer;
using Plugin::MaskSelection;

struct Step {
	float seconds;
	int32_t index; // expected after the tick
	bool inDelay;
	float elapsed;
};

void RunTicks(DemoTimer &timer, int32_t count, const std::vector<Step> &steps)
{
	for (size_t i = 0; i < steps.size(); ++i) {
		timer.Advance(steps[i].seconds, 5.0f, 3.0f, count);
		EXPECT_EQ(timer.index, steps[i].index) << "step " << i;
		EXPECT_EQ(timer.inDelay, steps[i].inDelay) << "step " << i;
		EXPECT_FLOAT_EQ(timer.elapsed, steps[i].elapsed) << "step " << i;
	}
}

TEST(DemoTimerTest, ShowsEachMaskForTheIntervalThenPausesForTheDelay)
{
	DemoTimer timer;
	// Three masks, interval 5 s, delay 3 s, in steps of one second; the comparisons are
	// strict, so a switch falls on the tick after the time is reached.
	RunTicks(timer, 3,
	    {
		    {1, 0, false, 1}, {1, 0, false, 2}, {1, 0, false, 3}, {1, 0, false, 4},
		    {1, 0, false, 5}, // reached, not exceeded
		    {1, 1, true, 1},  // mask 1 is next; the pause starts
		    {1, 1, true, 2},  {1, 1, true, 3},
		    {1, 1, false, 1}, // pause over: mask 1 shows
		    {5, 2, true, 1},  // 6 s shown: on to mask 2
		    {3, 2, false, 1}, {5, 0, true, 1}, // mask 2, then back to mask 0
		    {3, 0, false, 1},
	    });
}

TEST(DemoTimerTest, OneLongTickChangesOnceAndKeepsTheRemainder)
{
	DemoTimer timer;
	RunTicks(timer, 3, {{9, 1, true, 4}, {0.5f, 1, false, 1.5f}});
}

TEST(DemoTimerTest, StandsWithoutDemoMasks)
{
	DemoTimer timer;
	timer.index = 2;
	timer.elapsed = 4.0f;
	timer.inDelay = true;
	timer.Advance(100.0f, 5.0f, 3.0f, 0);
	EXPECT_EQ(timer.index, 2);
	EXPECT_FLOAT_EQ(timer.elapsed, 4.0f);
	EXPECT_TRUE(timer.inDelay);
}

TEST(DemoTimerTest, OneMaskAlternatesWithItsPause)
{
	DemoTimer timer;
	RunTicks(timer, 1, {{6, 0, true, 1}, {3, 0, false, 1}, {5, 0, true, 1}});
}

TEST(DemoTimerTest, TickAndDrawSelections)
{
	struct Case {
		bool demoMode;
		int32_t index;
		bool inDelay;
		int32_t demoCount;
		MaskSelection tick;
		MaskSelection draw;
	};
	const MaskSelection none{MaskSelection::None, -1};
	const MaskSelection current{MaskSelection::Current, -1};
	const Case cases[] = {
		{false, 0, false, 0, current, current},
		{false, 1, false, 3, current, current},
		// A pause left over from demo mode holds nothing back once it is off.
		{false, 1, true, 3, current, current},
		{true, 1, false, 3, {MaskSelection::Demo, 1}, {MaskSelection::Demo, 1}},
		// Pausing: the current mask ticks, nothing is drawn.
		{true, 1, true, 3, current, none},
		// Demo mode with no demo mask there: nothing ticks; the current mask is drawn.
		{true, 0, false, 0, none, current},
		{true, 5, false, 3, none, current},
	};
	for (const Case &c : cases) {
		DemoTimer timer;
		timer.index = c.index;
		timer.inDelay = c.inDelay;
		EXPECT_EQ(Plugin::TickSelection(c.demoMode, timer, c.demoCount), c.tick)
			<< c.demoMode << " " << c.index << " " << c.inDelay << " " << c.demoCount;
		EXPECT_EQ(Plugin::DrawSelection(c.demoMode, timer, c.demoCount), c.draw)
			<< c.demoMode << " " << c.index << " " << c.inDelay << " " << c.demoCount;
	}
}

} // namespace
