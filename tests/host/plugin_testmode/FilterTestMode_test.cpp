// The filter end to end in the live host with its test messages on: detection reported by
// the tick, the mask read back by the render's probe and in the output picture, the mask
// thread's choices, demo mode, broken files, resizing and the life cycle.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "../plugin/PluginTestSupport.h"
#include "TestHost.h"
#include "TimeScale.h"

TestHost::Host::Options HostTestOptions()
{
	return PluginTest::TestModeOptions();
}

namespace {

using namespace PluginTest;
using TestHost::Host;

std::vector<std::string> Messages()
{
	return Host::Get()->Pipe().Messages();
}

bool ParseFace(const std::string &message, int *x, int *y)
{
	return std::sscanf(message.c_str(), "face detected at %d,%d", x, y) == 2;
}

bool ParsePixel(const std::string &message, Rgba *p)
{
	return std::sscanf(message.c_str(), "detected pixel %d,%d,%d,%d", &p->r, &p->g, &p->b, &p->a) == 4;
}

bool NearFace(int x, int y)
{
	return std::abs(x - kFaceX) <= 15 && std::abs(y - kFaceY) <= 15;
}

// 'r', 'g' or 'b' for a pixel of one saturated opaque colour, '?' otherwise.
char ColourOf(const Rgba &p)
{
	if (p.a < 200)
		return '?';
	if (p.r > 200 && p.g < 60 && p.b < 60)
		return 'r';
	if (p.g > 200 && p.r < 60 && p.b < 60)
		return 'g';
	if (p.b > 200 && p.r < 60 && p.g < 60)
		return 'b';
	return '?';
}

bool ProbeShows(char colour)
{
	for (const std::string &m : Messages()) {
		Rgba p;
		if (ParsePixel(m, &p) && ColourOf(p) == colour)
			return true;
	}
	return false;
}

size_t LogIndex(const std::string &text, size_t from = 0)
{
	const auto log = Host::Get()->Log();
	for (size_t i = from; i < log.size(); i++)
		if (log[i].text.find(text) != std::string::npos)
			return i;
	return size_t(-1);
}

std::string DataMask(int choice)
{
	return Host::Get()->Settings().dataDir + "/masks/mask" + std::to_string(choice + 1) + ".json";
}

class FilterTestMode : public testing::Test {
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

TEST_F(FilterTestMode, FindsTheFaceAndDrawsTheMaskOverIt)
{
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask));

	// The tick reports the merged set: its count, then each face's centre.
	ASSERT_TRUE(WaitUntil(
		[] {
			const auto messages = Messages();
			for (size_t i = 1; i < messages.size(); i++) {
				int x, y;
				if (ParseFace(messages[i], &x, &y) && messages[i - 1] == "1 faces detected")
					return NearFace(x, y);
			}
			return false;
		},
		20s))
		<< "no face reported near the reviewed centre";

	// The render's probe reads the mask target's red at the face.
	ASSERT_TRUE(WaitUntil([] { return ProbeShows('r'); }, 20s)) << "the probe never saw the mask";
	EXPECT_EQ(Host::Get()->LogCount("Loading mask '" + DataMask(kRedMask) + "' successful!"), 1u);

	// The output: the plate over the face, the picture unchanged elsewhere.
	const TestHost::Image shown = scene.Render();
	const TestHost::Image original = Unfiltered("photos/astronaut.png");
	ASSERT_FALSE(shown.Empty());
	EXPECT_EQ(ColourOf(PixelAt(shown, kFaceX, kFaceY)), 'r');
	size_t red = 0;
	for (int y = kFaceY - kFaceHalf; y <= kFaceY + kFaceHalf; y++)
		for (int x = kFaceX - kFaceHalf; x <= kFaceX + kFaceHalf; x++)
			red += ColourOf(PixelAt(shown, x, y)) == 'r';
	EXPECT_GT(red, 900u) << "the plate covers too little of the face";
	EXPECT_EQ(DifferingOutside(shown, original, kFaceX, kFaceY, 2 * kFaceHalf), 0u);
}

// A translucent mask lies over the frame as its colour at its opacity: half red over the face
// is half the face's own colour and half red.
TEST_F(FilterTestMode, ATranslucentMaskBlendsWithTheFrameByItsOpacity)
{
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kHalfRedMask));
	const TestHost::Image original = Unfiltered("photos/astronaut.png");
	const Rgba under = PixelAt(original, kFaceX, kFaceY);
	const auto blended = [&](const Rgba &p) {
		return std::abs(p.r - (255 + under.r) / 2) <= 4 && std::abs(p.g - under.g / 2) <= 4 &&
		       std::abs(p.b - under.b / 2) <= 4;
	};
	Rgba shown;
	EXPECT_TRUE(WaitUntil(
		[&] {
			shown = PixelAt(scene.Render(), kFaceX, kFaceY);
			return blended(shown);
		},
		20s))
		<< "at the face " << shown.r << "," << shown.g << "," << shown.b << " over " << under.r << ","
		<< under.g << "," << under.b;
}

TEST_F(FilterTestMode, ChangingTheMaskWhileTheMaskThreadIsBusyLoadsTheChoice)
{
	// A demo folder big enough to keep the mask thread loading for a good while (a tiny mask
	// loads in well under a millisecond once the graphics context is free).
	const fs::path folder = fs::path(Host::Get()->RuntimeDir()) / "busy-demo";
	fs::create_directories(folder);
	const int copies = 600;
	const std::string last = "m" + std::to_string(copies - 1) + ".json' successful!";
	for (int i = 0; i < copies; i++) {
		char name[32];
		std::snprintf(name, sizeof(name), "m%03d.json", i);
		fs::copy_file(MaskFile("plugin-red.json"), folder / name, fs::copy_options::overwrite_existing);
	}

	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("mask1.json' successful!") > 0; }, 20s));

	scene.Update(Settings().Int("Mask", kRedMask).Bool("demoMode", true).String("demoFolder", folder.string()));
	// The demo load holds the instance mutex from this line on. The next choice is sent at
	// once, so the video thread applies it in its next frame, while the load still runs.
	const auto give_up = std::chrono::steady_clock::now() + TestHost::Scaled(10s);
	while (Host::Get()->LogCount("loading demo folder") == 0) {
		ASSERT_LT(std::chrono::steady_clock::now(), give_up);
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	scene.Update(Settings().Int("Mask", kGreenMask).Bool("demoMode", true).String("demoFolder", folder.string()));
	// Still loading a frame later, when the video thread has taken the choice.
	std::this_thread::sleep_for(40ms);
	EXPECT_EQ(Host::Get()->LogCount(last), 0u) << "the demo load ended too soon to test";

	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("mask2.json' successful!") > 0; }, 60s))
		<< "the choice made while the mask thread was busy was lost";
	// It was loaded after the demo load, which it had to wait for.
	EXPECT_GT(LogIndex("mask2.json' successful!"), LogIndex(last));
	fs::remove_all(folder);
}

// Runs of what the probe shows tick by tick: a letter per run ('-' when nothing is drawn).
std::string ProbeRuns(const std::vector<std::string> &messages, std::vector<int> *lengths)
{
	std::string runs;
	char tick = 0; // what the current tick's frame showed
	bool inTick = false;
	auto close = [&] {
		if (!inTick)
			return;
		const char shown = tick ? tick : '-';
		if (runs.empty() || runs.back() != shown) {
			runs += shown;
			lengths->push_back(0);
		}
		lengths->back()++;
	};
	for (const std::string &m : messages) {
		Rgba p;
		if (m.find("faces detected") != std::string::npos) {
			close();
			inTick = true;
			tick = 0;
		} else if (inTick && ParsePixel(m, &p)) {
			tick = ColourOf(p);
		}
	}
	return runs;
}

TEST_F(FilterTestMode, DemoModeShowsTheFolderInOrderWithPauses)
{
	// No current mask: the demo masks alone are drawn.
	Scene scene("photos/astronaut.png", Settings()
						    .Int("Mask", kMissingMask)
						    .Bool("demoMode", true)
						    .String("demoFolder", TestHost::TestFile("masks/plugin-demo"))
						    .Double("demoInterval", 1.0)
						    .Double("demoDelay", 0.6));
	ASSERT_TRUE(WaitUntil([] { return ProbeShows('b'); }, 20s));
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(Host::Get()->RunFrames(200));

	std::vector<int> lengths;
	const std::string runs = ProbeRuns(Messages(), &lengths);
	// Sorted order: a-blue, b-green, then blue again; a pause without a mask between each.
	const size_t at = runs.find("b-g-b");
	ASSERT_NE(at, std::string::npos) << runs;
	const int fps = int(Host::Get()->Settings().fps);
	// Inner runs are whole: about a second shown, about 0.6 s paused (in ticks, which a busy
	// machine may drop).
	EXPECT_NEAR(lengths[at + 1], 0.6 * fps, 8) << runs;
	EXPECT_NEAR(lengths[at + 2], 1.0 * fps, 8) << runs;
	EXPECT_NEAR(lengths[at + 3], 0.6 * fps, 8) << runs;
	EXPECT_LT(lengths[at + 1], lengths[at + 2]) << runs;
	EXPECT_EQ(runs.find('?'), std::string::npos) << runs;
	// The text file in the folder is not a mask.
	EXPECT_EQ(Host::Get()->LogCount("notes.txt"), 0u);
	EXPECT_EQ(Host::Get()->LogCount("plugin-demo/a-blue.json' successful!"), 1u);
	EXPECT_EQ(Host::Get()->LogCount("plugin-demo/b-green.json' successful!"), 1u);
}

TEST_F(FilterTestMode, AnEmptyOrMissingDemoFolderLoadsNothing)
{
	// A mask file where an empty folder name would be taken for the working folder.
	const fs::path work = fs::path(Host::Get()->RuntimeDir()) / "demo-cwd";
	fs::create_directories(work);
	fs::copy_file(MaskFile("plugin-green.json"), work / "stray.json", fs::copy_options::overwrite_existing);
	struct WorkingFolder {
		fs::path previous = fs::current_path();
		explicit WorkingFolder(const fs::path &to) { fs::current_path(to); }
		~WorkingFolder() { fs::current_path(previous); }
	} inWork(work);

	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask).Bool("demoMode", true).String("demoFolder", ""));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("loading demo folder") > 0; }, 20s));
	// The demo list is empty: the current mask is drawn.
	ASSERT_TRUE(WaitUntil([] { return ProbeShows('r'); }, 20s));

	scene.Update(Settings().Int("Mask", kRedMask).Bool("demoMode", false).String("demoFolder", "/no/such/folder"));
	ASSERT_TRUE(Host::Get()->RunFrames(10));
	scene.Update(Settings().Int("Mask", kRedMask).Bool("demoMode", true).String("demoFolder", "/no/such/folder"));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("loading demo folder /no/such/folder") > 0; }, 10s));
	ASSERT_TRUE(Host::Get()->RunFrames(10));
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(WaitUntil([] { return ProbeShows('r'); }, 10s));

	EXPECT_EQ(Host::Get()->LogCount("' successful!"), 1u) << "only the current mask loads";
	EXPECT_EQ(Host::Get()->LogCount("stray.json"), 0u);
}

TEST_F(FilterTestMode, ABrokenMaskIsLoggedOnceAndNothingBreaks)
{
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kBrokenMask));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("Failed to load mask") > 0; }, 20s));
	ASSERT_TRUE(Host::Get()->RunFrames(60));
	EXPECT_EQ(Host::Get()->LogCount("[Morvane] Failed to load mask " + DataMask(kBrokenMask) + "."), 1u);
	EXPECT_EQ(Host::Get()->LogCount("Failed to load mask"), 1u);
	// Faces are still found, and another choice draws again.
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("1 faces detected", 1s); }, 20s));
	scene.Update(Settings().Int("Mask", kGreenMask));
	ASSERT_TRUE(WaitUntil([] { return ProbeShows('g'); }, 20s));
}

TEST_F(FilterTestMode, ASourceResizedWhileRunning)
{
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask));
	ASSERT_TRUE(WaitUntil([] { return ProbeShows('r'); }, 20s));

	for (const char *photo : {"photos/chelsea.png", "photos/coffee.png"}) {
		obs_data_t *file = obs_data_create();
		obs_data_set_string(file, "file", TestHost::TestFile(photo).c_str());
		obs_source_update(scene.source, file);
		obs_data_release(file);
		const TestHost::Image original = Unfiltered(photo);
		ASSERT_TRUE(WaitUntil([&] { return obs_source_get_width(scene.source) == original.width; }, 10s));
		// No face here: the tracked face goes after its misses, and the picture passes unchanged.
		ASSERT_TRUE(WaitUntil([&] { return DifferingOutside(scene.Render(), original, 0, 0, -1) == 0; },
				      20s))
			<< photo;
	}

	obs_data_t *file = obs_data_create();
	obs_data_set_string(file, "file", TestHost::TestFile("photos/astronaut.png").c_str());
	obs_source_update(scene.source, file);
	obs_data_release(file);
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(WaitUntil(
		[] {
			for (const std::string &m : Messages()) {
				int x, y;
				if (ParseFace(m, &x, &y) && NearFace(x, y))
					return true;
			}
			return false;
		},
		20s));
	ASSERT_TRUE(WaitUntil([] { return ProbeShows('r'); }, 20s));
	EXPECT_EQ(ColourOf(PixelAt(scene.Render(), kFaceX, kFaceY)), 'r');
}

TEST_F(FilterTestMode, TwoFacesEachWearTheirOwnMask)
{
	// Two copies of the portrait's face side by side, inside the default search crops.
	const TestHost::Image portrait = Unfiltered("photos/astronaut.png");
	ASSERT_FALSE(portrait.Empty());
	const TwoFaces two = TwoFacesPicture(portrait);
	const TestHost::Image &canvas = two.picture;
	const std::string file = (fs::path(Host::Get()->RuntimeDir()) / "two-faces.png").string();
	std::string error;
	ASSERT_TRUE(TestHost::WritePng(file, canvas, &error)) << error;
	const int *faceX = two.faceX;
	const int faceY = two.faceY;

	Scene scene(file, Settings().Int("Mask", kRedMask));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("2 faces detected", 100ms); }, 20s));
	ASSERT_TRUE(WaitUntil([&] {
		const TestHost::Image shown = scene.Render();
		return ColourOf(PixelAt(shown, faceX[0], faceY)) == 'r' &&
		       ColourOf(PixelAt(shown, faceX[1], faceY)) == 'r';
	}, 20s)) << "not both faces wear the mask";

	// Nothing else changed.
	const TestHost::Image shown = scene.Render();
	const TestHost::Image original = Unfiltered(file);
	ASSERT_EQ(shown.width, original.width);
	size_t differing = 0;
	for (int y = 0; y < int(shown.height); y++)
		for (int x = 0; x < int(shown.width); x++) {
			const bool nearFace = std::abs(y - faceY) <= 2 * kFaceHalf &&
					      (std::abs(x - faceX[0]) <= 2 * kFaceHalf ||
					       std::abs(x - faceX[1]) <= 2 * kFaceHalf);
			const Rgba p = PixelAt(shown, x, y), q = PixelAt(original, x, y);
			if (!nearFace && (std::abs(p.r - q.r) > 2 || std::abs(p.g - q.g) > 2 || std::abs(p.b - q.b) > 2))
				differing++;
		}
	EXPECT_EQ(differing, 0u);
	fs::remove(file);
}

TEST(FilterLifeCycle, CreatingAndDestroyingInALoopEndsInOrder)
{
	std::string error;
	obs_source_t *source = Host::Get()->MakeSource(TestHost::TestFile("photos/astronaut.png"), &error);
	ASSERT_NE(source, nullptr) << error;
	Host::Get()->Show(source);

	const std::vector<std::string> order = {"stopping threads", "threads stopped", "filter destroyed",
						"Shutting down test server"};
	const auto start = std::chrono::steady_clock::now();
	for (int round = 0; round < 6; round++) {
		// Every message of the filter before, the previous test's included, is in: what
		// arrives from here on is this round's.
		ASSERT_TRUE(Host::Get()->Pipe().WaitUntilIdle(10s)) << "round " << round;
		Host::Get()->Pipe().Clear();
		Settings settings;
		settings.Int("Mask", round % 2 ? kGreenMask : kRedMask);
		obs_source_t *filter = Host::Get()->AttachFilter(source, settings.data);
		ASSERT_NE(filter, nullptr);
		ASSERT_TRUE(Host::Get()->RunFrames(3 + round * 4));
		const size_t finalized = Host::Get()->LogCount("> Finalized.");
		obs_source_filter_remove(source, filter);
		obs_source_release(filter);
		ASSERT_TRUE(WaitUntil([&] { return Host::Get()->LogCount("> Finalized.") > finalized; }, 10s))
			<< "round " << round;
		ASSERT_TRUE(Host::Get()->Pipe().WaitFor("Shutting down test server", 10s)) << "round " << round;

		// The four destruction messages, in order, among whatever the tick and render sent.
		size_t next = 0;
		for (const std::string &m : Messages())
			if (next < order.size() && m == order[next])
				next++;
		EXPECT_EQ(next, order.size()) << "round " << round;
	}
	const auto took = std::chrono::steady_clock::now() - start;
	EXPECT_LT(took, TestHost::Scaled(60s));

	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	EXPECT_EQ(Host::Get()->LogCount("failed"), 0u);
}

} // namespace
