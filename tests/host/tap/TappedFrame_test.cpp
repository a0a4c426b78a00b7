// The colour the detection thread makes of a source's own frames, against what the live host
// draws of the same frames.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <dlib/pixel.h>
#include <gtest/gtest.h>
#include <obs.h>

#include "TapSource.h"
#include "TestHost.h"
#include "plugin/GreyImages.h"
#include "plugin/TappedFrame.h"

using Plugin::ImageType;
using Plugin::ImageWrapper;
using Plugin::TappedFrame;
using TestHost::Host;

namespace {

constexpr uint32_t kWidth = 96;
constexpr uint32_t kHeight = 64;

struct Case {
	const char *name;
	video_format format;
	video_colorspace space;
	video_range_type range;
};

// Largest and mean difference over the colour channels of every pixel.
struct Difference {
	int largest = 0;
	double mean = 0.0;
};

Difference Compare(const TestHost::Image &drawn, const ImageWrapper &made)
{
	Difference d;
	long total = 0;
	const bool bgra = made.type == ImageType::BGRA;
	for (uint32_t y = 0; y < kHeight; y++)
		for (uint32_t x = 0; x < kWidth; x++) {
			const uint8_t *host = drawn.At(x, y);
			const uint8_t *ours = made.pixels + size_t(y) * size_t(made.RowBytes()) + size_t(x) * 4;
			for (int c = 0; c < 3; c++) {
				const int o = ours[bgra ? 2 - c : c];
				const int diff = std::abs(int(host[c]) - o);
				d.largest = std::max(d.largest, diff);
				total += diff;
			}
		}
	d.mean = double(total) / (kWidth * kHeight * 3.0);
	return d;
}

class TappedFrameColour : public testing::TestWithParam<Case> {};

TEST_P(TappedFrameColour, EqualsWhatTheHostDraws)
{
	const Case &c = GetParam();
	TapTest::SyntheticFrame frame(c.format, kWidth, kHeight, c.space, c.range);
	obs_source_t *source = TapTest::MakeTapSource("colour");
	ASSERT_NE(source, nullptr);
	Host::Get()->Show(source);
	obs_source_output_video(source, frame.Frame());
	ASSERT_TRUE(Host::Get()->RunFrames(4));
	const TestHost::Image drawn = Host::Get()->Render(source);
	ASSERT_EQ(drawn.width, kWidth);
	ASSERT_EQ(drawn.height, kHeight);

	TappedFrame tapped;
	ASSERT_TRUE(tapped.Copy(*frame.Frame()));
	std::vector<uint8_t> scratch;
	ImageWrapper colour;
	ASSERT_TRUE(tapped.Colour(scratch, colour));
	ASSERT_EQ(colour.width, int32_t(kWidth));
	ASSERT_EQ(colour.height, int32_t(kHeight));

	const Difference d = Compare(drawn, colour);
	// The host's 8-bit filter rounds its chroma blends its own way: a level or two, at
	// few pixels. Chroma sampled half a row off already makes the mean a level or more.
	EXPECT_LE(d.largest, 3) << c.name;
	EXPECT_LT(d.mean, 0.5) << c.name;

	Host::Get()->Show(nullptr);
	obs_source_release(source);
}

INSTANTIATE_TEST_SUITE_P(
	Formats, TappedFrameColour,
	testing::Values(Case{"I420_709_partial", VIDEO_FORMAT_I420, VIDEO_CS_709, VIDEO_RANGE_PARTIAL},
			Case{"I420_601_full", VIDEO_FORMAT_I420, VIDEO_CS_601, VIDEO_RANGE_FULL},
			Case{"NV12_709_partial", VIDEO_FORMAT_NV12, VIDEO_CS_709, VIDEO_RANGE_PARTIAL},
			Case{"I444_601_partial", VIDEO_FORMAT_I444, VIDEO_CS_601, VIDEO_RANGE_PARTIAL},
			Case{"RGBA", VIDEO_FORMAT_RGBA, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT},
			Case{"BGRX", VIDEO_FORMAT_BGRX, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT}),
	[](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// What the landmark regressor reads of a colour pixel.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
uint8_t IntensityOf(const uint8_t *p, bool bgra)
{
	return dlib::get_pixel_intensity(dlib::rgb_pixel(p[bgra ? 2 : 0], p[1], p[bgra ? 0 : 2]));
}
#pragma GCC diagnostic pop

int LargestDifference(const ImageWrapper &a, const ImageWrapper &b)
{
	EXPECT_EQ(a.width, b.width);
	EXPECT_EQ(a.height, b.height);
	if (!a.pixels || !b.pixels) {
		ADD_FAILURE() << "an image was not made";
		return 256;
	}
	int largest = 0;
	for (int32_t y = 0; y < a.height && y < b.height; y++)
		for (int32_t x = 0; x < a.width && x < b.width; x++)
			largest = std::max(largest, std::abs(int(a.pixels[y * a.RowBytes() + x]) -
							     int(b.pixels[y * b.RowBytes() + x])));
	return largest;
}

// The intensity copy made straight of a frame's planes is, byte for byte, what the landmark
// regressor reads of its colour, whole and, on demand, inside a region only (nothing
// outside it is written), also at a region that reaches past the frame's edges.
TEST(TappedFrame, TheIntensityIsWhatTheRegressorReadsOfItsColourWholeOrInARegion)
{
	struct Region {
		const char *what;
		Plugin::CropWindow window;
	};
	const Region regions[] = {{"whole", {0, 0, int32_t(kWidth), int32_t(kHeight)}},
				  {"odd columns", {13, 7, 31, 20}},
				  {"past the edges", {-10, -5, 40, 30}},
				  {"past the far edges", {81, 50, 40, 30}}};
	for (video_format format : {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12, VIDEO_FORMAT_I444, VIDEO_FORMAT_BGRX}) {
		TapTest::SyntheticFrame frame(format, kWidth, kHeight, VIDEO_CS_709, VIDEO_RANGE_PARTIAL);
		TappedFrame tapped;
		ASSERT_TRUE(tapped.Copy(*frame.Frame()));
		std::vector<uint8_t> scratch;
		ImageWrapper colour;
		ASSERT_TRUE(tapped.Colour(scratch, colour));
		const bool bgra = colour.type == ImageType::BGRA;
		for (const Region &r : regions) {
			SCOPED_TRACE(testing::Message() << format << ", " << r.what);
			Plugin::GreyImages images;
			images.SetOnDemand(true);
			ASSERT_TRUE(images.Make(tapped, {60, 40}, {48, 32}));
			EXPECT_EQ(images.Capture().pixels, nullptr) << "nothing made before it is asked for";
			EXPECT_EQ(images.Capture().width, int32_t(kWidth)) << "but its size is known";
			images.MakeCapture(r.window);
			const ImageWrapper &made = images.Capture();
			ASSERT_NE(made.pixels, nullptr);
			const Plugin::CropWindow inside = Plugin::ClipToImage(r.window, kWidth, kHeight);
			int wrong = 0, written = 0;
			for (int32_t y = 0; y < int32_t(kHeight); y++)
				for (int32_t x = 0; x < int32_t(kWidth); x++) {
					const uint8_t got = made.pixels[size_t(y) * made.RowBytes() + x];
					const bool in = x >= inside.x && x < inside.x + inside.width && y >= inside.y &&
							y < inside.y + inside.height;
					const uint8_t *p = colour.pixels + size_t(y) * colour.RowBytes() + size_t(x) * 4;
					if (in && got != IntensityOf(p, bgra) && wrong++ < 5)
						ADD_FAILURE() << "at " << x << "," << y << ": " << int(got);
					written += !in && got != 0;
				}
			EXPECT_EQ(wrong, 0);
			EXPECT_EQ(written, 0) << "pixels written outside the region";
		}
	}
}

// The luma copies of a YUV frame are resampled from its luma plane: for grey pixels (neutral
// chroma) the copies of its colour, to within two levels (rounded before the resampling
// rather than after it), in either range and matrix; a packed frame's are its colour's.
TEST(TappedFrame, LumaCopiesOfTheLumaPlaneEqualThoseOfItsColourForGreyPixels)
{
	struct Case {
		video_format format;
		video_colorspace space;
		video_range_type range;
	};
	const Case cases[] = {{VIDEO_FORMAT_I420, VIDEO_CS_709, VIDEO_RANGE_PARTIAL},
			      {VIDEO_FORMAT_I420, VIDEO_CS_601, VIDEO_RANGE_FULL},
			      {VIDEO_FORMAT_NV12, VIDEO_CS_709, VIDEO_RANGE_PARTIAL},
			      {VIDEO_FORMAT_I444, VIDEO_CS_601, VIDEO_RANGE_PARTIAL},
			      {VIDEO_FORMAT_BGRX, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT}};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.format << ", space " << c.space << ", range " << c.range);
		TapTest::SyntheticFrame frame(c.format, kWidth, kHeight, c.space, c.range);
		obs_source_frame grey = *frame.Frame();
		if (c.format != VIDEO_FORMAT_BGRX)
			for (int p = 1; p < 3; p++)
				if (grey.data[p])
					std::fill_n(grey.data[p],
						    size_t(grey.linesize[p]) *
							    (c.format == VIDEO_FORMAT_I444 ? kHeight : (kHeight + 1) / 2),
						    uint8_t(128));
		TappedFrame tapped;
		ASSERT_TRUE(tapped.Copy(grey));
		std::vector<uint8_t> scratch;
		ImageWrapper colour;
		ASSERT_TRUE(tapped.Colour(scratch, colour));
		for (const bool onDemand : {false, true}) {
			const Plugin::GreySize detect{60, 40}, track{48, 32};
			Plugin::GreyImages ofColour, ofPlanes;
			ofPlanes.SetOnDemand(onDemand);
			ASSERT_TRUE(ofColour.Make(colour, detect, track));
			ASSERT_TRUE(ofPlanes.Make(tapped, detect, track));
			ofPlanes.MakeDetect();
			ofPlanes.MakeTrack();
			EXPECT_LE(LargestDifference(ofColour.Detect(), ofPlanes.Detect()), 2);
			EXPECT_LE(LargestDifference(ofColour.Track(), ofPlanes.Track()), 2);
		}
	}
}

TEST(TappedFrame, RefusesTheLayoutsItCannotRead)
{
	TapTest::SyntheticFrame frame(VIDEO_FORMAT_I420, kWidth, kHeight, VIDEO_CS_709, VIDEO_RANGE_PARTIAL);
	TappedFrame tapped;
	ASSERT_TRUE(tapped.Copy(*frame.Frame()));
	obs_source_frame other = *frame.Frame();
	for (video_format format : {VIDEO_FORMAT_YUY2, VIDEO_FORMAT_I422, VIDEO_FORMAT_P010, VIDEO_FORMAT_NONE}) {
		other.format = format;
		EXPECT_FALSE(TappedFrame::Supports(format));
		EXPECT_FALSE(tapped.Copy(other)) << format;
		EXPECT_TRUE(tapped.Empty()) << "a refused frame leaves nothing of the last one";
	}
	// Rows shorter than the frame's width are not read past.
	other = *frame.Frame();
	other.linesize[1] = kWidth / 2 - 1;
	EXPECT_FALSE(tapped.Copy(other));
	std::vector<uint8_t> scratch;
	ImageWrapper colour;
	EXPECT_FALSE(tapped.Colour(scratch, colour));
	EXPECT_TRUE(colour.Empty());
}

} // namespace
