// The detection thread takes each frame the render path hands over when it is handed over:
// the hand-over wakes it, and its poll only bounds a wake-up that was missed. The host runs
// slower than the detection pace here, so the thread waits for every frame.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../plugin/PluginTestSupport.h"
#include "TestHost.h"
#include "plugin/MorvaneFilterInstance.h"
#include "utils/TestHooks.h"

TestHost::Host::Options HostTestOptions()
{
	TestHost::Host::Options options = PluginTest::TestModeOptions();
	// 100 ms a frame: three detection paces (33 ms), so the thread is idle between frames.
	options.fps = 10;
	return options;
}

namespace {

using namespace PluginTest;
using TestHost::Host;

uint64_t Published(obs_source_t *filter)
{
	return static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(filter))->PublishedSets();
}

TEST(FrameHandOver, EachFrameIsAnalysedWhenHandedOverNotAtTheNextPoll)
{
	// The poll stretched beyond the whole test: only the hand-over's wake-up can take the
	// frames as they come.
	struct Poll {
		Poll() { Host::Get()->Hooks()->newFramePollMicros = 600'000'000; }
		~Poll() { Host::Get()->Hooks()->newFramePollMicros = 0; }
	} stretched;

	// No face: each step ends at once, well inside a frame.
	Scene scene("photos/coffee.png", Settings().Int("Mask", kRedMask));
	ASSERT_NE(scene.filter, nullptr);
	ASSERT_TRUE(WaitUntil([&] { return Published(scene.filter) > 0; }, 20s));

	const uint64_t p0 = Published(scene.filter), f0 = Host::Get()->FramesRun();
	std::this_thread::sleep_for(TestHost::Scaled(3s));
	const uint64_t p1 = Published(scene.filter), f1 = Host::Get()->FramesRun();
	ASSERT_GE(f1 - f0, 10u) << "the host ran too few frames to tell";
	// A thread that waited for its poll would analyse one frame at most. The steps may be
	// slower than the frames (a slow build on a loaded machine), so not every frame counts.
	EXPECT_GE(p1 - p0, 5u) << (f1 - f0) << " frames";
}

} // namespace
