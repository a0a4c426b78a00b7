// The filter's threads and rings over its life: the detection thread's pace and frame ids,
// the ring reset while deactivated, the tracked faces across hiding, and a destruction
// during a long demo load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PinnedSupport.h"
#include "plugin/MorvaneFilterInstance.h"

namespace {

using namespace Pinned;
using namespace PluginTest;
using TestHost::Host;
using Clock = std::chrono::steady_clock;

std::vector<std::string> Messages()
{
	return Host::Get()->Pipe().Messages();
}

size_t CountPrefix(const std::vector<std::string> &messages, const std::string &text)
{
	return std::count_if(messages.begin(), messages.end(),
			     [&](const std::string &m) { return m.find(text) != std::string::npos; });
}

// Index of the first message containing `text` (and accepted by `also`), or npos.
template <class Also = bool (*)(const std::string &)>
size_t FirstIndex(const std::vector<std::string> &messages, const std::string &text,
		  Also also = [](const std::string &) { return true; })
{
	for (size_t i = 0; i < messages.size(); i++)
		if (messages[i].find(text) != std::string::npos && also(messages[i]))
			return i;
	return std::string::npos;
}

bool RedProbe(const std::string &m)
{
	Rgba p;
	return std::sscanf(m.c_str(), "detected pixel %d,%d,%d,%d", &p.r, &p.g, &p.b, &p.a) == 4 && p.r > 200 &&
	       p.g < 60 && p.b < 60 && p.a > 200;
}

uint64_t Published(obs_source_t *filter)
{
	return static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(filter))->PublishedSets();
}

class FilterThreads : public testing::Test {
protected:
	void SetUp() override
	{
		// The previous test's filter sends its last message after its destruction is logged:
		// it is in before the pipe is cleared, or this test would take it for its own.
		ASSERT_TRUE(Host::Get()->Pipe().WaitUntilIdle(10s)) << "a filter still holds the test pipe";
		Host::Get()->Pipe().Clear();
		Host::Get()->ClearLog();
	}
};

TEST_F(FilterThreads, TheDetectionThreadKeepsItsPaceAndNeverAnalysesAFrameTwice)
{
	// No face: most steps are skipped and end at once, so only the pace bounds the thread.
	Scene scene("photos/coffee.png", Settings().Int("Mask", Pinned::kRedMask));
	ASSERT_NE(scene.filter, nullptr);
	ASSERT_TRUE(WaitUntil([&] { return Published(scene.filter) > 0; }, 20s));

	// One analysis per "detectSpeedLimit" (33 ms) at most, while the host captures faster.
	// Meanwhile the longest a cycle took here: how slow a step on this build and machine can be.
	const uint64_t p0 = Published(scene.filter), f0 = Host::Get()->FramesRun();
	const auto t0 = Clock::now();
	Clock::duration longestCycle{};
	uint64_t seen = p0;
	for (auto changed = t0; Clock::now() - t0 < 2s; std::this_thread::sleep_for(2ms)) {
		const uint64_t now = Published(scene.filter);
		if (now == seen)
			continue;
		const auto at = Clock::now();
		longestCycle = std::max(longestCycle, at - changed);
		changed = at;
		seen = now;
	}
	const uint64_t p1 = Published(scene.filter), f1 = Host::Get()->FramesRun();
	const double paces = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / 33.0;
	if (double(f1 - f0) < 1.3 * paces)
		GTEST_SKIP() << "the host ran " << (f1 - f0) << " frames in " << paces
			     << " paces: too slow to tell the pace from the frame rate";
	EXPECT_GT(p1 - p0, 0u);
	EXPECT_LE(double(p1 - p0), paces + 2.0) << (f1 - f0) << " frames";

	// Off the output channel but still showing: deactivated, not hidden, so the ring keeps
	// its last frame and nothing new is captured. That frame is not analysed again.
	obs_source_inc_showing(scene.source);
	obs_set_output_source(0, nullptr);
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("> Deactivating...") > 0; }, 10s));
	// The step in flight, and one on the frame handed over just before, may still end (much
	// later under the thread sanitizer, which slows the grey images most, or on a loaded
	// machine); nothing more. A thread that analysed its last frame again would go on at its
	// pace. The span covers many of the longest cycles seen, as a slow build or a load that
	// slows the steps stretches them all.
	const uint64_t p2 = Published(scene.filter);
	const auto span = std::max<Clock::duration>(TestHost::Scaled(3s), 8 * longestCycle);
	std::this_thread::sleep_for(span);
	EXPECT_LE(Published(scene.filter) - p2, 2u)
		<< "the last frame was analysed again (over "
		<< std::chrono::duration_cast<std::chrono::milliseconds>(span).count() << " ms)";
	EXPECT_EQ(Host::Get()->LogCount("> Hide..."), 0u);
	obs_source_dec_showing(scene.source);
}

// Takes the source off the output channel while it stays showing: the filter is
// deactivated, not hidden, so nothing new is captured, and once the detection step in flight
// has ended the detection thread idles on the last frame. A ring reset then cannot fall inside
// a step (whose set, published after it, would undo the reset).
void StopCapturing(Scene &scene)
{
	const size_t deactivations = Host::Get()->LogCount("> Deactivating...");
	obs_source_inc_showing(scene.source);
	obs_set_output_source(0, nullptr);
	ASSERT_TRUE(WaitUntil([&] { return Host::Get()->LogCount("> Deactivating...") > deactivations; }, 10s));
	std::this_thread::sleep_for(300ms);
}

TEST_F(FilterThreads, DeactivatedResetsTheRingsSoNothingIsMerged)
{
	Scene scene("photos/astronaut.png", Settings().Int("Mask", Pinned::kRedMask));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("1 faces detected", 100ms); }, 20s));
	StopCapturing(scene);
	// Until now the tick merged the last set again on every frame; it reports each merge.
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(Host::Get()->RunFrames(5));
	ASSERT_GT(CountPrefix(Messages(), "faces detected"), 0u);

	scene.Update(Settings().Int("Mask", Pinned::kRedMask).Bool("deactivated", true));
	ASSERT_TRUE(Host::Get()->RunFrames(5));
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(CountPrefix(Messages(), "faces detected"), 0u) << "the tick went on merging while deactivated";

	Host::Get()->Show(scene.source);
	obs_source_dec_showing(scene.source);
	scene.Update(Settings().Int("Mask", Pinned::kRedMask).Bool("deactivated", false));
	EXPECT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("1 faces detected", 100ms); }, 20s));
}

TEST_F(FilterThreads, FacesTrackedBeforeHidingAreDrawnOnShowingBeforeAnyNewDetection)
{
	Scene scene("photos/astronaut.png", Settings().Int("Mask", Pinned::kRedMask));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("1 faces detected", 100ms); }, 20s));
	ASSERT_TRUE(WaitUntil([] { return FirstIndex(Messages(), "detected pixel", RedProbe) != std::string::npos; },
			      20s));

	// Hidden: the rings are reset and the tick merges nothing.
	StopCapturing(scene);
	obs_source_dec_showing(scene.source);
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("> Hide...") > 0; }, 10s));
	ASSERT_TRUE(Host::Get()->RunFrames(5));
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(Host::Get()->RunFrames(10));
	ASSERT_EQ(CountPrefix(Messages(), "faces detected"), 0u) << "the tick went on merging while hidden";

	// Shown again: the first frames draw the face tracked before, before any new set.
	Host::Get()->Pipe().Clear();
	Host::Get()->Show(scene.source);
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("1 faces detected", 100ms); }, 20s));
	const auto messages = Messages();
	const size_t drawn = FirstIndex(messages, "detected pixel", RedProbe);
	const size_t merged = FirstIndex(messages, "faces detected");
	ASSERT_NE(drawn, std::string::npos) << "the tracked face was not drawn";
	EXPECT_LT(drawn, merged) << "the mask came back only with a new detection";
}

TEST_F(FilterThreads, DestroyingDuringALongDemoLoadEndsInBoundedTimeAndInOrder)
{
	const fs::path folder = fs::path(Host::Get()->RuntimeDir()) / "long-demo";
	fs::create_directories(folder);
	const int copies = 400;
	for (int i = 0; i < copies; i++) {
		char name[32];
		std::snprintf(name, sizeof(name), "m%03d.json", i);
		fs::copy_file(MaskFile("plugin-red.json"), folder / name, fs::copy_options::overwrite_existing);
	}

	std::string error;
	obs_source_t *source = Host::Get()->MakeSource(TestHost::TestFile("photos/astronaut.png"), &error);
	ASSERT_NE(source, nullptr) << error;
	Host::Get()->Show(source);
	Settings settings;
	settings.Int("Mask", Pinned::kRedMask).Bool("demoMode", true).String("demoFolder", folder.string());
	obs_source_t *filter = Host::Get()->AttachFilter(source, settings.data);
	ASSERT_NE(filter, nullptr);
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("m001.json' successful!") > 0; }, 30s));
	ASSERT_EQ(Host::Get()->LogCount("m399.json' successful!"), 0u) << "the demo load ended too soon to test";

	const auto start = Clock::now();
	obs_source_filter_remove(source, filter);
	obs_source_release(filter);
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("> Finalized.") > 0; }, 60s))
		<< "the destruction did not end";
	EXPECT_LT(Clock::now() - start, 30s);
	ASSERT_TRUE(Host::Get()->Pipe().WaitFor("Shutting down test server", 10s));

	// The four destruction messages, in order, after everything the filter sent before.
	const std::vector<std::string> order = {"stopping threads", "threads stopped", "filter destroyed",
						"Shutting down test server"};
	const auto messages = Messages();
	const auto first = std::find(messages.begin(), messages.end(), order[0]);
	ASSERT_NE(first, messages.end());
	EXPECT_EQ(std::vector<std::string>(first, messages.end()), order);
	// No mask loads once the threads are stopped.
	const auto log = Host::Get()->Log();
	size_t stopped = log.size();
	for (size_t i = 0; i < log.size(); i++)
		if (log[i].text.find("> Worker Thread stopped.") != std::string::npos)
			stopped = std::min(stopped, i);
	ASSERT_LT(stopped, log.size());
	for (size_t i = stopped; i < log.size(); i++)
		EXPECT_EQ(log[i].text.find("Loading mask"), std::string::npos) << log[i].text;
	EXPECT_EQ(Host::Get()->LogCount("failed"), 0u);

	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	fs::remove_all(folder);
}

} // namespace
