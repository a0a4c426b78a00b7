// A frame for the detection thread, staged and mapped in the live host: the grey images made
// from the mapped colour copy on the CPU equal what the GPU conversions draw (the intensity
// copy exactly what the landmark regressor computes of each colour pixel), the copy holds the
// frame as it was when staged, and staging, mapping and staging anew hand out the newest
// frame's pixels only. The grey copies the GPU draws, staged in place of those the CPU makes,
// are the same images, and a frame is read as it was staged whatever was staged after it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/pixel.h>
#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <obs.h>

#include "TestHost.h"
#include "gs/GraphicsContext.h"
#include "plugin/GreyDraws.h"
#include "plugin/ModuleState.h"
#include "plugin/RenderHelper.h"
#include "plugin/StagedFrame.h"

namespace {

using Plugin::FrameTextures;
using Plugin::GreyDraws;
using Plugin::GreyImages;
using Plugin::GreyWork;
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

// A w x h RGBA frame of the portrait photograph, tiled where the frame is larger: real
// texture, and the sharp seams of the tiles.
std::vector<uint8_t> Photograph(int w, int h)
{
	dlib::array2d<dlib::rgb_pixel> photo;
	dlib::load_image(photo, TestHost::TestFile("photos/astronaut.png"));
	std::vector<uint8_t> rgba(size_t(w) * h * 4);
	for (int y = 0; y < h; y++)
		for (int x = 0; x < w; x++) {
			const dlib::rgb_pixel &p = photo[y % photo.nr()][x % photo.nc()];
			uint8_t *q = &rgba[(size_t(y) * w + x) * 4];
			q[0] = p.red;
			q[1] = p.green;
			q[2] = p.blue;
			q[3] = 255;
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

// A grey texture's pixels, packed rows (inside the graphics context).
std::vector<uint8_t> ReadGrey(gs_texture_t *texture)
{
	std::vector<uint8_t> grey;
	const uint32_t w = gs_texture_get_width(texture), h = gs_texture_get_height(texture);
	gs_stagesurf_t *stage = gs_stagesurface_create(w, h, GS_R8);
	gs_stage_texture(stage, texture);
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	if (gs_stagesurface_map(stage, &data, &linesize)) {
		const size_t stride = size_t(Plugin::StagedRowBytes(w, GS_R8, linesize));
		for (uint32_t y = 0; y < h; y++)
			grey.insert(grey.end(), data + y * stride, data + y * stride + w);
		gs_stagesurface_unmap(stage);
	}
	gs_stagesurface_destroy(stage);
	return grey;
}

class StagedFrameTest : public testing::Test {
protected:
	void SetUp() override { Plugin::Module::SetPointer(Host::Get()->Module()); }
	void TearDown() override
	{
		{
			GS::GraphicsContext graphics;
			frame.Destroy();
			for (gs_texture_t *texture : textures)
				gs_texture_destroy(texture);
		}
		Plugin::Module::SetPointer(nullptr);
	}

	// Inside the graphics context.
	gs_texture_t *Texture(const std::vector<uint8_t> &rgba, int w, int h, uint32_t flags = 0)
	{
		const uint8_t *levels[] = {rgba.data()};
		gs_texture_t *texture = gs_texture_create(w, h, GS_RGBA, 1, levels, flags);
		textures.push_back(texture);
		return texture;
	}

	StagedFrame frame;
	GreyImages grey;
	std::vector<gs_texture_t *> textures;
};

// Every pixel of a grey image against another, to within `tolerance` levels.
void ExpectWithin(const ImageWrapper &image, const ImageWrapper &want, int tolerance)
{
	ASSERT_EQ(image.type, ImageType::Gray);
	ASSERT_EQ(want.type, ImageType::Gray);
	ASSERT_EQ(image.width, want.width);
	ASSERT_EQ(image.height, want.height);
	ASSERT_NE(image.pixels, nullptr);
	ASSERT_NE(want.pixels, nullptr);
	int wrong = 0;
	for (int y = 0; y < want.height; y++)
		for (int x = 0; x < want.width; x++) {
			const int got = image.pixels[size_t(y) * image.RowBytes() + x];
			const int cpu = want.pixels[size_t(y) * want.RowBytes() + x];
			if (std::abs(got - cpu) > tolerance && wrong++ < 5)
				ADD_FAILURE() << "at " << x << "," << y << ": " << got << ", the CPU's " << cpu;
		}
	EXPECT_EQ(wrong, 0);
}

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

// Every pixel of a CPU image against the GPU's drawing of it, to within one level.
void ExpectNear(const ImageWrapper &image, const std::vector<uint8_t> &gpu, GreySize size)
{
	ASSERT_EQ(image.type, ImageType::Gray);
	ASSERT_EQ(image.width, size.width);
	ASSERT_EQ(image.height, size.height);
	ASSERT_EQ(gpu.size(), size_t(size.width) * size_t(size.height));
	int wrong = 0;
	size_t exact = 0;
	for (int y = 0; y < size.height; y++)
		for (int x = 0; x < size.width; x++) {
			const int got = image.pixels[size_t(y) * image.RowBytes() + x];
			const int want = gpu[size_t(y) * size.width + x];
			exact += got == want;
			if (std::abs(got - want) > 1 && wrong++ < 5)
				ADD_FAILURE() << "at " << x << "," << y << ": " << got << ", the GPU " << want;
		}
	EXPECT_EQ(wrong, 0);
	// Off by one only where the rasteriser's interpolated sample position falls the other
	// side of a 256th of a texel: a few in ten thousand.
	EXPECT_GT(double(exact) / double(gpu.size()), 0.999) << exact << " of " << gpu.size() << " exact";
}

TEST_F(StagedFrameTest, TheGreyImagesEqualTheGpuConversionsOfAPhotograph)
{
	struct Case {
		int w, h;       // the frame
		int detect;     // grey widths, the frame's aspect kept
		int track;
	};
	// The default widths of a 720p frame; odd sizes; grey copies larger than the frame.
	const Case cases[] = {{1280, 720, 500, 420}, {1279, 719, 501, 333}, {517, 291, 1000, 517}};
	RenderHelper helper;
	GS::GraphicsContext graphics;
	gs_texrender_t *target = gs_texrender_create(GS_R8, GS_ZS_NONE);
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
		const std::vector<uint8_t> rgba = Photograph(c.w, c.h);
		gs_texture_t *texture = Texture(rgba, c.w, c.h);
		const GreySize detect = Plugin::GreySizeFor(c.w, c.h, c.detect);
		const GreySize track = Plugin::GreySizeFor(c.w, c.h, c.track);
		ASSERT_TRUE(frame.Stage(texture, detect, track));
		ASSERT_TRUE(frame.Map());
		ASSERT_TRUE(frame.MakeGrey(grey));

		helper.ConvertToIntensity(texture, target);
		ExpectNear(grey.Capture(), ReadGrey(gs_texrender_get_texture(target)), {c.w, c.h});
		ExpectIntensities(grey.Capture(), rgba, c.w, c.h);
		for (const GreySize size : {detect, track}) {
			SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
			helper.ConvertToLuma(texture, target, size.width, size.height);
			ExpectNear(size == detect ? grey.Detect() : grey.Track(),
				   ReadGrey(gs_texrender_get_texture(target)), size);
		}
	}
	gs_texrender_destroy(target);
}

TEST_F(StagedFrameTest, TheIntensityCopyHoldsWhatTheRegressorReadsOfEveryColourPixel)
{
	const int w = 258, h = 90;
	const std::vector<uint8_t> rgba = Pattern(w, h, 0);
	GS::GraphicsContext graphics;
	ASSERT_TRUE(frame.Stage(Texture(rgba, w, h), {100, 34}, {50, 17}));
	ASSERT_TRUE(frame.Map());
	ASSERT_TRUE(frame.MakeGrey(grey));
	ExpectIntensities(grey.Capture(), rgba, w, h);

	// The grey copies at their sizes.
	for (const ImageWrapper *image : {&grey.Detect(), &grey.Track()}) {
		EXPECT_EQ(image->type, ImageType::Gray);
		EXPECT_NE(image->pixels, nullptr);
	}
	EXPECT_EQ(grey.Detect().width, 100);
	EXPECT_EQ(grey.Detect().height, 34);
	EXPECT_EQ(grey.Track().width, 50);
	EXPECT_EQ(grey.Track().height, 17);
	EXPECT_NE(grey.Track().pixels, grey.Detect().pixels);
}

TEST_F(StagedFrameTest, EachStepTakesOnlyWhatTheOneBeforeLeftAndANewStageHandsOutTheNewFrame)
{
	const int w = 64, h = 36;
	const std::vector<uint8_t> first = Pattern(w, h, 0), second = Pattern(w, h, 101);
	GS::GraphicsContext graphics;
	EXPECT_FALSE(frame.Map()) << "nothing was staged";
	EXPECT_FALSE(frame.MakeGrey(grey)) << "nothing was mapped";
	EXPECT_FALSE(frame.Mapped());

	ASSERT_TRUE(frame.Stage(Texture(first, w, h), {32, 18}, {32, 18}));
	EXPECT_TRUE(frame.Staged());
	EXPECT_FALSE(frame.Mapped());
	EXPECT_FALSE(frame.MakeGrey(grey)) << "staged, not mapped";
	EXPECT_EQ(grey.Capture().pixels, nullptr) << "readable only once mapped";
	ASSERT_TRUE(frame.Map());
	EXPECT_EQ(frame.Colour().type, ImageType::RGBA);
	ASSERT_TRUE(frame.MakeGrey(grey));
	ExpectIntensities(grey.Capture(), first, w, h);
	// Equal sizes: one grey copy serves both.
	EXPECT_EQ(grey.Track().pixels, grey.Detect().pixels);
	EXPECT_TRUE(frame.Map()) << "still mapped";

	// A new stage unmaps the old frame; its images come only with its own map.
	ASSERT_TRUE(frame.Stage(Texture(second, w, h), {32, 18}, {0, 0}));
	EXPECT_FALSE(frame.Mapped());
	EXPECT_EQ(frame.Colour().pixels, nullptr);
	EXPECT_FALSE(frame.MakeGrey(grey));
	EXPECT_EQ(grey.Capture().pixels, nullptr) << "a failed make leaves no images";
	ASSERT_TRUE(frame.Map());
	ASSERT_TRUE(frame.MakeGrey(grey));
	ExpectIntensities(grey.Capture(), second, w, h);
	EXPECT_NE(grey.Detect().pixels, nullptr);
	EXPECT_EQ(grey.Track().pixels, nullptr) << "a size that is not usable gives no copy";

	// The images are the detector's own: they outlive the mapping they were made of.
	frame.Unmap();
	EXPECT_FALSE(frame.Mapped());
	EXPECT_EQ(frame.Colour().pixels, nullptr);
	ExpectIntensities(grey.Capture(), second, w, h);
	EXPECT_FALSE(frame.Map()) << "a stage is mapped once";
	EXPECT_FALSE(frame.MakeGrey(grey));
	EXPECT_EQ(grey.Detect().pixels, nullptr);
}

// The capture target is redrawn in the next frame, before the map: the stage must have taken
// the frame as it was. Two frames on their way at once stay apart.
TEST_F(StagedFrameTest, TheStagedCopyHoldsTheFrameAsItWasWhenStaged)
{
	const int w = 64, h = 36;
	const std::vector<uint8_t> first = Pattern(w, h, 7), second = Pattern(w, h, 55);
	GS::GraphicsContext graphics;
	gs_texture_t *capture = Texture(first, w, h, GS_DYNAMIC);
	StagedFrame next;
	ASSERT_TRUE(frame.Stage(capture, {32, 18}, {16, 9}));
	gs_texture_set_image(capture, second.data(), uint32_t(w * 4), false);
	ASSERT_TRUE(next.Stage(capture, {32, 18}, {16, 9}));
	ASSERT_TRUE(frame.Map());
	ASSERT_TRUE(next.Map());
	ASSERT_TRUE(frame.MakeGrey(grey));
	ExpectIntensities(grey.Capture(), first, w, h);
	ASSERT_TRUE(next.MakeGrey(grey));
	ExpectIntensities(grey.Capture(), second, w, h);
	next.Destroy();
}

TEST_F(StagedFrameTest, NothingToStageFromNoFrameOrAGreyOne)
{
	GS::GraphicsContext graphics;
	EXPECT_FALSE(frame.Stage(nullptr, {32, 18}, {32, 18}));
	EXPECT_FALSE(frame.Staged());
	EXPECT_FALSE(frame.Map());

	// The grey images are made of colour: a grey frame is refused before it is staged.
	const std::vector<uint8_t> flat(64 * 36, 128);
	const uint8_t *levels[] = {flat.data()};
	gs_texture_t *texture = gs_texture_create(64, 36, GS_R8, 1, levels, 0);
	textures.push_back(texture);
	EXPECT_FALSE(frame.Stage(texture, {32, 18}, {32, 18}));
	EXPECT_FALSE(frame.Map());
}

// What the GPU draws for the detector and the detection thread takes of its stage are the
// images the CPU makes of the colour frame: the intensity byte for byte, the luma copies to
// within 2 levels; at widths whose one-channel rows the back end pads to 4 bytes too. Where the
// GPU drew the intensity no colour frame is staged.
TEST_F(StagedFrameTest, TheGreyCopiesTheGpuDrawsAreStagedAsTheImagesTheCpuMakes)
{
	struct Case {
		int w, h;       // the frame
		int detect;     // grey widths, the frame's aspect kept
		int track;
	};
	// The default widths of a 720p frame; odd widths; one luma copy for both sizes.
	const Case cases[] = {{1280, 720, 500, 420}, {1279, 719, 501, 333}, {517, 291, 259, 259}};
	RenderHelper helper;
	ASSERT_TRUE(helper.HasColorConversion());
	GreyDraws draws;
	GS::GraphicsContext graphics;
	for (const Case &c : cases) {
		const std::vector<uint8_t> rgba = Photograph(c.w, c.h);
		gs_texture_t *texture = Texture(rgba, c.w, c.h);
		const GreySize detect = Plugin::GreySizeFor(c.w, c.h, c.detect);
		const GreySize track = Plugin::GreySizeFor(c.w, c.h, c.track);
		GreyImages cpu;
		StagedFrame colour;
		ASSERT_TRUE(colour.Stage(texture, detect, track));
		ASSERT_TRUE(colour.Map());
		ASSERT_TRUE(colour.MakeGrey(cpu));
		for (const GreyWork work : {GreyWork::GpuLuma, GreyWork::Gpu}) {
			SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) +
				     (work == GreyWork::Gpu ? ", all on the GPU" : ", luma on the GPU"));
			const FrameTextures drawn = draws.Draw(work, texture, detect, track, helper);
			ASSERT_NE(drawn.detect, nullptr);
			EXPECT_EQ(drawn.track == nullptr, track == detect);
			EXPECT_EQ(drawn.intensity != nullptr, work == GreyWork::Gpu);
			EXPECT_EQ(drawn.colour != nullptr, work != GreyWork::Gpu);
			ASSERT_TRUE(frame.Stage(drawn, detect, track));
			ASSERT_TRUE(frame.Map());
			EXPECT_EQ(frame.Colour().Empty(), work == GreyWork::Gpu);
			ASSERT_TRUE(frame.MakeGrey(grey));
			ExpectIntensities(grey.Capture(), rgba, c.w, c.h);
			ExpectWithin(grey.Detect(), cpu.Detect(), 2);
			ExpectWithin(grey.Track(), cpu.Track(), 2);
			EXPECT_EQ(grey.Track().pixels == grey.Detect().pixels, track == detect);
		}
		colour.Destroy();
	}
	draws.Destroy();
}

// A frame is read as it was staged: the grey targets and the capture target are redrawn for
// the frames after it, and the setting may change between its stage and its map. A frame
// restaged under another setting lets go of the surfaces it no longer uses.
TEST_F(StagedFrameTest, EachFrameIsReadAsItWasStagedWhateverIsStagedAfterIt)
{
	const int w = 258, h = 90;
	const GreySize detect{100, 34}, track{50, 17};
	const std::vector<uint8_t> pictures[] = {Pattern(w, h, 3), Pattern(w, h, 70), Pattern(w, h, 140)};
	const GreyWork works[] = {GreyWork::Gpu, GreyWork::Cpu, GreyWork::GpuLuma};
	RenderHelper helper;
	GreyDraws draws;
	GS::GraphicsContext graphics;
	gs_texture_t *capture = Texture(pictures[0], w, h, GS_DYNAMIC);
	StagedFrame frames[3];
	GreyImages made[3];
	for (int i = 0; i < 3; i++) {
		gs_texture_set_image(capture, pictures[i].data(), uint32_t(w * 4), false);
		ASSERT_TRUE(frames[i].Stage(draws.Draw(works[i], capture, detect, track, helper), detect, track));
	}
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		ASSERT_TRUE(frames[i].Map());
		ASSERT_TRUE(frames[i].MakeGrey(grey));
		ExpectIntensities(grey.Capture(), pictures[i], w, h);
		// Its own luma copies, not another frame's.
		StagedFrame cpu;
		gs_texture_t *own = Texture(pictures[i], w, h);
		ASSERT_TRUE(cpu.Stage(own, detect, track));
		ASSERT_TRUE(cpu.Map());
		ASSERT_TRUE(cpu.MakeGrey(made[i]));
		ExpectWithin(grey.Detect(), made[i].Detect(), 2);
		ExpectWithin(grey.Track(), made[i].Track(), 2);
		cpu.Destroy();
	}

	// The frame staged on the GPU alone, restaged from the colour frame: its grey images are
	// the CPU's again, of the new picture.
	ASSERT_TRUE(frames[0].Stage(capture, detect, track));
	ASSERT_TRUE(frames[0].Map());
	ASSERT_FALSE(frames[0].Colour().Empty());
	ASSERT_TRUE(frames[0].MakeGrey(grey));
	ExpectIntensities(grey.Capture(), pictures[2], w, h);
	ExpectWithin(grey.Detect(), made[2].Detect(), 0);
	for (StagedFrame &f : frames)
		f.Destroy();
	draws.Destroy();
}

// Textures that are not what they stand for stage nothing: the host would stage into a
// surface of another size or format without a word and map stale bytes.
TEST_F(StagedFrameTest, GreyCopiesOfAnotherSizeOrFormatOrNoneToMakeTheRestOfStageNothing)
{
	const int w = 64, h = 36;
	const GreySize detect{32, 18}, track{16, 9};
	GS::GraphicsContext graphics;
	gs_texture_t *colour = Texture(Pattern(w, h, 0), w, h);
	auto greyTexture = [&](int gw, int gh) {
		const std::vector<uint8_t> flat(size_t(gw) * gh, 77);
		const uint8_t *levels[] = {flat.data()};
		gs_texture_t *texture = gs_texture_create(gw, gh, GS_R8, 1, levels, 0);
		textures.push_back(texture);
		return texture;
	};
	gs_texture_t *full = greyTexture(w, h), *detectGrey = greyTexture(32, 18), *trackGrey = greyTexture(16, 9);
	struct Case {
		const char *what;
		FrameTextures given;
	};
	const Case cases[] = {
		{"a detection copy of the tracking size", {colour, nullptr, trackGrey, trackGrey}},
		{"a tracking copy of the detection size", {colour, nullptr, detectGrey, detectGrey}},
		{"a colour frame as the intensity", {nullptr, colour, detectGrey, trackGrey}},
		{"an intensity of another size", {colour, detectGrey, detectGrey, trackGrey}},
		{"no colour, no tracking copy", {nullptr, full, detectGrey, nullptr}},
		{"no colour, no intensity", {nullptr, nullptr, detectGrey, trackGrey}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_FALSE(frame.Stage(c.given, detect, track));
		EXPECT_FALSE(frame.Staged());
		EXPECT_FALSE(frame.Map());
	}
	// All three copies given: no colour needed.
	EXPECT_TRUE(frame.Stage(FrameTextures{nullptr, full, detectGrey, trackGrey}, detect, track));
	ASSERT_TRUE(frame.Map());
	ASSERT_TRUE(frame.MakeGrey(grey));
	EXPECT_EQ(grey.Track().pixels[0], 77);
}

} // namespace
