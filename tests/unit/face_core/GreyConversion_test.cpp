// The CPU grey copies on hand-made frames: sample positions, channel order, row pitch, and
// the tables kept across sizes. (Their match with the GPU's drawing of a photograph is tested
// in the live host, with the staged frames.)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "face/GreyConversion.h"

namespace {

using Plugin::GreyConversion;
using Plugin::ImageType;
using Plugin::ImageWrapper;

// A w x h frame of 4-byte pixels with `pad` spare bytes at each row's end.
struct Frame {
	Frame(int w, int h, int pad, ImageType type) : w(w), h(h), pitch(w * 4 + pad), type(type)
	{
		bytes.assign(size_t(pitch) * h, 0xEE);
	}
	// Sets pixel (x, y) to the colour, in the frame's channel order.
	void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b)
	{
		uint8_t *p = &bytes[size_t(y) * pitch + size_t(x) * 4];
		const bool bgra = type == ImageType::BGRA;
		p[0] = bgra ? b : r;
		p[1] = g;
		p[2] = bgra ? r : b;
		p[3] = uint8_t(x * 31);
	}
	ImageWrapper Image() const { return ImageWrapper(w, h, pitch, type, bytes.data()); }

	int w, h, pitch;
	ImageType type;
	std::vector<uint8_t> bytes;
};

struct Colour {
	uint8_t r, g, b;
};
Colour ColourAt(int x, int y)
{
	return {uint8_t(x * 37 + y * 11), uint8_t(255 - x * 13 - y * 29), uint8_t(x * y * 7 + 3)};
}
int LumaOf(double r, double g, double b)
{
	return int(std::floor(0.299 * r + 0.587 * g + 0.114 * b + 0.5));
}

Frame Coloured(int w, int h, int pad, ImageType type)
{
	Frame frame(w, h, pad, type);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const Colour c = ColourAt(x, y);
			frame.Set(x, y, c.r, c.g, c.b);
		}
	return frame;
}

TEST(GreyConversion, EachPixelAtTheFramesSizeOrAveragedOverTwoByTwoAtHalfIt)
{
	for (const ImageType type : {ImageType::RGBA, ImageType::BGRA}) {
		SCOPED_TRACE(type == ImageType::RGBA ? "RGBA" : "BGRA");
		// Padded rows, and an odd width: the pitch, not the width, leads to the next row.
		const int w = 14, h = 10;
		const Frame frame = Coloured(w, h, 12, type);
		GreyConversion conversion;

		std::vector<uint8_t> intensity(w * h), same(w * h), half(w / 2 * (h / 2));
		ASSERT_TRUE(GreyConversion::Intensity(frame.Image(), intensity.data()));
		ASSERT_TRUE(conversion.Luma(frame.Image(), w, h, same.data()));
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++) {
				const Colour c = ColourAt(x, y);
				EXPECT_EQ(intensity[y * w + x], (c.r + c.g + c.b) / 3) << x << "," << y;
				EXPECT_EQ(same[y * w + x], LumaOf(c.r, c.g, c.b)) << x << "," << y;
			}

		// Each pixel's centre lies between four texels, each weighing a quarter.
		ASSERT_TRUE(conversion.Luma(frame.Image(), w / 2, h / 2, half.data()));
		for (int y = 0; y < h / 2; y++)
			for (int x = 0; x < w / 2; x++) {
				double sum[3] = {0, 0, 0};
				for (int k = 0; k < 4; k++) {
					const Colour c = ColourAt(2 * x + k % 2, 2 * y + k / 2);
					sum[0] += c.r / 4.0;
					sum[1] += c.g / 4.0;
					sum[2] += c.b / 4.0;
				}
				EXPECT_NEAR(half[y * (w / 2) + x], LumaOf(sum[0], sum[1], sum[2]), 1)
					<< x << "," << y;
			}
	}
}

TEST(GreyConversion, EdgesClampAndTablesFollowTheSize)
{
	// A frame bright on its left column only: a copy twice as wide repeats the edge texel
	// outside the outermost centres, and reaches the dark inside only past them.
	const int w = 4, h = 2;
	Frame frame(w, h, 0, ImageType::RGBA);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++)
			frame.Set(x, y, x == 0 ? 200 : 0, x == 0 ? 200 : 0, x == 0 ? 200 : 0);
	GreyConversion conversion;
	std::vector<uint8_t> wide(8 * 2);
	ASSERT_TRUE(conversion.Luma(frame.Image(), 8, 2, wide.data()));
	// The first centre lies left of the first texel's (the edge texel repeats), the next two
	// a quarter and three quarters of the way to the second texel, the rest among dark ones.
	const int row[8] = {200, 150, 50, 0, 0, 0, 0, 0};
	for (int x = 0; x < 8; x++)
		EXPECT_NEAR(wide[x], row[x], 1) << x;

	// Another size in between and back: the same result as a fresh conversion.
	const Frame coloured = Coloured(21, 13, 0, ImageType::RGBA);
	std::vector<uint8_t> first(9 * 5), other(16 * 9), again(9 * 5);
	ASSERT_TRUE(conversion.Luma(coloured.Image(), 9, 5, first.data()));
	ASSERT_TRUE(conversion.Luma(coloured.Image(), 16, 9, other.data()));
	ASSERT_TRUE(conversion.Luma(coloured.Image(), 9, 5, again.data()));
	EXPECT_EQ(first, again);
	std::vector<uint8_t> fresh(16 * 9);
	ASSERT_TRUE(GreyConversion().Luma(coloured.Image(), 16, 9, fresh.data()));
	EXPECT_EQ(other, fresh);
}

// A grey image (a luma copy at full size) is resampled as the luma of a colour frame is: a
// frame whose channels all equal the grey image gives the same copy, to within a level.
TEST(GreyConversion, AGreyImageIsResampledAsAColourFrameIs)
{
	const int32_t w = 37, h = 23, outW = 16, outH = 9;
	std::vector<uint8_t> grey(size_t(w) * h), rgba(size_t(w) * h * 4);
	for (size_t i = 0; i < grey.size(); i++) {
		grey[i] = uint8_t(i * 2654435761u >> 24);
		for (int c = 0; c < 3; c++)
			rgba[i * 4 + size_t(c)] = grey[i];
		rgba[i * 4 + 3] = 255;
	}
	GreyConversion ofGrey, ofColour;
	std::vector<uint8_t> a(size_t(outW) * outH), b(a.size());
	ASSERT_TRUE(ofGrey.Luma(ImageWrapper(w, h, w, ImageType::Gray, grey.data()), outW, outH, a.data()));
	ASSERT_TRUE(ofColour.Luma(ImageWrapper(w, h, w * 4, ImageType::RGBA, rgba.data()), outW, outH, b.data()));
	for (size_t i = 0; i < a.size(); i++)
		ASSERT_LE(std::abs(int(a[i]) - int(b[i])), 1) << "pixel " << i;
}

// A grey image given a row at a time, through two rows of memory (a row given earlier than
// the one above is overwritten), makes the same copy as the whole image does: shrunk, grown,
// at odd sizes, a single row, and the size itself.
TEST(GreyConversion, RowByRowTheSameCopyAsOfTheWholeImage)
{
	struct Case {
		int32_t w, h, outW, outH;
	};
	const Case cases[] = {{64, 36, 32, 18}, {64, 36, 13, 7}, {37, 23, 16, 9},  {20, 10, 64, 48},
			      {17, 1, 5, 1},    {17, 1, 6, 4},   {23, 19, 23, 19}, {40, 30, 40, 3}};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.outW << "x" << c.outH);
		std::vector<uint8_t> grey(size_t(c.w) * size_t(c.h));
		for (size_t i = 0; i < grey.size(); i++)
			grey[i] = uint8_t((i * 2654435761u) >> 24);
		std::vector<uint8_t> whole(size_t(c.outW) * size_t(c.outH)), rows(whole.size(), 0xA5);
		GreyConversion ofWhole, byRows;
		ASSERT_TRUE(ofWhole.Luma(ImageWrapper(c.w, c.h, c.w, ImageType::Gray, grey.data()), c.outW, c.outH,
					 whole.data()));
		ASSERT_TRUE(byRows.BeginRows(c.w, c.h, c.outW, c.outH, rows.data()));
		std::vector<uint8_t> two(2 * size_t(c.w));
		for (int32_t y = 0; y < c.h; y++) {
			uint8_t *row = two.data() + size_t(y & 1) * size_t(c.w);
			std::copy_n(grey.data() + size_t(y) * size_t(c.w), c.w, row);
			byRows.AddRow(y, row, y > 0 ? two.data() + size_t((y - 1) & 1) * size_t(c.w) : nullptr);
		}
		EXPECT_EQ(rows, whole);
	}

	// Sizes that are not usable write nothing, whatever rows come.
	std::vector<uint8_t> out(16, 0x5A), row(8, 1);
	GreyConversion conversion;
	EXPECT_FALSE(conversion.BeginRows(8, 2, 0, 2, out.data()));
	EXPECT_FALSE(conversion.BeginRows(0, 2, 4, 2, out.data()));
	EXPECT_FALSE(conversion.BeginRows(8, 2, 4, 2, nullptr));
	conversion.AddRow(0, row.data(), nullptr);
	EXPECT_EQ(out, std::vector<uint8_t>(16, 0x5A));
}

TEST(GreyConversion, OnlyColourFramesAndUsableSizesAreConverted)
{
	const Frame frame = Coloured(8, 4, 0, ImageType::RGBA);
	std::vector<uint8_t> grey(64, 0x5A);
	struct Case {
		const char *what;
		ImageWrapper image;
		int w, h;
		bool badFrame; // else the size is bad
	};
	// A grey image has no intensity copy to make; its luma copy is tested below.
	EXPECT_FALSE(GreyConversion::Intensity(ImageWrapper(8, 4, 0, ImageType::Gray, frame.bytes.data()), grey.data()));
	const Case cases[] = {
		{"grey input, no size", ImageWrapper(8, 4, 0, ImageType::Gray, frame.bytes.data()), 0, 2, false},
		{"three bytes a pixel", ImageWrapper(8, 4, 0, ImageType::Color24A, frame.bytes.data()), 4, 2, true},
		{"no pixels", ImageWrapper(8, 4, 0, ImageType::RGBA, nullptr), 4, 2, true},
		{"no width", ImageWrapper(0, 4, 0, ImageType::RGBA, frame.bytes.data()), 4, 2, true},
		{"zero-wide copy", frame.Image(), 0, 2, false},
		{"negative copy", frame.Image(), 4, -2, false},
	};
	GreyConversion conversion;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_FALSE(conversion.Luma(c.image, c.w, c.h, grey.data()));
		if (c.badFrame) {
			EXPECT_FALSE(GreyConversion::Intensity(c.image, grey.data()));
		}
	}
	EXPECT_EQ(grey, std::vector<uint8_t>(64, 0x5A)) << "nothing written";
	EXPECT_FALSE(GreyConversion::Intensity(frame.Image(), nullptr));
}

} // namespace
