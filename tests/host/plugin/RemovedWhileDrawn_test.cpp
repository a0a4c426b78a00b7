// The host removes a filter outside the parent's filter mutex, so the video thread can be
// inside the filter's render as the filter loses its parent and target. The render is held at
// its start by the module's test hook while this thread removes the filter, then let go.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "TestHost.h"
#include "utils/TestHooks.h"

namespace {

using namespace PluginTest;
using TestHost::Host;

// What the hook shares with the test: the filter to hold, and the two steps of the hold.
struct Hold {
	std::mutex mutex;
	std::condition_variable changed;
	obs_source_t *filter = nullptr;
	bool entered = false;
	bool released = false;
};
Hold hold;

void HoldRender(obs_source_t *filter)
{
	std::unique_lock<std::mutex> lock(hold.mutex);
	if (filter != hold.filter || hold.entered)
		return;
	hold.entered = true;
	hold.changed.notify_all();
	// Bounded, so that a failing test cannot hang the video thread for good.
	hold.changed.wait_for(lock, 10s, [] { return hold.released; });
}

TEST(FilterRemoval, RemovingTheFilterWhileItsRenderRunsDrawsNothingOfItAndTheHostGoesOn)
{
	Utils::TestHooks *hooks = Host::Get()->Hooks();
	ASSERT_NE(hooks, nullptr);
	// A plain picture and an asynchronous video: the host draws each of them differently
	// when the filter passes it through.
	for (const char *file : {"photos/astronaut.png", "videos/astronaut-pan-720p30.mp4"}) {
		SCOPED_TRACE(file);
		std::string error;
		obs_source_t *source = Host::Get()->MakeSource(TestHost::TestFile(file), &error);
		ASSERT_NE(source, nullptr) << error;
		obs_source_t *filter = Host::Get()->AttachFilter(source, Settings().data);
		ASSERT_NE(filter, nullptr);
		Host::Get()->Show(source);
		ASSERT_TRUE(WaitUntil([&] { return obs_source_get_width(source) > 0; }, 10s));
		ASSERT_TRUE(Host::Get()->RunFrames(5));

		{
			std::lock_guard<std::mutex> lock(hold.mutex);
			hold.filter = filter;
			hold.entered = false;
			hold.released = false;
		}
		hooks->renderStart = HoldRender;
		{
			std::unique_lock<std::mutex> lock(hold.mutex);
			ASSERT_TRUE(hold.changed.wait_for(lock, 10s, [] { return hold.entered; }));
		}
		const size_t finalized = Host::Get()->LogCount("> Finalized.");
		obs_source_filter_remove(source, filter);
		// The interleaving the test is for: the render goes on with its links gone.
		EXPECT_EQ(obs_filter_get_parent(filter), nullptr);
		EXPECT_EQ(obs_filter_get_target(filter), nullptr);
		{
			std::lock_guard<std::mutex> lock(hold.mutex);
			hold.released = true;
			hold.changed.notify_all();
		}
		EXPECT_TRUE(Host::Get()->RunFrames(10));
		hooks->renderStart = nullptr;

		obs_set_output_source(0, nullptr);
		obs_source_release(filter);
		EXPECT_TRUE(WaitUntil([&] { return Host::Get()->LogCount("> Finalized.") > finalized; }, 20s));
		obs_source_release(source);
	}
}

} // namespace
