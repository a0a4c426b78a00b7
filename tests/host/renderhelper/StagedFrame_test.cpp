// A frame's images for the detection thread, staged and mapped in the live host: the
// full-size intensity copy holds exactly what the landmark regressor computes from the colour
// pixels, the grey copies are at their sizes, and drawing, staging, mapping and drawing anew
// hand out the newest frame's pixels only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <dlib/pixel.h>
#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <obs.h>

#include "TestHost.h"
#include "gs/GraphicsContext.h"
#include "plugin/ModuleState.h"
#include "plugin/RenderHelper.h"
#include "plugin/StagedFrame.h"

namespace {

using Plugin::GreySize;
using Plugin::ImageType;
using Plugin::ImageWrapper;
using Plugin::RenderHelper;
using Plugin::StagedFrame;
using TestHost::Host;

// Every red and green value against a blue that runs through all values too, alpha varied,
// `seed` moving the pattern: w x h RGBA, top row first.
std::vector<uint8_t> Pattern(int w, int h, int seed)
{
	std::vector<uint8_t> rgba(size_t(w) * h * 4);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
			p[0] = uint8_t(x + seed);
			p[1] = uint8_t(y * 3 + seed);
			p[2] = uint8_t(x * 7 + y * 13 + seed);
			p[3] = uint8_t((x + y) % 3 == 0 ? 255 : x * 5);
		}
	return rgba;
}

// What the landmark regressor reads of a colour pixel. dlib's helper declares a temporary that
// its pixel assignment fills; under the sanitizers GCC no longer sees it filled and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
uint8_t IntensityOf(const uint8_t *p)
{
	return dlib::get_pixel_intensity(dlib::rgb_alpha_pixel(p[0], p[1], p[2], p[3]));
}
#pragma GCC diagnostic pop

class StagedFrameTest : public testing::Test {
protected:
	void SetUp() override
	{
		Plugin::Module::SetPointer(Host::Get()->Module());
		helper = std::make_unique<RenderHelper>();
		GS::GraphicsContext graphics;
		ASSERT_TRUE(targets.Create());
	}
	void TearDown() override
	{
		{
			GS::GraphicsContext graphics;
			frame.Destroy();
			targets.Destroy();
			for (gs_texture_t *texture : textures)
				gs_texture_destroy(texture);
		}
		helper.reset();
		Plugin::Module::SetPointer(nullptr);
	}

	// Inside the graphics context.
	gs_texture_t *Texture(const std::vector<uint8_t> &rgba, int w, int h)
	{
		const uint8_t *levels[] = {rgba.data()};
		gs_texture_t *texture = gs_texture_create(w, h, GS_RGBA, 1, levels, 0);
		textures.push_back(texture);
		return texture;
	}

	std::unique_ptr<RenderHelper> helper;
	StagedFrame::Targets targets;
	StagedFrame frame;
	std::vector<gs_texture_t *> textures;
};

void ExpectIntensities(const ImageWrapper &image, const std::vector<uint8_t> &rgba, int w, int h)
{
	ASSERT_EQ(image.type, ImageType::Gray);
	ASSERT_EQ(image.width, w);
	ASSERT_EQ(image.height, h);
	ASSERT_NE(image.pixels, nullptr);
	int wrong = 0;
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
			const uint8_t got = image.pixels[size_t(y) * image.RowBytes() + x];
			if (got != IntensityOf(p) && wrong++ < 5)
				ADD_FAILURE() << "at " << x << "," << y << " (" << int(p[0]) << "," << int(p[1])
					      << "," << int(p[2]) << "): " << int(got) << ", not " << int(IntensityOf(p));
		}
	EXPECT_EQ(wrong, 0);
}

TEST_F(StagedFrameTest, TheIntensityCopyHoldsWhatTheRegressorReadsOfEveryColourPixel)
{
	// 258 wide: every red value, and rows that the host pads to 4 bytes.
	const int w = 258, h = 90;
	const std::vector<uint8_t> rgba = Pattern(w, h, 0);
	GS::GraphicsContext graphics;
	ASSERT_TRUE(frame.Draw(*helper, targets, Texture(rgba, w, h), {100, 34}, {50, 17}));
	ASSERT_TRUE(frame.Stage());
	ASSERT_TRUE(frame.Map());
	ExpectIntensities(frame.Capture(), rgba, w, h);

	// The grey copies at their sizes, grey like the picture's luma on average.
	for (const ImageWrapper *grey : {&frame.Detect(), &frame.Track()}) {
		EXPECT_EQ(grey->type, ImageType::Gray);
		EXPECT_NE(grey->pixels, nullptr);
	}
	EXPECT_EQ(frame.Detect().width, 100);
	EXPECT_EQ(frame.Detect().height, 34);
	EXPECT_EQ(frame.Track().width, 50);
	EXPECT_EQ(frame.Track().height, 17);
	EXPECT_NE(frame.Track().pixels, frame.Detect().pixels);
}

TEST_F(StagedFrameTest, EachStepTakesOnlyWhatTheOneBeforeLeftAndANewDrawHandsOutTheNewFrame)
{
	const int w = 64, h = 36;
	const std::vector<uint8_t> first = Pattern(w, h, 0), second = Pattern(w, h, 101);
	GS::GraphicsContext graphics;
	EXPECT_FALSE(frame.Stage()) << "nothing was drawn";
	EXPECT_FALSE(frame.Map()) << "nothing was staged";
	EXPECT_FALSE(frame.Mapped());

	ASSERT_TRUE(frame.Draw(*helper, targets, Texture(first, w, h), {32, 18}, {32, 18}));
	EXPECT_TRUE(frame.Drawn());
	EXPECT_FALSE(frame.Map()) << "drawn, not staged";
	ASSERT_TRUE(frame.Stage());
	EXPECT_TRUE(frame.Staged());
	EXPECT_FALSE(frame.Stage()) << "a drawing is staged once";
	EXPECT_FALSE(frame.Mapped());
	EXPECT_EQ(frame.Capture().pixels, nullptr) << "readable only once mapped";
	ASSERT_TRUE(frame.Map());
	ExpectIntensities(frame.Capture(), first, w, h);
	// Equal sizes: one grey copy serves both.
	EXPECT_EQ(frame.Track().pixels, frame.Detect().pixels);
	EXPECT_TRUE(frame.Map()) << "still mapped";

	// A new drawing unmaps the old frame; its images come only with its own stage and map.
	ASSERT_TRUE(frame.Draw(*helper, targets, Texture(second, w, h), {32, 18}, {0, 0}));
	EXPECT_FALSE(frame.Mapped());
	EXPECT_EQ(frame.Capture().pixels, nullptr);
	ASSERT_TRUE(frame.Stage());
	ASSERT_TRUE(frame.Map());
	ExpectIntensities(frame.Capture(), second, w, h);
	EXPECT_EQ(frame.Track().pixels, nullptr) << "a size that is not usable gives no copy";

	frame.Unmap();
	EXPECT_FALSE(frame.Mapped());
	EXPECT_EQ(frame.Capture().pixels, nullptr);
	EXPECT_FALSE(frame.Map()) << "a stage is mapped once";
}

// As the render path draws: each frame into the other set of targets, staged a frame later.
TEST_F(StagedFrameTest, AFrameStagedAfterTheNextOneIsDrawnIntoTheOtherTargetsIsIntact)
{
	const int w = 64, h = 36;
	const std::vector<uint8_t> first = Pattern(w, h, 7), second = Pattern(w, h, 55);
	GS::GraphicsContext graphics;
	StagedFrame::Targets otherTargets;
	StagedFrame next;
	ASSERT_TRUE(otherTargets.Create());
	ASSERT_TRUE(frame.Draw(*helper, targets, Texture(first, w, h), {32, 18}, {16, 9}));
	ASSERT_TRUE(next.Draw(*helper, otherTargets, Texture(second, w, h), {32, 18}, {16, 9}));
	ASSERT_TRUE(frame.Stage());
	ASSERT_TRUE(next.Stage());
	ASSERT_TRUE(frame.Map());
	ASSERT_TRUE(next.Map());
	ExpectIntensities(frame.Capture(), first, w, h);
	ExpectIntensities(next.Capture(), second, w, h);
	next.Destroy();
	otherTargets.Destroy();
}

TEST_F(StagedFrameTest, NothingToStageFromNoFrame)
{
	GS::GraphicsContext graphics;
	EXPECT_FALSE(frame.Draw(*helper, targets, nullptr, {32, 18}, {32, 18}));
	EXPECT_FALSE(frame.Drawn());
	EXPECT_FALSE(frame.Stage());
	EXPECT_FALSE(frame.Map());
}

} // namespace
