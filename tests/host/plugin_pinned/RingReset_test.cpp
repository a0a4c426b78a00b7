// A ring reset that falls inside a detection step: the step's faces are stale and must not be
// published after the reset, or the tick merges them again on every frame while deactivated.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PinnedSupport.h"

namespace {

using namespace Pinned;
using namespace PluginTest;
using TestHost::Host;

size_t Merges()
{
	size_t n = 0;
	for (const std::string &m : Host::Get()->Pipe().Messages())
		if (m.find("faces detected") != std::string::npos)
			n++;
	return n;
}

TEST(RingReset, AStepInFlightDoesNotUndoTheResetOfDeactivating)
{
	Host::Get()->Pipe().Clear();
	Scene scene("photos/astronaut.png", Settings().Int("Mask", Pinned::kRedMask));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("1 faces detected", 100ms); }, 20s));

	// Deactivated while frames are captured and analysed: a step is in flight for much of
	// every detection cycle, so some of these resets fall inside one.
	for (int attempt = 0; attempt < 8; ++attempt) {
		scene.Update(Settings().Int("Mask", Pinned::kRedMask).Bool("deactivated", true));
		ASSERT_TRUE(Host::Get()->RunFrames(5)); // the step in flight ends
		Host::Get()->Pipe().Clear();
		ASSERT_TRUE(Host::Get()->RunFrames(20));
		EXPECT_EQ(Merges(), 0u) << "attempt " << attempt << ": a stale set was merged after the reset";

		scene.Update(Settings().Int("Mask", Pinned::kRedMask).Bool("deactivated", false));
		ASSERT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("1 faces detected", 100ms); }, 20s));
		ASSERT_TRUE(Host::Get()->RunFrames(attempt % 3)); // vary where in the cycle the next reset falls
	}
}

} // namespace
