// How long a filter takes to go, whatever its mask thread is doing: in the middle of a mask
// of many resources, or waiting for an effect check that never answers. And a choice changed
// while a slow mask loads: the mask loaded for the old choice is never drawn.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TeardownSupport.h"
#include "plugin/MorvaneFilterInstance.h"
#include "utils/TestHooks.h"

TestHost::Host::Options HostTestOptions()
{
	TestHost::Host::Options options = PluginTest::TestModeOptions();
	options.fps = 60;
	options.modulePath = Teardown::ModuleBesideAHangingCheck();
	return options;
}

namespace {

using namespace Teardown;
using namespace PluginTest;
using TestHost::Host;
using Clock = std::chrono::steady_clock;

// What a user waits for at most when removing the filter (scaled for the slow builds).
constexpr std::chrono::milliseconds kTeardownBound{1000};

class FilterTeardown : public testing::Test {
protected:
	void SetUp() override
	{
		Host::Get()->Pipe().Clear();
		Host::Get()->ClearLog();
		folder = fs::path(Host::Get()->RuntimeDir()) / "teardown-demo";
		fs::remove_all(folder);
		fs::create_directories(folder);
	}
	void TearDown() override
	{
		Host::Get()->Hooks()->resourceLoadMicros = 0;
		Host::Get()->Hooks()->detectStepMicros = 0;
		if (filter) {
			obs_source_filter_remove(source, filter);
			obs_source_release(filter);
		}
		if (source) {
			obs_set_output_source(0, nullptr);
			obs_source_release(source);
		}
		fs::remove_all(folder);
	}

	// The portrait with the filter in demo mode on `folder`, on the output channel.
	void StartDemo()
	{
		std::string error;
		source = Host::Get()->MakeSource(TestHost::TestFile("photos/astronaut.png"), &error);
		ASSERT_NE(source, nullptr) << error;
		Host::Get()->Show(source);
		Settings settings;
		settings.Int("Mask", kRedMask).Bool("demoMode", true).String("demoFolder", folder.string());
		filter = Host::Get()->AttachFilter(source, settings.data);
		ASSERT_NE(filter, nullptr);
	}

	// Removes the filter and returns how long the host took to destroy it.
	Clock::duration Destroy()
	{
		const size_t finalized = Host::Get()->LogCount("> Finalized.");
		const auto start = Clock::now();
		obs_source_filter_remove(source, filter);
		obs_source_release(filter);
		filter = nullptr;
		EXPECT_TRUE(WaitUntil([&] { return Host::Get()->LogCount("> Finalized.") > finalized; }, 120s))
			<< "the destruction did not end";
		return Clock::now() - start;
	}

	static double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

	fs::path folder;
	obs_source_t *source = nullptr;
	obs_source_t *filter = nullptr;
};

TEST_F(FilterTeardown, AnEffectCheckThatHangsIsEndedAndTheFilterGoesWithinASecond)
{
	// Effects of masks outside the module's folder are checked first; this check never
	// answers, so each would hold the mask thread for the check's whole time limit.
	for (int m = 0; m < 3; ++m)
		WriteFile(folder / ("m" + std::to_string(m) + ".json"), EffectsMask("m" + std::to_string(m), 3));
	const size_t runsBefore = CheckRuns().size();
	StartDemo();
	ASSERT_TRUE(WaitUntil([&] { return CheckRuns().size() > runsBefore; }, 20s)) << "the check never ran";
	std::this_thread::sleep_for(100ms);

	const auto took = Destroy();
	EXPECT_LT(took, TestHost::Scaled(kTeardownBound)) << Ms(took) << " ms";

	// Every run of the check was killed and reaped: none is left, not even as a zombie.
	const std::vector<long> runs = CheckRuns();
	ASSERT_GT(runs.size(), runsBefore);
	for (size_t i = runsBefore; i < runs.size(); ++i) {
		errno = 0;
		EXPECT_EQ(kill(pid_t(runs[i]), 0), -1) << "check " << runs[i] << " is still there";
		EXPECT_EQ(errno, ESRCH) << "check " << runs[i];
	}
	// An ended check says nothing against the effect.
	EXPECT_EQ(Host::Get()->LogCount("is refused"), 0u);
	EXPECT_EQ(Host::Get()->LogCount("successful!"), 1u) << "only the current mask loaded";
}

// The threads of this process named as the filter's detection threads are.
int DetectionThreads()
{
	int count = 0;
	for (const auto &task : fs::directory_iterator("/proc/self/task"))
		count += FileBytes((task.path() / "comm").string()) == "morvane: detect\n";
	return count;
}

// A detection step in flight (here one stretched to seconds, as a whole-frame search is in a
// slow build on a loaded machine) holds the filter's destruction back only for a moment: the
// thread finishes the step by itself afterwards, and then ends.
TEST_F(FilterTeardown, ADetectionStepInFlightIsNotWaitedForAndItsThreadEndsByItself)
{
	// A thread the last test's filter left to finish its step ends first.
	ASSERT_TRUE(WaitUntil([] { return DetectionThreads() == 0; }, 20s));
	const auto step = TestHost::Scaled(std::chrono::milliseconds(2500));
	Host::Get()->Hooks()->detectStepMicros = std::chrono::duration_cast<std::chrono::microseconds>(step).count();
	std::string error;
	source = Host::Get()->MakeSource(TestHost::TestFile("photos/astronaut.png"), &error);
	ASSERT_NE(source, nullptr) << error;
	Host::Get()->Show(source);
	filter = Host::Get()->AttachFilter(source, Settings().Int("Mask", kRedMask).data);
	ASSERT_NE(filter, nullptr);
	auto *instance = static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(filter));
	// One of the first frames starts the first step, which then sleeps (were none started,
	// the thread would be gone with the filter, and the count below says so).
	std::this_thread::sleep_for(TestHost::Scaled(std::chrono::milliseconds(1000)));
	ASSERT_EQ(instance->PublishedSets(), 0u) << "the step ended before the test could catch it";

	const auto took = Destroy();
	EXPECT_LT(took, TestHost::Scaled(kTeardownBound)) << Ms(took) << " ms";
	EXPECT_EQ(DetectionThreads(), 1) << "the step in flight was waited for";
	Host::Get()->Hooks()->detectStepMicros = 0;
	EXPECT_TRUE(WaitUntil([] { return DetectionThreads() == 0; }, step + 20s)) << "the thread did not end";
	EXPECT_EQ(Host::Get()->LogCount("detection thread failed"), 0u);
}

TEST_F(FilterTeardown, AMaskOfManySlowResourcesStopsAtTheNextOneWhenTheFilterGoes)
{
	// The chosen mask: hundreds of resources, each read 10 ms long (as large images would be),
	// seconds in all.
	constexpr int kSlowMask = 5;
	const std::string slow = Host::Get()->Settings().dataDir + "/masks/mask6.json";
	// Each is a model whose material comes after it: a stop between the two must end the load
	// quietly, not as a model with a material that could not be found.
	WriteFile(slow, PlateMask("imageRed", 300, [](int i) {
		const std::string material = TestHost::NumberedName("y", i);
		return "{\"type\": \"model\", \"mesh\": \"meshQuad\", \"material\": \"" + material +
		       "\"},\n\"" + material + "\": {\"type\": \"material\", \"effect\": \"effectDefault\"}";
	}));
	struct Remove {
		std::string path;
		~Remove() { fs::remove(path); }
	} removeAfter{slow};
	Host::Get()->Hooks()->resourceLoadMicros = 10000;

	std::string error;
	source = Host::Get()->MakeSource(TestHost::TestFile("photos/astronaut.png"), &error);
	ASSERT_NE(source, nullptr) << error;
	Host::Get()->Show(source);
	// A model and its material take 20 ms: the filter goes at four points of that span, so
	// that one of them falls between a model and its material.
	for (int round = 0; round < 4; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		Host::Get()->ClearLog();
		filter = Host::Get()->AttachFilter(source, Settings().Int("Mask", kSlowMask).data);
		ASSERT_NE(filter, nullptr);
		ASSERT_TRUE(WaitUntil([&] { return Host::Get()->LogCount("Loading mask '" + slow + "'...") > 0; }, 20s));
		std::this_thread::sleep_for(300ms + round * 5ms);
		ASSERT_EQ(Host::Get()->LogCount(slow + "' successful!"), 0u) << "the mask loaded too soon to test";

		const auto took = Destroy();
		EXPECT_LT(took, TestHost::Scaled(kTeardownBound)) << Ms(took) << " ms";
		EXPECT_EQ(Host::Get()->LogCount(slow + "' successful!"), 0u);
		EXPECT_EQ(Host::Get()->LogCount("failed"), 0u);
		for (const std::string &line : Host::Get()->Complaints())
			EXPECT_EQ(line.find("[Morvane]"), std::string::npos) << line;
	}
}

// The render's probe of the mask target showed this colour ('r', 'g', 'b') in some frame.
bool ProbeShowed(char colour)
{
	for (const std::string &m : Host::Get()->Pipe().Messages()) {
		Rgba p;
		if (std::sscanf(m.c_str(), "detected pixel %d,%d,%d,%d", &p.r, &p.g, &p.b, &p.a) != 4 || p.a < 200)
			continue;
		const char shown = p.r > 200 && p.g < 60 && p.b < 60   ? 'r'
				   : p.g > 200 && p.r < 60 && p.b < 60 ? 'g'
				   : p.b > 200 && p.r < 60 && p.g < 60 ? 'b'
								       : '?';
		if (shown == colour)
			return true;
	}
	return false;
}

TEST_F(FilterTeardown, AChoiceChangedWhileItsMaskLoadsNeverDrawsTheOldMask)
{
	// Choice 3 becomes a blue plate that takes seconds to load.
	constexpr int kSlowBlueMask = kMissingMask;
	const std::string slow = Host::Get()->Settings().dataDir + "/masks/mask4.json";
	WriteFile(slow, SlowImagesMask("imageBlue", 3000));
	struct Remove {
		std::string path;
		~Remove() { fs::remove(path); }
	} removeAfter{slow};

	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask));
	ASSERT_TRUE(WaitUntil([] { return ProbeShowed('r'); }, 20s));

	scene.Update(Settings().Int("Mask", kSlowBlueMask));
	ASSERT_TRUE(WaitUntil([&] { return Host::Get()->LogCount("Loading mask '" + slow + "'...") > 0; }, 20s));
	scene.Update(Settings().Int("Mask", kGreenMask));
	// The video thread takes the new choice in its next frame, while the slow mask still loads.
	ASSERT_TRUE(Host::Get()->RunFrames(3));
	ASSERT_EQ(Host::Get()->LogCount(slow + "' successful!"), 0u) << "the mask loaded too soon to test";

	ASSERT_TRUE(WaitUntil([&] { return Host::Get()->LogCount(slow + "' successful!") > 0; }, 60s));
	ASSERT_TRUE(WaitUntil([] { return ProbeShowed('g'); }, 20s)) << "the new choice is not drawn";
	EXPECT_FALSE(ProbeShowed('b')) << "the mask of the old choice was drawn after its load";
}

} // namespace
