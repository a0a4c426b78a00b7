// The colour the detection thread makes of a source's own frames, against what the live host
// draws of the same frames.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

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

// The grey copies made straight of a frame's planes equal those made of its colour: the
// intensity exactly, the resampled luma to within two levels (rounded to 8 bits before the
// resampling rather than after it).
TEST(TappedFrame, GreyCopiesEqualThoseOfItsColour)
{
	for (video_format format : {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12, VIDEO_FORMAT_I444, VIDEO_FORMAT_BGRX}) {
		TapTest::SyntheticFrame frame(format, kWidth, kHeight, VIDEO_CS_709, VIDEO_RANGE_PARTIAL);
		TappedFrame tapped;
		ASSERT_TRUE(tapped.Copy(*frame.Frame()));
		std::vector<uint8_t> scratch;
		ImageWrapper colour;
		ASSERT_TRUE(tapped.Colour(scratch, colour));
		const Plugin::GreySize detect{60, 40}, track{48, 32};
		Plugin::GreyImages ofColour, ofPlanes;
		ASSERT_TRUE(ofColour.Make(colour, detect, track));
		ASSERT_TRUE(ofPlanes.Make(tapped, detect, track));
		const auto largestDifference = [](const ImageWrapper &a, const ImageWrapper &b) {
			EXPECT_EQ(a.width, b.width);
			EXPECT_EQ(a.height, b.height);
			int largest = 0;
			for (int32_t y = 0; y < a.height && y < b.height; y++)
				for (int32_t x = 0; x < a.width && x < b.width; x++)
					largest = std::max(largest, std::abs(int(a.pixels[y * a.RowBytes() + x]) -
									     int(b.pixels[y * b.RowBytes() + x])));
			return largest;
		};
		EXPECT_EQ(largestDifference(ofColour.Capture(), ofPlanes.Capture()), 0) << format;
		EXPECT_LE(largestDifference(ofColour.Detect(), ofPlanes.Detect()), 2) << format;
		EXPECT_LE(largestDifference(ofColour.Track(), ofPlanes.Track()), 2) << format;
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
