// The ten masks the module ships (data/masks, the "Mask 1" to "Mask 10" choices), each put on
// the astronaut portrait by the filter in the live host, as a user would choose it: it loads
// without an error or a warning, it clearly changes the head, and it leaves the picture away
// from the head as it was; its particle pools hold at most 2,000 particles in all. And with
// nothing set, the default choice shows its sunglasses.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <obs.h>
#include <util/base.h>

#include "../plugin/PluginTestSupport.h"
#include "RenderTool.h"
#include "TestHost.h"

namespace {

using namespace PluginTest;
using TestHost::Host;

// The face in astronaut.png (left, top, right, bottom), as the detector finds it.
constexpr int kFaceLeft = 178, kFaceTop = 82, kFaceRight = 268, kFaceBottom = 172;
constexpr int kFaceSize = kFaceRight - kFaceLeft;

struct Box {
	int left, top, right, bottom; // right and bottom excluded
};

// Where a mask may draw: the face and half a face round it, up to the top of the picture
// (hats, crowns and halos), and a little below the chin (a helmet's collar).
constexpr Box kHead{kFaceLeft - kFaceSize / 2, 0, kFaceRight + kFaceSize / 2, kFaceBottom + kFaceSize / 3};
// Away from the head: everything outside the head and a further margin round it, in which
// particles may drift.
constexpr Box kNearHead{kHead.left - kFaceSize, 0, kHead.right + kFaceSize, kHead.bottom + kFaceSize};

bool Differs(const Rgba &p, const Rgba &q, int tolerance)
{
	return std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance || std::abs(p.b - q.b) > tolerance;
}

size_t ChangedInside(const TestHost::Image &a, const TestHost::Image &b, const Box &box, int tolerance)
{
	size_t changed = 0;
	for (int y = std::max(0, box.top); y < std::min(int(a.height), box.bottom); ++y)
		for (int x = std::max(0, box.left); x < std::min(int(a.width), box.right); ++x)
			changed += Differs(PixelAt(a, x, y), PixelAt(b, x, y), tolerance);
	return changed;
}

size_t ChangedOutside(const TestHost::Image &a, const TestHost::Image &b, const Box &box, int tolerance)
{
	size_t changed = 0;
	for (int y = 0; y < int(a.height); ++y)
		for (int x = 0; x < int(a.width); ++x)
			if (x < box.left || x >= box.right || y < box.top || y >= box.bottom)
				changed += Differs(PixelAt(a, x, y), PixelAt(b, x, y), tolerance);
	return changed;
}

std::string Joined(const std::vector<std::string> &lines)
{
	std::string text;
	for (const std::string &line : lines)
		text += "\n  " + line;
	return text;
}

class ShippedMask : public testing::TestWithParam<int> {
protected:
	void SetUp() override { Host::Get()->ClearLog(); }
};

TEST_P(ShippedMask, LoadsCleanlyChangesTheHeadAndNothingElse)
{
	const int number = GetParam();
	const std::string loaded = "mask" + std::to_string(number) + ".json' successful!";
	const TestHost::Image original = Unfiltered("photos/astronaut.png");
	ASSERT_FALSE(original.Empty());

	Scene scene("photos/astronaut.png", Settings().Int("Mask", number - 1));
	ASSERT_TRUE(WaitUntil([&] { return Host::Get()->LogCount(loaded) > 0; }, 20s)) << Joined(Host::Get()->Complaints());
	// A mask on the face: more than a few stray pixels of the head change.
	const size_t clearly = size_t(kFaceSize * kFaceSize / 20);
	ASSERT_TRUE(WaitUntil([&] { return ChangedInside(scene.Render(), original, kHead, 24) > clearly; }, 20s))
		<< "mask " << number << " changed " << ChangedInside(scene.Render(), original, kHead, 24)
		<< " pixels of the head";
	// Five more seconds, longer than any particle lives (3.6 s at most): the animations and
	// particles move on and still stay by the head. Particles born before the pose had
	// settled on the face (the head's part rests at the camera until a face is found) are
	// gone by then.
	ASSERT_TRUE(Host::Get()->RunFrames(150));
	const TestHost::Image picture = scene.Render();
	EXPECT_GT(ChangedInside(picture, original, kHead, 24), clearly);
	EXPECT_EQ(ChangedOutside(picture, original, kNearHead, 2), 0u);
	EXPECT_TRUE(Host::Get()->Complaints().empty()) << Joined(Host::Get()->Complaints());
}

// Every part that lists an emitter runs a particle system of its own, whose pool of
// "num-particles" bounds how many of its particles live at once.
TEST_P(ShippedMask, KeepsAtMost2000ParticlesAlive)
{
	const std::string path = std::string(MORVANE_BUILD_DATA_DIR) + "/masks/mask" + std::to_string(GetParam()) + ".json";
	obs_data_t *mask = obs_data_create_from_json_file(path.c_str());
	ASSERT_NE(mask, nullptr) << path;
	obs_data_t *parts = obs_data_get_obj(mask, "parts");
	obs_data_t *resources = obs_data_get_obj(mask, "resources");
	ASSERT_NE(parts, nullptr);
	ASSERT_NE(resources, nullptr);
	long long pools = 0;
	auto count = [&](const char *name) {
		obs_data_t *resource = obs_data_get_obj(resources, name);
		if (resource && std::string(obs_data_get_string(resource, "type")) == "emitter")
			pools += obs_data_get_int(resource, "num-particles");
		obs_data_release(resource);
	};
	for (obs_data_item_t *item = obs_data_first(parts); item; obs_data_item_next(&item)) {
		obs_data_t *part = obs_data_item_get_obj(item);
		if (!part)
			continue;
		if (obs_data_has_user_value(part, "resource"))
			count(obs_data_get_string(part, "resource"));
		obs_data_t *listed = obs_data_get_obj(part, "resources");
		if (listed)
			for (obs_data_item_t *entry = obs_data_first(listed); entry; obs_data_item_next(&entry))
				count(obs_data_item_get_string(entry));
		obs_data_release(listed);
		obs_data_release(part);
	}
	obs_data_release(resources);
	obs_data_release(parts);
	obs_data_release(mask);
	EXPECT_LE(pools, 2000);
}

INSTANTIATE_TEST_SUITE_P(AllTen, ShippedMask, testing::Range(1, 11),
			 [](const testing::TestParamInfo<int> &info) { return "Mask" + std::to_string(info.param); });

// Both eyes and the skin between them: where the sunglasses of "Mask 2", the default, are
// dark and the face is bright.
double EyeBrightness(const TestHost::Image &image)
{
	const Box eyes{kFaceLeft + 14, kFaceTop + 30, kFaceRight - 14, kFaceTop + 44};
	double sum = 0;
	for (int y = eyes.top; y < eyes.bottom; ++y)
		for (int x = eyes.left; x < eyes.right; ++x) {
			const Rgba p = PixelAt(image, x, y);
			sum += 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
		}
	return sum / ((eyes.right - eyes.left) * (eyes.bottom - eyes.top));
}

TEST(DefaultMask, TheDefaultSettingsPutTheSunglassesOnTheFace)
{
	Host::Get()->ClearLog();
	const TestHost::Image original = Unfiltered("photos/astronaut.png");
	Scene scene("photos/astronaut.png", Settings());
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->LogCount("masks/mask2.json' successful!") > 0; }, 20s));
	ASSERT_TRUE(WaitUntil([&] { return EyeBrightness(scene.Render()) < EyeBrightness(original) - 60; }, 20s))
		<< "eyes at " << EyeBrightness(scene.Render()) << ", " << EyeBrightness(original) << " without the filter";
	EXPECT_EQ(ChangedOutside(scene.Render(), original, kHead, 2), 0u);
	EXPECT_TRUE(Host::Get()->Complaints().empty()) << Joined(Host::Get()->Complaints());
}

// The README's first command renders the portrait with the default settings.
TEST(DefaultMask, TheRenderToolWithNothingSetShowsTheSunglasses)
{
	const std::string output = Host::Get()->RuntimeDir() + "/default-mask.png";
	const TestHost::ToolRun run =
		TestHost::RunRenderTool("--input " + TestHost::TestFile("photos/astronaut.png") + " --output " + output);
	ASSERT_EQ(run.exitCode, 0) << run.output;
	const TestHost::Image picture = Unfiltered(output);
	const TestHost::Image original = Unfiltered("photos/astronaut.png");
	ASSERT_EQ(picture.width, original.width);
	EXPECT_LT(EyeBrightness(picture), EyeBrightness(original) - 60);
	EXPECT_EQ(ChangedOutside(picture, original, kHead, 2), 0u);
	std::remove(output.c_str());
}

} // namespace
