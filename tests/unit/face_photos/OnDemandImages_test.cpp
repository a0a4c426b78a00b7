// The detector's step on images made as it reads them: the same faces and landmarks as on
// whole images, and only the images (and parts of the colour frame) each step reads.
#include <dirent.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/image_transforms.h>
#include <gtest/gtest.h>

#include "Pictures.h"
#include "TestHost.h"
#include "face/FaceDetector.h"
#include "plugin/GreyImages.h"

using namespace Plugin;

namespace {

using namespace Pictures;

// The portrait (scaled by `scale`) on a grey canvas, its top left corner at (x, y) (it may
// reach past the canvas's edges), as RGBA.
struct Scene {
	int32_t width, height;
	std::vector<uint8_t> rgba;
	ImageWrapper Colour() const { return ImageWrapper(width, height, width * 4, ImageType::RGBA, rgba.data()); }
};

Scene MakeScene(const Picture &portrait, int32_t width, int32_t height, double scale, long x, long y)
{
	Picture scaled(std::lround(portrait.nr() * scale), std::lround(portrait.nc() * scale));
	dlib::resize_image(portrait, scaled, dlib::interpolate_bilinear());
	Scene scene{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4, 0)};
	for (int32_t r = 0; r < height; ++r)
		for (int32_t c = 0; c < width; ++c) {
			uint8_t *p = &scene.rgba[(size_t(r) * width + c) * 4];
			const long sy = r - y, sx = c - x;
			const bool in = sy >= 0 && sx >= 0 && sy < scaled.nr() && sx < scaled.nc();
			const dlib::rgb_pixel q = in ? scaled[sy][sx] : dlib::rgb_pixel(128, 128, 128);
			p[0] = q.red;
			p[1] = q.green;
			p[2] = q.blue;
			p[3] = 255;
		}
	return scene;
}

GreySize DetectSize(const Scene &s)
{
	return GreySizeFor(s.width, s.height, 500);
}
GreySize TrackSize(const Scene &s)
{
	return GreySizeFor(s.width, s.height, 420);
}

// Records what a step asked of the images it was given.
class Recorder final : public StepImages {
public:
	explicit Recorder(GreyImages &images) : m_images(images) {}
	const ImageWrapper &Capture() const override { return m_images.Capture(); }
	const ImageWrapper &Detect() const override { return m_images.Detect(); }
	const ImageWrapper &Track() const override { return m_images.Track(); }
	void MakeDetect() override
	{
		++detects;
		m_images.MakeDetect();
	}
	void MakeTrack() override
	{
		++tracks;
		m_images.MakeTrack();
	}
	void MakeCapture(const CropWindow &region) override
	{
		regions.push_back(region);
		m_images.MakeCapture(region);
	}
	void Reset()
	{
		detects = tracks = 0;
		regions.clear();
	}
	int detects = 0, tracks = 0;
	std::vector<CropWindow> regions;

private:
	GreyImages &m_images;
};

// A fit on the intensity made round each face gives, bit for bit, the landmarks of the fit
// on the whole frame's, and the faces are the same: searched, tracked and refitted, on
// faces large and small, and on one cut by the frame's edges, over steps of a moving face.
TEST(OnDemandImages, TheSameFacesAndLandmarksAsOnWholeImages)
{
	const Picture portrait = Portrait();
	struct Case {
		const char *what;
		int32_t width, height;
		double scale;
		long x, y;
	};
	// The face is 90 pixels wide in the portrait.
	const Case cases[] = {{"720p", 1280, 720, 2.6, 0, 0},
			      {"small face", 1280, 720, 2.3, 40, 60},
			      {"large face", 1920, 1080, 4.5, 0, -100},
			      {"region past the top edge", 1280, 720, 2.6, 0, -180}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		FaceDetector whole(kModel), onDemand(kModel);
		GreyImages wholeImages, images;
		images.SetOnDemand(true);
		int fitted = 0;
		for (int step = 0; step < 8; ++step) {
			SCOPED_TRACE(testing::Message() << "step " << step);
			const Scene scene = MakeScene(portrait, c.width, c.height, c.scale, c.x + 5 * step, c.y + 2 * step);
			ASSERT_TRUE(wholeImages.Make(scene.Colour(), DetectSize(scene), TrackSize(scene)));
			ASSERT_TRUE(whole.DetectFaces(wholeImages.Capture(), wholeImages.Detect(), wholeImages.Track()));
			ASSERT_TRUE(images.Make(scene.Colour(), DetectSize(scene), TrackSize(scene)));
			ASSERT_TRUE(onDemand.DetectFaces(images));
			ASSERT_EQ(onDemand.LastStep(), whole.LastStep());
			ASSERT_EQ(onDemand.faceCount, whole.faceCount);
			for (int32_t i = 0; i < whole.faceCount; ++i) {
				EXPECT_EQ(onDemand.faces[i].bounds, whole.faces[i].bounds);
				EXPECT_EQ(onDemand.faces[i].landmarks, whole.faces[i].landmarks) << "face " << i;
				++fitted;
			}
		}
		EXPECT_GE(fitted, 8) << "a face on every step";
		EXPECT_EQ(onDemand.WholeFrameRefits(), 0u) << "every fit read inside its face's region";
	}
}

// Each step makes only what it reads: nothing on a skipped frame, the detection copy only to
// search, the tracking copy only to track (or to start a tracker on a face found), and the
// intensity only round each face, never the whole frame.
TEST(OnDemandImages, AStepMakesOnlyWhatItReads)
{
	const Scene face = MakeScene(Portrait(), 1280, 720, 2.6, 0, 0);
	const Scene none = MakeScene(Load("coffee.png"), 1280, 720, 1.0, 0, 0);
	FaceDetector detector(kModel);
	GreyImages images;
	images.SetOnDemand(true);
	Recorder recorder(images);
	int kinds[6] = {0, 0, 0, 0, 0, 0};
	for (int step = 0; step < 40; ++step) {
		SCOPED_TRACE(testing::Message() << "step " << step);
		// A face for 20 steps, then none.
		const Scene &scene = step < 20 ? face : none;
		ASSERT_TRUE(images.Make(scene.Colour(), DetectSize(scene), TrackSize(scene)));
		recorder.Reset();
		ASSERT_TRUE(detector.DetectFaces(recorder));
		const StepKind kind = detector.LastStep();
		++kinds[int(kind)];
		const bool searched = kind == StepKind::Searched;
		EXPECT_EQ(recorder.detects, searched ? 1 : 0);
		const bool tracked = kind == StepKind::Tracked || kind == StepKind::TrackLost;
		EXPECT_EQ(recorder.tracks, tracked || (searched && detector.faceCount > 0) ? 1 : 0);
		if (kind == StepKind::Skipped) {
			EXPECT_TRUE(recorder.regions.empty());
			EXPECT_EQ(images.Detect().pixels, nullptr);
			EXPECT_EQ(images.Track().pixels, nullptr);
			EXPECT_EQ(images.Capture().pixels, nullptr);
			continue;
		}
		ASSERT_EQ(int(recorder.regions.size()), detector.faceCount);
		for (int32_t i = 0; i < detector.faceCount; ++i) {
			EXPECT_EQ(recorder.regions[size_t(i)],
				  FaceDetector::LandmarkReadRegion(detector.faces[i].bounds, 1280, 720));
			EXPECT_LT(int64_t(recorder.regions[size_t(i)].width) * recorder.regions[size_t(i)].height,
				  int64_t(1280) * 720 / 4);
		}
	}
	EXPECT_GT(kinds[int(StepKind::Tracked)], 0);
	EXPECT_GT(kinds[int(StepKind::Refit)], 0);
	EXPECT_GT(kinds[int(StepKind::Searched)], 1);
	EXPECT_GT(kinds[int(StepKind::Skipped)], 0);
}

// The region holds the fit's every read: it covers the box and more than the reach of the
// model's offsets round it, and it stays inside the frame.
TEST(OnDemandImages, TheReadRegionSurroundsTheFaceAndStaysInTheFrame)
{
	const dlib::rectangle box(400, 200, 599, 399);
	const CropWindow r = FaceDetector::LandmarkReadRegion(box, 1280, 720);
	EXPECT_LE(r.x, 400 - 60);
	EXPECT_LE(r.y, 200 - 30);
	EXPECT_GE(r.x + r.width, 600 + 60);
	EXPECT_GE(r.y + r.height, 400 + 80);
	const CropWindow corner = FaceDetector::LandmarkReadRegion(dlib::rectangle(-50, -50, 100, 100), 1280, 720);
	EXPECT_EQ(corner.x, 0);
	EXPECT_EQ(corner.y, 0);
	const CropWindow outside = FaceDetector::LandmarkReadRegion(dlib::rectangle(2000, 900, 2100, 1000), 1280, 720);
	EXPECT_EQ(outside.width * outside.height, 0);

	// A shape that stays near the box passes; one landmark far off it does not.
	std::vector<dlib::point> parts(68, dlib::point(500, 300));
	EXPECT_TRUE(FaceDetector::FitReadInsideRegion(dlib::full_object_detection(box, parts), box));
	parts[7] = dlib::point(500, 700);
	EXPECT_FALSE(FaceDetector::FitReadInsideRegion(dlib::full_object_detection(box, parts), box));
}

int ThreadCount()
{
	int count = 0;
	if (DIR *dir = opendir("/proc/self/task")) {
		while (const dirent *entry = readdir(dir))
			count += entry->d_name[0] != '.';
		closedir(dir);
	}
	return count;
}

// A detector fed from memory hands its copy pool nothing, so it starts no threads for it.
TEST(OnDemandImages, ADetectorFedFromMemoryStartsNoCopyThreads)
{
	const Scene scene = MakeScene(Portrait(), 1280, 720, 2.6, 0, 0);
	const int before = ThreadCount();
	FaceDetector detector(kModel);
	GreyImages images;
	images.SetOnDemand(true);
	for (int step = 0; step < 3; ++step) {
		ASSERT_TRUE(images.Make(scene.Colour(), DetectSize(scene), TrackSize(scene)));
		ASSERT_TRUE(detector.DetectFaces(images));
	}
	EXPECT_EQ(detector.faceCount, 1);
	EXPECT_FALSE(detector.CopyPoolStarted());
	EXPECT_EQ(ThreadCount(), before);
}

} // namespace
