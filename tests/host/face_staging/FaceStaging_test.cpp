// Staging of the frame's textures into CPU images, inside the live host.
#include <dirent.h>
#include <string>
#include <algorithm>
#include <fstream>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/image_transforms.h>
#include <gtest/gtest.h>
#include <obs.h>

#include "TestHost.h"
#include "TimeScale.h"
#include "face/Config.h"
#include "face/FaceDetector.h"
#include "plugin/ModuleState.h"
#include "utils/Errors.h"

using namespace Plugin;
using Kind = FaceDetector::TextureKind;

namespace {

const char *const kModel = MORVANE_BUILD_DATA_DIR "/shape_predictor_68_face_landmarks.dat";

uint8_t Pattern(uint32_t x, uint32_t y, uint32_t channel)
{
	return static_cast<uint8_t>(x * 7 + y * 13 + channel * 61);
}

// A texture filled with Pattern, made and destroyed inside the graphics context.
class Texture {
public:
	Texture(uint32_t width, uint32_t height, gs_color_format format) : width(width), height(height)
	{
		const uint32_t bpp = gs_get_format_bpp(format) / 8;
		const size_t pitch = UploadPitch(width * bpp);
		std::vector<uint8_t> data(pitch * height);
		for (uint32_t y = 0; y < height; ++y)
			for (uint32_t x = 0; x < width; ++x)
				for (uint32_t c = 0; c < bpp; ++c)
					data[y * pitch + x * bpp + c] = Pattern(x, y, c);
		Create(format, data.data());
	}
	// The OpenGL back end uploads with the default unpack alignment: rows of 4-byte steps.
	static size_t UploadPitch(size_t rowBytes) { return (rowBytes + 3) & ~size_t(3); }
	Texture(uint32_t width, uint32_t height, gs_color_format format, const uint8_t *data)
		: width(width), height(height)
	{
		Create(format, data);
	}
	~Texture()
	{
		obs_enter_graphics();
		gs_texture_destroy(texture);
		obs_leave_graphics();
	}
	SizedTexture Sized() const { return {int32_t(width), int32_t(height), texture}; }

	uint32_t width, height;
	gs_texture_t *texture = nullptr;

private:
	void Create(gs_color_format format, const uint8_t *data)
	{
		obs_enter_graphics();
		texture = gs_texture_create(width, height, format, 1, &data, 0);
		obs_leave_graphics();
	}
};

// Every pixel of the staged image against the pattern; the first mismatch fails.
void ExpectPattern(const ImageWrapper &image, uint32_t width, uint32_t height, int32_t bpp)
{
	ASSERT_NE(image.pixels, nullptr);
	ASSERT_EQ(image.width, int32_t(width));
	ASSERT_EQ(image.height, int32_t(height));
	ASSERT_EQ(image.BytesPerPixel(), bpp);
	ASSERT_GE(image.RowBytes(), int32_t(width) * bpp);
	for (uint32_t y = 0; y < height; ++y)
		for (uint32_t x = 0; x < width; ++x)
			for (int32_t c = 0; c < bpp; ++c) {
				const uint8_t got = image.pixels[size_t(y) * image.RowBytes() + x * bpp + c];
				ASSERT_EQ(got, Pattern(x, y, c))
					<< "at " << x << "," << y << " channel " << c << " of " << width
					<< "x" << height;
			}
}

// Whether another thread can enter (and leave) the graphics context within a few seconds.
bool AnotherThreadCanEnterGraphics()
{
	auto entered = std::make_shared<std::promise<void>>();
	std::future<void> done = entered->get_future();
	std::thread([entered] {
		obs_enter_graphics();
		obs_leave_graphics();
		entered->set_value();
	}).detach();
	return done.wait_for(TestHost::Scaled(std::chrono::seconds(5))) == std::future_status::ready;
}

class FaceStaging : public ::testing::Test {
protected:
	static void SetUpTestSuite() { detector = new FaceDetector(kModel); }
	static void TearDownTestSuite()
	{
		delete detector;
		detector = nullptr;
	}
	void SetUp() override
	{
		detector->copiedKind = Kind::None;
		detector->capture = detector->detect = detector->track = SizedTexture();
	}
	static FaceDetector *detector;
};
FaceDetector *FaceStaging::detector = nullptr;

struct StageCase {
	uint32_t width;
	gs_color_format format;
	int32_t bpp;
	ImageType type;
};
const StageCase kStageCases[] = {
	{500, GS_R8, 1, ImageType::Gray},   {420, GS_R8, 1, ImageType::Gray},
	{501, GS_R8, 1, ImageType::Gray},   {500, GS_RGBA, 4, ImageType::RGBA},
	{420, GS_RGBA, 4, ImageType::RGBA}, {501, GS_RGBA, 4, ImageType::RGBA},
};

} // namespace

TEST_F(FaceStaging, TexturesAreStagedByCopyWithTheirRealRowPitch)
{
	for (const StageCase &c : kStageCases) {
		SCOPED_TRACE(std::to_string(c.width) + " bpp " + std::to_string(c.bpp));
		const uint32_t height = c.width * 9 / 16;
		Texture texture(c.width, height, c.format);
		detector->copiedKind = Kind::None;
		detector->detect = texture.Sized();
		detector->StageAndCopyTexture(Kind::Detect);
		EXPECT_EQ(detector->currentImage.type, c.type);
		EXPECT_EQ(detector->copiedKind, Kind::Detect);
		ExpectPattern(detector->currentImage, c.width, height, c.bpp);
		// Copied: readable after the graphics context has been left again.
		EXPECT_TRUE(AnotherThreadCanEnterGraphics());
	}
}

// The names of this process's threads.
std::vector<std::string> ThreadNames()
{
	std::vector<std::string> names;
	if (DIR *dir = opendir("/proc/self/task")) {
		while (const dirent *entry = readdir(dir)) {
			if (entry->d_name[0] == '.')
				continue;
			std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
			std::string name;
			std::getline(comm, name);
			names.push_back(name);
		}
		closedir(dir);
	}
	return names;
}

// A detector's copy pool starts its threads only with the first copy large enough to share
// out, and they carry the filter's name for a user looking at the host's threads.
TEST(FaceDetectorCopyPool, StartsWithTheFirstSharedCopyAndNamesItsThreads)
{
	const auto copyThreads = [] {
		const std::vector<std::string> names = ThreadNames();
		return std::count(names.begin(), names.end(), "morvane: copy");
	};
	FaceDetector detector(kModel);
	const long before = copyThreads();
	EXPECT_FALSE(detector.CopyPoolStarted());
	// A copy small enough for the caller starts nothing.
	Texture small(64, 36, GS_R8);
	detector.detect = small.Sized();
	detector.StageAndCopyTexture(Kind::Detect);
	ASSERT_EQ(detector.copiedKind, Kind::Detect);
	EXPECT_FALSE(detector.CopyPoolStarted());
	EXPECT_EQ(copyThreads(), before);

	Texture large(512, 288, GS_RGBA); // 576 KiB
	detector.copiedKind = Kind::None;
	detector.capture = large.Sized();
	detector.StageAndCopyTexture(Kind::Capture);
	ASSERT_EQ(detector.copiedKind, Kind::Capture);
	ExpectPattern(detector.currentImage, 512, 288, 4);
	EXPECT_TRUE(detector.CopyPoolStarted());
	if (std::thread::hardware_concurrency() >= 4) {
		EXPECT_GT(copyThreads(), before) << "the pool's workers run, by name";
	}
}

TEST_F(FaceStaging, TexturesAreStagedInPlaceWhileTheLeaseLives)
{
	for (const StageCase &c : kStageCases) {
		SCOPED_TRACE(std::to_string(c.width) + " bpp " + std::to_string(c.bpp));
		const uint32_t height = c.width * 9 / 16;
		Texture texture(c.width, height, c.format);
		detector->track = texture.Sized();
		{
			FaceDetector::StagedImage lease = detector->StageTexture(Kind::Track);
			EXPECT_TRUE(lease.HoldsGraphics());
			EXPECT_TRUE(lease.Mapped());
			EXPECT_EQ(detector->currentImage.type, c.type);
			ExpectPattern(detector->currentImage, c.width, height, c.bpp);
		}
		EXPECT_TRUE(AnotherThreadCanEnterGraphics());
	}
}

TEST_F(FaceStaging, ASizeOrFormatMismatchIsCaughtBeforeStaging)
{
	Texture grey(420, 236, GS_R8);
	Texture colour(420, 236, GS_RGBA);

	// The record says 500 wide, the texture is 420: nothing is staged.
	detector->detect = {500, 281, grey.texture};
	detector->StageAndCopyTexture(Kind::Detect);
	EXPECT_EQ(detector->currentImage.pixels, nullptr);
	EXPECT_EQ(detector->copiedKind, Kind::None);

	// Same size, other format: the stage surface is made anew instead of the host mapping
	// the grey pixels of the previous staging.
	detector->detect = grey.Sized();
	detector->StageAndCopyTexture(Kind::Detect);
	ExpectPattern(detector->currentImage, 420, 236, 1);
	detector->copiedKind = Kind::None;
	detector->detect = colour.Sized();
	detector->StageAndCopyTexture(Kind::Detect);
	EXPECT_EQ(detector->currentImage.type, ImageType::RGBA);
	ExpectPattern(detector->currentImage, 420, 236, 4);

	// A missing texture stages nothing either.
	detector->copiedKind = Kind::None;
	detector->detect = {420, 236, nullptr};
	detector->StageAndCopyTexture(Kind::Detect);
	EXPECT_EQ(detector->currentImage.pixels, nullptr);
}

TEST_F(FaceStaging, AFailedStagingInPlaceLeavesTheGraphicsContext)
{
	Texture grey(420, 236, GS_R8);
	detector->track = {501, 236, grey.texture};
	{
		FaceDetector::StagedImage lease = detector->StageTexture(Kind::Track);
		EXPECT_FALSE(lease.Mapped());
		EXPECT_EQ(detector->currentImage.pixels, nullptr);
	}
	EXPECT_TRUE(AnotherThreadCanEnterGraphics());

	// An exception while the pixels are read in place unmaps and leaves as well.
	detector->track = grey.Sized();
	try {
		FaceDetector::StagedImage lease = detector->StageTexture(Kind::Track);
		ASSERT_TRUE(lease.Mapped());
		throw std::runtime_error("reader failed");
	} catch (const std::runtime_error &) {
	}
	EXPECT_TRUE(AnotherThreadCanEnterGraphics());
}

namespace {

// The portrait as the filter would hand it over: RGBA at full size, grey copies.
struct PortraitTextures {
	PortraitTextures(uint32_t detectWidth, uint32_t trackWidth, gs_color_format colourFormat)
	{
		dlib::array2d<dlib::rgb_pixel> full;
		dlib::load_image(full, TestHost::TestFile("photos/astronaut.png"));
		dlib::array2d<dlib::rgb_pixel> picture(320, 512);
		for (long y = 0; y < 320; ++y)
			for (long x = 0; x < 512; ++x)
				picture[y][x] = full[y][x];
		dlib::array2d<dlib::rgb_alpha_pixel> rgba;
		dlib::assign_image(rgba, picture);
		capture = std::make_unique<Texture>(
			512, 320, colourFormat, static_cast<const uint8_t *>(dlib::image_data(rgba)));
		detect = Grey(picture, detectWidth);
		track = trackWidth == detectWidth ? nullptr : Grey(picture, trackWidth);
	}
	static std::unique_ptr<Texture> Grey(const dlib::array2d<dlib::rgb_pixel> &picture,
					     uint32_t width)
	{
		dlib::array2d<unsigned char> grey, scaled(picture.nr() * width / picture.nc(), width);
		dlib::assign_image(grey, picture);
		dlib::resize_image(grey, scaled, dlib::interpolate_bilinear());
		const size_t pitch = Texture::UploadPitch(width);
		std::vector<uint8_t> rows(pitch * scaled.nr());
		for (long y = 0; y < scaled.nr(); ++y)
			for (long x = 0; x < long(width); ++x)
				rows[y * pitch + x] = scaled[y][x];
		return std::make_unique<Texture>(width, uint32_t(scaled.nr()), GS_R8, rows.data());
	}
	SizedTexture Track() const { return track ? track->Sized() : detect->Sized(); }

	std::unique_ptr<Texture> capture, detect, track;
};

} // namespace

TEST(FaceDetectorOnTextures, FindsTheFaceAndCopiesASharedGreyTextureOnce)
{
	for (const bool shared : {true, false}) {
		SCOPED_TRACE(shared ? "detect and track are one texture" : "two grey textures");
		PortraitTextures textures(500, shared ? 500 : 420, GS_RGBA);
		FaceDetector detector(kModel);
		ASSERT_TRUE(detector.DetectFaces(textures.capture->Sized(), textures.detect->Sized(),
						 textures.Track()));
		EXPECT_EQ(detector.LastStep(), StepKind::Searched);
		ASSERT_EQ(detector.faceCount, 1);
		const FaceBounds b = detector.faces[0].Bounds();
		EXPECT_NEAR(b.left, 178, 9);
		EXPECT_NEAR(b.right, 268, 9);
		// By default the grey copies are copied and the colour frame is read in place.
		EXPECT_EQ(detector.CopiedStages(), shared ? 1u : 2u);
		EXPECT_EQ(detector.InPlaceStages(), 1u) << "one landmark fit";
		EXPECT_LT(detector.faces[0].landmarks[36].x, detector.faces[0].landmarks[45].x);
	}
	EXPECT_TRUE(AnotherThreadCanEnterGraphics());
}

TEST(FaceDetectorOnTextures, AnErrorWhileReadingInPlacePublishesNoFacesAndFreesTheContext)
{
	// A BGRA colour frame is no layout for the landmark fit: the step fails inside the
	// in-place staging of the colour texture.
	PortraitTextures textures(500, 420, GS_BGRA);
	FaceDetector detector(kModel);
	TestHost::Host::Get()->ClearLog();
	EXPECT_FALSE(detector.DetectFaces(textures.capture->Sized(), textures.detect->Sized(),
					  textures.Track()));
	EXPECT_EQ(detector.faceCount, 0);
	EXPECT_EQ(TestHost::Host::Get()->LogCount("Face detection step failed"), 1u);
	EXPECT_TRUE(AnotherThreadCanEnterGraphics());
}

TEST(FaceDetectorOnTextures, TheModelIsFoundAmongTheModuleDataFiles)
{
	Plugin::Module::SetPointer(TestHost::Host::Get()->Module());
	std::unique_ptr<FaceDetector> detector = FaceDetector::CreateWithModuleModel();
	EXPECT_NE(detector, nullptr);

	// Without a module the host finds no file: a file-not-found error, not a crash.
	Plugin::Module::SetPointer(nullptr);
	try {
		FaceDetector::CreateWithModuleModel();
		ADD_FAILURE() << "no error";
	} catch (const Plugin::file_not_found_error &e) {
		EXPECT_EQ(e.path, FaceDetector::LandmarkModelFile);
	}
	Plugin::Module::SetPointer(TestHost::Host::Get()->Module());
}
