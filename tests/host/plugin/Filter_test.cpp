// The filter in the live host as a user runs it (test messages off): pass-through while
// deactivated or hidden, a missing mask file, and morvane-render in demo mode.
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "RenderTool.h"
#include "TestHost.h"

TestHost::Host::Options HostTestOptions()
{
	TestHost::Host::Options options;
	options.dataDir = PluginTest::MakeDataDir();
	return options;
}

namespace {

using namespace PluginTest;
using TestHost::Host;

bool Red(const Rgba &p)
{
	return p.r > 200 && p.g < 60 && p.b < 60 && p.a > 200;
}

bool MaskShown(Scene &scene)
{
	return Red(PixelAt(scene.Render(), kFaceX, kFaceY));
}

class FilterTest : public testing::Test {
protected:
	void SetUp() override { Host::Get()->ClearLog(); }
	void TearDown() override
	{
		// Test messages are off: nothing ever reaches the pipe.
		EXPECT_TRUE(Host::Get()->Pipe().Messages().empty());
	}
};

TEST_F(FilterTest, DeactivatedPassesTheSourceThroughAndActivatingDrawsTheMask)
{
	const TestHost::Image original = Unfiltered("photos/astronaut.png");
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask).Bool("deactivated", true));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("mask1.json' successful!") > 0; }, 20s));
	ASSERT_TRUE(Host::Get()->RunFrames(60));
	EXPECT_EQ(DifferingOutside(scene.Render(), original, 0, 0, -1, 0), 0u);

	scene.Update(Settings().Int("Mask", kRedMask).Bool("deactivated", false));
	ASSERT_TRUE(WaitUntil([&] { return MaskShown(scene); }, 20s));
	EXPECT_EQ(DifferingOutside(scene.Render(), original, kFaceX, kFaceY, 2 * kFaceHalf), 0u);
}

TEST_F(FilterTest, HidingPassesTheSourceThroughAndShowingDrawsTheTrackedFacesAgain)
{
	const TestHost::Image original = Unfiltered("photos/astronaut.png");
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask));
	ASSERT_TRUE(WaitUntil([&] { return MaskShown(scene); }, 20s));

	// Off the output channel the source is hidden, and the filter with it.
	obs_set_output_source(0, nullptr);
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("> Hide...") > 0; }, 10s));
	Host::Get()->ClearLog();
	EXPECT_EQ(DifferingOutside(scene.Render(), original, 0, 0, -1, 0), 0u);

	// Shown again, the face tracked before is drawn at once, before any new detection.
	Host::Get()->Show(scene.source);
	ASSERT_TRUE(WaitUntil(
		[] {
			return Host::Get()->LogCount("> Show...") > 0 &&
			       Host::Get()->LogCount("> Activating...") > 0;
		},
		10s));
	EXPECT_TRUE(MaskShown(scene));
}

TEST_F(FilterTest, AMissingMaskFileIsLoggedAndDrawsNoMask)
{
	const TestHost::Image original = Unfiltered("photos/astronaut.png");
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kMissingMask));
	EXPECT_EQ(Host::Get()->LogCount("[Morvane] Mask file masks/mask4.json not found."), 1u);
	ASSERT_TRUE(Host::Get()->RunFrames(90));
	EXPECT_EQ(Host::Get()->LogCount("Loading mask"), 0u);
	EXPECT_EQ(DifferingOutside(scene.Render(), original, 0, 0, -1), 0u);
}

// Whether a pixel of the colour lies within a row or column of (x, y) along the line.
bool LineNear(const TestHost::Image &image, int x, int y, bool horizontal, const Rgba &want)
{
	for (int along = -20; along <= 20; along += 10)
		for (int across = -2; across <= 2; across++) {
			const Rgba p = horizontal ? PixelAt(image, x + along, y + across)
						  : PixelAt(image, x + across, y + along);
			if (std::abs(p.r - want.r) < 40 && std::abs(p.g - want.g) < 40 &&
			    std::abs(p.b - want.b) < 40)
				return true;
		}
	return false;
}

TEST_F(FilterTest, OverlaysOutlineTheCropsAndTheFaceOverTheMask)
{
	// The default crops on 512 x 512: (103, 52) to (410, 461).
	const Rgba magenta{255, 0, 255, 255}, cyan{0, 255, 255, 255}, yellow{255, 255, 0, 255};
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask).Bool("drawFDCropRect", true));
	ASSERT_TRUE(WaitUntil([&] { return MaskShown(scene); }, 20s));
	TestHost::Image shown = scene.Render();
	EXPECT_TRUE(LineNear(shown, 256, 52, true, magenta));
	EXPECT_TRUE(LineNear(shown, 103, 256, false, magenta));
	EXPECT_TRUE(LineNear(shown, 410, 256, false, magenta));
	EXPECT_TRUE(LineNear(shown, 256, 461, true, magenta));
	EXPECT_FALSE(LineNear(shown, 223, 82, true, yellow));

	// The tracking crop is drawn after the detection crop, over it; the face's bounds are
	// drawn over the mask.
	scene.Update(Settings()
			     .Int("Mask", kRedMask)
			     .Bool("drawFDCropRect", true)
			     .Bool("drawTRCropRect", true)
			     .Bool("drawfaces", true));
	ASSERT_TRUE(WaitUntil([&] { return LineNear(scene.Render(), 256, 52, true, cyan); }, 10s));
	shown = scene.Render();
	EXPECT_FALSE(LineNear(shown, 256, 52, true, magenta));
	// The face's bounds: a yellow edge above and below the centre, the plate between. The
	// landmarks and the axes are drawn over the bounds and may cross an edge at any one
	// column, so a row counts when any of a few columns is yellow there.
	auto yellowRows = [&](int from, int to) {
		int rows = 0;
		for (int y = from; y <= to; y++) {
			bool yellow = false;
			for (int x = kFaceX - 30; x <= kFaceX + 30; x += 15) {
				const Rgba p = PixelAt(shown, x, y);
				yellow = yellow || (p.r > 200 && p.g > 200 && p.b < 60);
			}
			rows += yellow ? 1 : 0;
		}
		return rows;
	};
	EXPECT_GT(yellowRows(kFaceY - 70, kFaceY - 30), 0);
	EXPECT_GT(yellowRows(kFaceY + 25, kFaceY + 65), 0);
	EXPECT_EQ(yellowRows(kFaceY - 20, kFaceY + 20), 0);
	size_t red = 0;
	for (int y = kFaceY - 20; y <= kFaceY + 20; y++)
		for (int x = kFaceX - 20; x <= kFaceX + 20; x++)
			red += Red(PixelAt(shown, x, y)) ? 1 : 0;
	EXPECT_GT(red, 800u);
}

TEST_F(FilterTest, AChoiceOutsideTheListIsTheFirstMaskAndTheSameChoiceDoesNotReload)
{
	Scene scene("photos/astronaut.png", Settings().Int("Mask", 10));
	ASSERT_TRUE(WaitUntil([&] { return MaskShown(scene); }, 20s));
	EXPECT_EQ(Host::Get()->LogCount("mask1.json' successful!"), 1u);

	// The same file again, by another value outside the list and by its own: no reload.
	scene.Update(Settings().Int("Mask", -1));
	ASSERT_TRUE(Host::Get()->RunFrames(10));
	scene.Update(Settings().Int("Mask", kRedMask));
	ASSERT_TRUE(Host::Get()->RunFrames(10));
	EXPECT_EQ(Host::Get()->LogCount("Loading mask '"), 2u); // the start and success lines of one load
	EXPECT_TRUE(MaskShown(scene));
}

TEST_F(FilterTest, ThePerformancePresetIsAppliedOnChangeAndLogged)
{
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask).Int("perfSetting", 0));
	EXPECT_EQ(Host::Get()->LogCount("perf:  1 1 1"), 1u);

	// An unknown preset changes no switch but is reported once; the same value again is not.
	for (int round = 0; round < 2; round++) {
		scene.Update(Settings().Int("Mask", kRedMask).Int("perfSetting", 7));
		ASSERT_TRUE(Host::Get()->RunFrames(3));
	}
	EXPECT_EQ(Host::Get()->LogCount("perf:  1 1 1"), 2u);
	scene.Update(Settings().Int("Mask", kRedMask).Int("perfSetting", 3));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("perf:  0 0 0") == 1; }, 5s));
	// Every preset still draws.
	ASSERT_TRUE(WaitUntil([&] { return MaskShown(scene); }, 20s));
	scene.Update(Settings().Int("Mask", kRedMask).Int("perfSetting", 1));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("perf:  0 1 1") == 1; }, 5s));
	EXPECT_EQ(Host::Get()->LogCount("perf:"), 4u);
}

TEST_F(FilterTest, RenderToolDrawsADemoMaskOnTheFace)
{
	// A folder of one mask, shown for longer than the run: the plate stays on.
	const fs::path folder = fs::path(Host::Get()->RuntimeDir()) / "tool-demo";
	fs::create_directories(folder);
	fs::copy_file(MaskFile("plugin-red.json"), folder / "red.json", fs::copy_options::overwrite_existing);
	const fs::path output = fs::path(Host::Get()->RuntimeDir()) / "tool-demo.png";

	const std::string input = TestHost::TestFile("photos/astronaut.png");
	const TestHost::ToolRun run = TestHost::RunRenderTool("--input " + input + " --output " + output.string() +
				      " --frames 150 --set demoMode=true --set demoInterval=1000 --set demoFolder=" +
				      folder.string());
	ASSERT_EQ(run.exitCode, 0) << run.output;
	ASSERT_TRUE(fs::exists(output));

	std::string error;
	obs_source_t *written = Host::Get()->MakeSource(output.string(), &error);
	ASSERT_NE(written, nullptr) << error;
	ASSERT_TRUE(WaitUntil([&] { return obs_source_get_width(written) > 0; }, 10s));
	const TestHost::Image picture = Host::Get()->Render(written);
	obs_source_release(written);
	const TestHost::Image original = Unfiltered("photos/astronaut.png");
	ASSERT_EQ(picture.width, original.width);
	EXPECT_TRUE(Red(PixelAt(picture, kFaceX, kFaceY)));
	EXPECT_EQ(DifferingOutside(picture, original, kFaceX, kFaceY, 2 * kFaceHalf), 0u);
	fs::remove_all(folder);
	fs::remove(output);
}

} // namespace
