// Grey copy sizes and the crop outlines.
#include <gtest/gtest.h>

#include "plugin/FrameGeometry.h"

namespace {

using Plugin::GreySize;
using Plugin::PixelRect;

TEST(FrameGeometryTest, GreySizesKeepTheAspectAndTruncate)
{
	struct Case {
		int32_t width, height, greyWidth;
		GreySize want;
	};
	const Case cases[] = {
		{1920, 1080, 500, {500, 281}}, {1920, 1080, 420, {420, 236}},
		{1280, 720, 500, {500, 281}},  {1280, 720, 420, {420, 236}},
		{512, 512, 500, {500, 500}},   {640, 480, 420, {420, 315}},
		// Upscaling is allowed: a small frame gives a copy wider than itself.
		{320, 240, 500, {500, 375}},
	};
	for (const Case &c : cases) {
		const GreySize got = Plugin::GreySizeFor(c.width, c.height, c.greyWidth);
		EXPECT_EQ(got, c.want) << c.width << "x" << c.height << " at " << c.greyWidth;
		EXPECT_TRUE(got.Usable());
	}
}

TEST(FrameGeometryTest, AGreyCopyOfNoHeightIsNotUsable)
{
	// A strip far wider than high: 500 × (3 × 500 / 4000) truncates to no rows.
	EXPECT_EQ(Plugin::GreySizeFor(4000, 3, 500), (GreySize{500, 0}));
	EXPECT_FALSE(Plugin::GreySizeFor(4000, 3, 500).Usable());
	EXPECT_FALSE(Plugin::GreySizeFor(0, 480, 500).Usable());
	EXPECT_FALSE(Plugin::GreySizeFor(640, 0, 500).Usable());
	EXPECT_FALSE(Plugin::GreySizeFor(640, 480, 0).Usable());
}

TEST(FrameGeometryTest, CropOutlines)
{
	struct Case {
		int32_t width, height;
		double x, y, w, h;
		PixelRect want;
	};
	const Case cases[] = {
		// The default crops: 60 % × 80 %, centred.
		{1920, 1080, 0.0, 0.0, 0.6, 0.8, {384, 108, 1536, 972}},
		{1280, 720, 0.0, 0.0, 0.6, 0.8, {256, 72, 1024, 648}},
		// Moved a quarter of the half-width right and up half the half-height.
		{1920, 1080, 0.25, -0.5, 0.6, 0.8, {624, -162, 1776, 702}},
		// Odd sizes: halves truncate toward zero.
		{641, 481, 0.0, 0.0, 0.5, 0.5, {160, 120, 480, 360}},
		{100, 100, -1.0, 0.0, 0.31, 1.0, {-15, 0, 16, 100}},
		{0, 0, 0.0, 0.0, 0.6, 0.8, {0, 0, 0, 0}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Plugin::CropOutline(c.width, c.height, c.x, c.y, c.w, c.h), c.want)
			<< c.width << "x" << c.height << " " << c.x << "," << c.y << " " << c.w << "x"
			<< c.h;
}

} // namespace
