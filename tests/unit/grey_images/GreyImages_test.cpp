// The grey images of a colour frame made at once or on demand: the same values either way,
// made only when asked for, of a copy that outlives the caller's pixels; and grey images the
// GPU drew, taken as they are in place of the ones made.
#include <cstdint>
#include <vector>

#include <dlib/pixel.h>
#include <gtest/gtest.h>

#include "plugin/GreyImages.h"

using namespace Plugin;

namespace {

// A w x h RGBA frame with padded rows, every pixel different.
struct Frame {
	int32_t w, h, pitch;
	std::vector<uint8_t> bytes;
	Frame(int32_t w, int32_t h, uint8_t seed) : w(w), h(h), pitch(w * 4 + 8), bytes(size_t(pitch) * h, 0xEE)
	{
		for (int32_t y = 0; y < h; y++)
			for (int32_t x = 0; x < w; x++) {
				uint8_t *p = &bytes[size_t(y) * pitch + size_t(x) * 4];
				p[0] = uint8_t(x * 37 + y * 11 + seed);
				p[1] = uint8_t(255 - x * 13 - y * 29 + seed);
				p[2] = uint8_t(x * y * 7 + 3 + seed);
				p[3] = 255;
			}
	}
	ImageWrapper Image() const { return ImageWrapper(w, h, pitch, ImageType::RGBA, bytes.data()); }
	const uint8_t *At(int32_t x, int32_t y) const { return &bytes[size_t(y) * pitch + size_t(x) * 4]; }
};

// What the landmark regressor reads of a colour pixel.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
uint8_t IntensityOf(const uint8_t *p)
{
	return dlib::get_pixel_intensity(dlib::rgb_alpha_pixel(p[0], p[1], p[2], p[3]));
}
#pragma GCC diagnostic pop

bool Inside(const CropWindow &r, int32_t x, int32_t y)
{
	return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Inside each region the intensity is, byte for byte, what the regressor reads of the pixel;
// outside every region asked for nothing is written. Regions may overlap and reach past the
// frame.
TEST(GreyImages, OnDemandTheIntensityIsMadeInsideTheRegionsAskedForOnly)
{
	const Frame frame(97, 61, 0);
	GreyImages images;
	images.SetOnDemand(true);
	ASSERT_TRUE(images.Make(frame.Image(), {40, 25}, {30, 19}));
	for (const ImageWrapper *image : {&images.Capture(), &images.Detect(), &images.Track()})
		EXPECT_EQ(image->pixels, nullptr) << "nothing is made before it is asked for";
	EXPECT_EQ(images.Capture().width, 97);
	EXPECT_EQ(images.Detect().width, 40);
	EXPECT_EQ(images.Track().height, 19);

	const CropWindow regions[] = {{10, 5, 30, 20}, {30, 15, 30, 30}, {80, -10, 40, 20}};
	for (const CropWindow &r : regions)
		images.MakeCapture(r);
	const ImageWrapper &made = images.Capture();
	ASSERT_NE(made.pixels, nullptr);
	int wrong = 0, written = 0;
	for (int32_t y = 0; y < frame.h; y++)
		for (int32_t x = 0; x < frame.w; x++) {
			const uint8_t got = made.pixels[size_t(y) * made.RowBytes() + x];
			const bool in = Inside(regions[0], x, y) || Inside(regions[1], x, y) || Inside(regions[2], x, y);
			if (in && got != IntensityOf(frame.At(x, y)) && wrong++ < 5)
				ADD_FAILURE() << "at " << x << "," << y << ": " << int(got);
			written += !in && got != 0;
		}
	EXPECT_EQ(wrong, 0);
	EXPECT_EQ(written, 0);
	EXPECT_EQ(images.Detect().pixels, nullptr) << "the luma copies wait for their own call";
}

// Made on demand, the images are those made at once, even when the caller's pixels have
// changed (or gone) since Make(): the set keeps its own copy of the frame.
TEST(GreyImages, OnDemandTheSameImagesOfAKeptCopy)
{
	const Frame original(97, 61, 0);
	Frame changing(97, 61, 0);
	for (const GreySize track : {GreySize{30, 19}, GreySize{40, 25}}) {
		SCOPED_TRACE(track.width);
		GreyImages atOnce, onDemand;
		onDemand.SetOnDemand(true);
		ASSERT_TRUE(atOnce.Make(original.Image(), {40, 25}, track));
		changing = original;
		ASSERT_TRUE(onDemand.Make(changing.Image(), {40, 25}, track));
		changing = Frame(97, 61, 99);
		onDemand.MakeCapture({0, 0, 97, 61});
		onDemand.MakeTrack();
		onDemand.MakeDetect();
		const auto same = [](const ImageWrapper &a, const ImageWrapper &b) {
			if (!a.pixels || !b.pixels || a.width != b.width || a.height != b.height)
				return false;
			for (int32_t y = 0; y < a.height; y++)
				for (int32_t x = 0; x < a.width; x++)
					if (a.pixels[y * a.RowBytes() + x] != b.pixels[y * b.RowBytes() + x])
						return false;
			return true;
		};
		EXPECT_TRUE(same(atOnce.Capture(), onDemand.Capture()));
		EXPECT_TRUE(same(atOnce.Detect(), onDemand.Detect()));
		EXPECT_TRUE(same(atOnce.Track(), onDemand.Track()));
		// Equal sizes: one copy serves both.
		EXPECT_EQ(onDemand.Track().pixels == onDemand.Detect().pixels, (track == GreySize{40, 25}));

		onDemand.Clear();
		EXPECT_EQ(onDemand.Capture().width, 0);
		EXPECT_EQ(onDemand.Detect().pixels, nullptr);
	}
}

// A w x h one-channel image with padded rows, unlike any grey copy made of a Frame.
struct Grey {
	int32_t w, h, pitch;
	std::vector<uint8_t> bytes;
	Grey(int32_t w, int32_t h, uint8_t seed) : w(w), h(h), pitch((w + 3) & ~3), bytes(size_t(pitch) * h, 0xEE)
	{
		for (int32_t y = 0; y < h; y++)
			for (int32_t x = 0; x < w; x++)
				bytes[size_t(y) * pitch + size_t(x)] = uint8_t(x * 5 + y * 3 + seed);
	}
	ImageWrapper Image() const { return ImageWrapper(w, h, pitch, ImageType::Gray, bytes.data()); }
};

// Whether `image` holds, pixel for pixel, the packed `want` (or `want` is a Grey's pixels).
bool SamePixels(const ImageWrapper &image, const ImageWrapper &want)
{
	if (!image.pixels || !want.pixels || image.width != want.width || image.height != want.height ||
	    image.type != ImageType::Gray)
		return false;
	for (int32_t y = 0; y < want.height; y++)
		for (int32_t x = 0; x < want.width; x++)
			if (image.pixels[size_t(y) * image.RowBytes() + x] != want.pixels[size_t(y) * want.RowBytes() + x])
				return false;
	return true;
}

// Each premade image is the one handed out, byte for byte, after the pixels it was read from
// changed; the others are made of the colour frame as without them, only when asked for on
// demand; with all three premade no colour frame is needed.
TEST(GreyImages, PremadeImagesAreTakenAsTheyAreInPlaceOfTheMadeOnes)
{
	const Frame frame(97, 61, 0);
	struct Case {
		const char *what;
		bool capture, detect, track, colour;
		GreySize trackSize;
	};
	const Case cases[] = {
		{"the luma copies", false, true, true, true, {30, 19}},
		{"one luma copy of both sizes", false, true, false, true, {40, 25}},
		{"all three, no colour", true, true, true, false, {30, 19}},
		{"all of equal sizes, no colour", true, true, false, false, {40, 25}},
		{"the intensity only", true, false, false, true, {30, 19}},
	};
	for (const Case &c : cases) {
		for (const bool onDemand : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (onDemand ? ", on demand" : ", at once"));
			GreyImages made, images;
			ASSERT_TRUE(made.Make(frame.Image(), {40, 25}, c.trackSize));
			Grey capture(97, 61, 1), detect(40, 25, 2), track(c.trackSize.width, c.trackSize.height, 3);
			const Grey given[3] = {capture, detect, track};
			GreyImages::Premade premade;
			if (c.capture)
				premade.capture = capture.Image();
			if (c.detect)
				premade.detect = detect.Image();
			if (c.track)
				premade.track = track.Image();
			images.SetOnDemand(onDemand);
			ASSERT_TRUE(images.Make(c.colour ? frame.Image() : ImageWrapper(), premade, {40, 25}, c.trackSize));
			// The mapped stage they came from is gone.
			for (Grey *g : {&capture, &detect, &track})
				g->bytes.assign(g->bytes.size(), 0);
			const bool sharedTrack = c.trackSize == GreySize{40, 25};
			if (onDemand) {
				EXPECT_EQ(images.Detect().pixels != nullptr, c.detect);
				EXPECT_EQ(images.Track().pixels != nullptr, c.track);
				EXPECT_EQ(images.Capture().width, 97) << "the sizes are told before anything is made";
				images.MakeCapture({0, 0, 97, 61});
				images.MakeDetect();
				images.MakeTrack();
			}
			EXPECT_TRUE(SamePixels(images.Capture(), c.capture ? given[0].Image() : made.Capture()));
			EXPECT_TRUE(SamePixels(images.Detect(), c.detect ? given[1].Image() : made.Detect()));
			EXPECT_TRUE(SamePixels(images.Track(), c.track ? given[2].Image()
							  : sharedTrack && c.detect ? given[1].Image()
										    : made.Track()));
			if (sharedTrack) {
				EXPECT_EQ(images.Track().pixels, images.Detect().pixels);
			}
		}
	}
}

// Anything but a grey image of its own size is refused whole, as is a set that leaves an image
// to make and gives no colour to make it of: no images, rather than misread bytes.
TEST(GreyImages, APremadeImageOfAnotherSizeOrKindOrNothingToMakeTheRestOfIsRefused)
{
	const Frame frame(97, 61, 0);
	const Grey capture(97, 61, 1), detect(40, 25, 2), track(30, 19, 3), narrow(96, 61, 4);
	const ImageWrapper colourAsGrey = frame.Image();
	struct Case {
		const char *what;
		bool colour;
		ImageWrapper capture, detect, track;
	};
	const Case cases[] = {
		{"an intensity of another size", true, narrow.Image(), detect.Image(), track.Image()},
		{"a detection copy of the tracking size", true, {}, track.Image(), track.Image()},
		{"a tracking copy of the detection size", true, {}, detect.Image(), detect.Image()},
		{"a colour image as a luma copy", true, {}, colourAsGrey, track.Image()},
		{"no colour, no tracking copy", false, capture.Image(), detect.Image(), {}},
		{"no colour, no intensity", false, {}, detect.Image(), track.Image()},
		{"nothing at all", false, {}, {}, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		GreyImages images;
		ASSERT_TRUE(images.Make(frame.Image(), {40, 25}, {30, 19}));
		GreyImages::Premade premade{c.capture, c.detect, c.track};
		EXPECT_FALSE(images.Make(c.colour ? frame.Image() : ImageWrapper(), premade, {40, 25}, {30, 19}));
		for (const ImageWrapper *image : {&images.Capture(), &images.Detect(), &images.Track()})
			EXPECT_EQ(image->pixels, nullptr);
		EXPECT_EQ(images.Capture().width, 0);
	}
}

} // namespace
