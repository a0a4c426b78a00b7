// The detector's stages on real photographs, fed from memory (no graphics): search,
// trackers, landmarks and poses.
#include <cmath>
#include <memory>
#include <string>

#include <dlib/image_io.h>
#include <dlib/image_transforms.h>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "Pictures.h"
#include "TestHost.h"
#include "face/Config.h"
#include "face/FaceDetector.h"

using namespace Plugin;

namespace {

using namespace Pictures;

// The face in astronaut.png, reviewed by eye: brow to chin, cheek to cheek.
const FaceBounds kAstronautFace{178, 82, 268, 172};

// The arguments are width then height, but the picture is built rows first, so they swap here.
Picture Canvas(long width, long height)
{
	Picture out(height, width);
	dlib::assign_all_pixels(out, dlib::rgb_pixel(128, 128, 128));
	return out;
}

// Nothing is clipped: the caller must choose left and top so that the whole picture lies inside
// the canvas.
void Paste(Picture &canvas, const Picture &picture, long left, long top)
{
	for (long y = 0; y < picture.nr(); ++y)
		for (long x = 0; x < picture.nc(); ++x)
			canvas[top + y][left + x] = picture[y][x];
}

// A frame as the filter hands it over: the colour picture (RGBA) and two grey copies
// scaled to the detection and tracking widths.
struct Frame {
	dlib::array2d<dlib::rgb_alpha_pixel> colour;
	dlib::array2d<unsigned char> detect;
	dlib::array2d<unsigned char> track;

	// The wrapper borrows the pixels and copies none, so the Frame must outlive every view made
	// from it. The row stride is passed separately from the width.
	static ImageWrapper View(const dlib::array2d<unsigned char> &grey)
	{
		return {int32_t(grey.nc()), int32_t(grey.nr()), int32_t(dlib::width_step(grey)),
			ImageType::Gray, static_cast<const uint8_t *>(dlib::image_data(grey))};
	}
	ImageWrapper Colour() const
	{
		return {int32_t(colour.nc()), int32_t(colour.nr()), int32_t(dlib::width_step(colour)),
			ImageType::RGBA, static_cast<const uint8_t *>(dlib::image_data(colour))};
	}
	ImageWrapper Detect() const { return View(detect); }
	ImageWrapper Track() const { return View(track); }
};

std::unique_ptr<Frame> MakeFrame(const Picture &picture, long detectWidth = 500,
				 long trackWidth = 420)
{
	auto frame = std::make_unique<Frame>();
	dlib::assign_image(frame->colour, picture);
	dlib::array2d<unsigned char> grey;
	dlib::assign_image(grey, picture);
	auto scaled = [&](long width, dlib::array2d<unsigned char> &out) {
		// Multiplying before dividing keeps the aspect ratio in integer arithmetic: 720 × 500 /
		// 1280 gives 281, whereas 720 / 1280 taken first would give 0.
		const long height = picture.nr() * width / picture.nc();
		// The output must have its size before the resize, which scales to fill whatever size it
		// finds.
		out.set_size(height, width);
		dlib::resize_image(grey, out, dlib::interpolate_bilinear());
	};
	scaled(detectWidth, frame->detect);
	scaled(trackWidth, frame->track);
	return frame;
}

// The result tells whether the step ran without failure, not whether a face was found: a search
// that finds nothing still returns true with faceCount 0.
bool Step(FaceDetector &detector, const Frame &frame)
{
	return detector.DetectFaces(frame.Colour(), frame.Detect(), frame.Track());
}

// Yaw (turn about the vertical image axis) of a solved pose, radians.
double Yaw(const FaceDetector::Face &face)
{
	cv::Matx33d r;
	cv::Rodrigues(face.rotationVector, r);
	// For a pure turn of 0.1 about the vertical axis, r(2, 0) is -sin(0.1) and the result is 0.1.
	// The sign gives the direction of the turn, which the mirror test depends on.
	return std::asin(-r(2, 0));
}

double Depth(const FaceDetector::Face &face)
{
	return face.translationVector.at<double>(2);
}

void ExpectNearBox(const FaceBounds &got, const FaceBounds &want, double fraction)
{
	// One tolerance, scaled from the wanted width, serves all four edges: a face 90 pixels wide
	// with fraction 0.10 may be off by 9 pixels on each.
	const double tolerance = fraction * (want.right - want.left);
	EXPECT_NEAR(got.left, want.left, tolerance);
	EXPECT_NEAR(got.top, want.top, tolerance);
	EXPECT_NEAR(got.right, want.right, tolerance);
	EXPECT_NEAR(got.bottom, want.bottom, tolerance);
}

class FacePhotos : public ::testing::Test {
protected:
	// Every test gets a new detector, so no tracks or pending skipped frames carry over from the
	// one before.
	void SetUp() override { detector = std::make_unique<FaceDetector>(kModel); }
	std::unique_ptr<FaceDetector> detector;
};

} // namespace

TEST_F(FacePhotos, TheFrontalFaceIsFoundWhereItIs)
{
	const auto frame = MakeFrame(Portrait());
	ASSERT_TRUE(Step(*detector, *frame));
	EXPECT_EQ(detector->LastStep(), StepKind::Searched);
	ASSERT_EQ(detector->faceCount, 1);
	ExpectNearBox(detector->faces[0].Bounds(), kAstronautFace, 0.10);
}

TEST_F(FacePhotos, TheFaceIsFoundAtOtherScalesInColourFramePixels)
{
	// 2× in a 1280 × 720 frame, searched on the default 500-pixel grey copy.
	const Picture scaled = Scaled(Portrait(), 2.0);
	Picture canvas = Canvas(1280, 720);
	Paste(canvas, scaled, 100, 40);
	const auto frame = MakeFrame(canvas);
	ASSERT_TRUE(Step(*detector, *frame));
	ASSERT_EQ(detector->faceCount, 1);
	// The wanted left and right edges are 100 + 2 × 178 = 456 and 100 + 2 × 268 = 636. On the grey
	// copy that face is only about 70 pixels wide, so a box left in detection pixels would miss by
	// far.
	const FaceBounds want{100 + 2 * kAstronautFace.left, 40 + 2 * kAstronautFace.top,
			      100 + 2 * kAstronautFace.right, 40 + 2 * kAstronautFace.bottom};
	ExpectNearBox(detector->faces[0].Bounds(), want, 0.10);
}

TEST_F(FacePhotos, AFaceOutsideTheDetectionWindowIsNotFound)
{
	// The same face near the left edge, outside the centred 60 % of the width.
	const Picture face = Crop(Load("astronaut.png"), 140, 40, 170, 180);
	Picture canvas = Canvas(1000, 400);
	// Within the crop the face spans x = 38 to 128, while the window of this canvas covers 200 to
	// 800. Pasted at 415 it spans 453 to 543 instead.
	Paste(canvas, face, 0, 110);
	const auto outside = MakeFrame(canvas, 1000, 1000);
	ASSERT_TRUE(Step(*detector, *outside));
	EXPECT_EQ(detector->LastStep(), StepKind::Searched);
	EXPECT_EQ(detector->faceCount, 0);

	// Moved into the window, the same crop is found.
	Picture centred = Canvas(1000, 400);
	Paste(centred, face, 415, 110);
	const auto inside = MakeFrame(centred, 1000, 1000);
	// A new detector is used because the first one, having found nothing, would skip the coming
	// frames instead of searching.
	FaceDetector fresh(kModel);
	ASSERT_TRUE(Step(fresh, *inside));
	EXPECT_EQ(fresh.faceCount, 1);
}

TEST_F(FacePhotos, TwoFacesSideBySideAreBothFound)
{
	const Picture face = Crop(Load("astronaut.png"), 140, 40, 170, 180);
	Picture canvas = Canvas(700, 300);
	Paste(canvas, face, 180, 60);
	Paste(canvas, face, 350, 60);
	const auto frame = MakeFrame(canvas, 700, 700);
	ASSERT_TRUE(Step(*detector, *frame));
	ASSERT_EQ(detector->faceCount, 2);
	const FaceBounds a = detector->faces[0].Bounds(), b = detector->faces[1].Bounds();
	// The faces may be reported in either order, so they are sorted by left edge before comparing.
	// The expected spans are 218 to 308 and, 170 pixels further on, 388 to 478.
	const FaceBounds &left = a.left < b.left ? a : b;
	const FaceBounds &right = a.left < b.left ? b : a;
	const FaceBounds want{180 + kAstronautFace.left - 140, 60 + kAstronautFace.top - 40,
			      180 + kAstronautFace.right - 140, 60 + kAstronautFace.bottom - 40};
	ExpectNearBox(left, want, 0.10);
	ExpectNearBox(right, {want.left + 170, want.top, want.right + 170, want.bottom}, 0.10);
}

TEST_F(FacePhotos, PicturesWithoutAHumanFaceGiveNone)
{
	for (const char *name : {"chelsea.png", "coffee.png"}) {
		FaceDetector fresh(kModel);
		const auto frame = MakeFrame(Load(name));
		ASSERT_TRUE(Step(fresh, *frame)) << name;
		EXPECT_EQ(fresh.LastStep(), StepKind::Searched) << name;
		EXPECT_EQ(fresh.faceCount, 0) << name;
		// With nothing found the next five frames are skipped.
		ASSERT_TRUE(Step(fresh, *frame));
		EXPECT_EQ(fresh.LastStep(), StepKind::Skipped) << name;
	}
}

TEST_F(FacePhotos, TheTrackerFollowsAShiftingFace)
{
	const Picture portrait = Portrait();
	const int shiftPerFrame = 4;
	FaceBounds first;
	int tracked = 0;
	for (int i = 0; i < 8; ++i) {
		Picture canvas = Canvas(640, 360);
		Paste(canvas, portrait, 40 + shiftPerFrame * i, 20);
		const auto frame = MakeFrame(canvas);
		ASSERT_TRUE(Step(*detector, *frame)) << "frame " << i;
		ASSERT_EQ(detector->faceCount, 1) << "frame " << i;
		if (i == 0) {
			ASSERT_EQ(detector->LastStep(), StepKind::Searched);
			first = detector->faces[0].Bounds();
			continue;
		}
		// Steps of other kinds need not refresh the box, so only tracking steps are measured
		// against the shifted position.
		if (detector->LastStep() != StepKind::Tracked)
			continue;
		++tracked;
		// The box follows the picture, without a new search.
		const FaceBounds want{first.left + shiftPerFrame * i, first.top,
				      first.right + shiftPerFrame * i, first.bottom};
		// For a face about 90 pixels wide the tolerance is about 7 pixels. The 4-pixel shift at i
		// = 1 would pass even with a stale box; the shifts of 16 and 28 at i = 4 and 7 would not.
		ExpectNearBox(detector->faces[0].Bounds(), want, 0.08);
	}
	EXPECT_EQ(tracked, 3) << "tracking steps on frames 2, 5 and 8";
}

TEST_F(FacePhotos, LandmarksComeInTheModelsOrder)
{
	const auto frame = MakeFrame(Portrait());
	ASSERT_TRUE(Step(*detector, *frame));
	ASSERT_EQ(detector->faceCount, 1);
	const auto &l = detector->faces[0].landmarks;
	// Eye corners from the image's left to its right: 36, 39 | 42, 45.
	EXPECT_LT(l[36].x, l[39].x);
	EXPECT_LT(l[39].x, l[42].x);
	EXPECT_LT(l[42].x, l[45].x);
	// Nose tip below the eyes, chin below the nose tip, all inside the face.
	for (int eye : {36, 39, 42, 45})
		EXPECT_GT(l[30].y, l[eye].y);
	EXPECT_GT(l[8].y, l[30].y);
	const FaceBounds b = detector->faces[0].Bounds();
	EXPECT_GT(l[30].x, b.left);
	EXPECT_LT(l[30].x, b.right);
	EXPECT_NEAR(l[30].x, (b.left + b.right) / 2, 0.2 * (b.right - b.left));
}

TEST_F(FacePhotos, PosesOfFrontalMirroredAndSmallerFaces)
{
	Picture large = Canvas(1280, 720);
	// The pasted portrait is centred in the frame, so mirroring the whole canvas reverses the
	// face's turn while the picture stays centred.
	Paste(large, Scaled(Portrait(), 2.0), 128, 40);
	Picture small = Canvas(1280, 720);
	Paste(small, Portrait(), 128 + 256, 40 + 160); // half size, same centre

	struct Solved {
		double yaw, depth, angle;
	};
	auto solve = [](const Picture &picture) {
		// A detector per picture makes each call a first search, with no track from the previous
		// pose.
		FaceDetector d(kModel);
		const auto frame = MakeFrame(picture, 1280, 1280);
		EXPECT_TRUE(Step(d, *frame));
		EXPECT_EQ(d.faceCount, 1);
		// A fatal assertion cannot be used in a lambda that returns a value. NAN makes the later
		// comparisons fail, and faces[0] is not read as a solved pose when there is none.
		if (d.faceCount != 1)
			return Solved{NAN, NAN, NAN};
		return Solved{Yaw(d.faces[0]), Depth(d.faces[0]), cv::norm(d.faces[0].rotationVector)};
	};

	const Solved frontal = solve(large);
	EXPECT_GT(frontal.depth, 0.0);
	// The length of a rotation vector is the angle turned, in radians; 0.5 is about 28.6°.
	EXPECT_LT(frontal.angle, 0.5) << "a frontal face is turned by less than about 30°";

	const Solved mirrored = solve(Mirrored(large));
	EXPECT_GT(mirrored.depth, 0.0);
	// The sign comparison below means something only if the yaw is clearly away from zero, so the
	// test stops here otherwise.
	ASSERT_GT(std::abs(frontal.yaw), 0.03) << "the portrait is turned a little";
	EXPECT_LT(frontal.yaw * mirrored.yaw, 0.0) << frontal.yaw << " vs " << mirrored.yaw;
	EXPECT_NEAR(mirrored.yaw, -frontal.yaw, 0.1);

	const Solved half = solve(small);
	// Apparent size falls in proportion to distance, so a face half as large should be solved at
	// twice the depth; ratios from 1.7 to 2.3 pass.
	EXPECT_NEAR(half.depth / frontal.depth, 2.0, 0.3);
}

TEST_F(FacePhotos, ALandmarkFailurePublishesNoFaces)
{
	const auto frame = MakeFrame(Portrait());
	ImageWrapper bgra = frame->Colour();
	// Only the copied wrapper's label changes; the frame's pixels and its grey copies stay valid,
	// so the search can still find a face before the landmark stage refuses the layout.
	bgra.type = ImageType::BGRA; // a layout the landmark regressor does not take
	EXPECT_FALSE(detector->DetectFaces(bgra, frame->Detect(), frame->Track()));
	EXPECT_EQ(detector->faceCount, 0);
	EXPECT_EQ(detector->FailedSteps(), 1u);

	// The detector carries on with the next good frame.
	FaceDetector fresh(kModel);
	ASSERT_TRUE(Step(fresh, *frame));
	EXPECT_EQ(fresh.faceCount, 1);
}

TEST_F(FacePhotos, AnEmptyTrackingImageLosesTheTrackInsteadOfFailing)
{
	const auto frame = MakeFrame(Portrait());
	ASSERT_TRUE(Step(*detector, *frame));
	ASSERT_EQ(detector->faceCount, 1);
	// A tracking image whose staging failed: an empty view (size kept, so no reset).
	ImageWrapper empty = frame->Track();
	empty.pixels = nullptr;
	EXPECT_TRUE(detector->DetectFaces(frame->Colour(), frame->Detect(), empty));
	EXPECT_EQ(detector->LastStep(), StepKind::TrackLost);
	EXPECT_EQ(detector->faceCount, 0);
}

TEST(FaceDetectorModel, AMissingModelFileFailsConstruction)
{
	EXPECT_THROW(FaceDetector("/nonexistent/shape_predictor.dat"), dlib::serialization_error);
	EXPECT_THROW(FaceDetector(nullptr), dlib::serialization_error);
}

TEST_F(FacePhotos, AtMostSixteenFacesAreKept)
{
	// Eighteen copies of the face in a grid inside the detection window.
	const Picture face = Crop(Load("astronaut.png"), 140, 40, 170, 180);
	Picture canvas = Canvas(1720, 700);
	// The grid starts at x = 350 and ends at 1370, just inside the central 60 % of the width, 344
	// to 1376. A wider grid or a narrower canvas would push the outer columns out and could leave
	// too few faces to reach the cap.
	const long left = (1720 - 6 * 170) / 2, top = (700 - 3 * 180) / 2;
	for (int row = 0; row < 3; ++row)
		for (int col = 0; col < 6; ++col)
			Paste(canvas, face, left + col * 170, top + row * 180);
	const auto frame = MakeFrame(canvas, 1720, 1720);
	ASSERT_TRUE(Step(*detector, *frame));
	EXPECT_EQ(detector->faceCount, FaceDetector::MaxFaces);
	for (int i = 0; i < detector->faceCount; ++i) {
		const FaceBounds b = detector->faces[i].Bounds();
		EXPECT_GE(b.left, left - 20);
		EXPECT_LE(b.bottom, top + 3 * 180 + 20);
	}
}

TEST_F(FacePhotos, AnEmptySearchKeepsKnownFacesOnlyWhileTrackingIsOn)
{
	const auto withFace = MakeFrame(Portrait());
	ASSERT_TRUE(Step(*detector, *withFace));
	ASSERT_EQ(detector->faceCount, 1);
	const FaceBounds known = detector->faces[0].Bounds();

	// The same frame size without the face: the search finds nothing.
	const auto empty = MakeFrame(Crop(Load("coffee.png"), 0, 0, 512, 320));
	const ImageWrapper colour = empty->Colour(), detect = empty->Detect(),
			   track = empty->Track();
	detector->UseImages(&colour, &detect, &track);
	// Running the search directly bypasses the frame schedule, in which a second DetectFaces call
	// would track the known face instead of searching.
	detector->RunFaceDetection();
	EXPECT_EQ(detector->faceCount, 1);
	EXPECT_EQ(detector->faces[0].Bounds(), known);

	// The switch is put back right after the run because the configuration instance is shared
	// beyond this detector.
	Config::Instance().SetBool("trackingEnable", false);
	detector->RunFaceDetection();
	Config::Instance().SetBool("trackingEnable", true);
	EXPECT_EQ(detector->faceCount, 0);
	// The wrappers were handed over by address and the detector outlives these locals, so it is
	// given null before they go out of scope.
	detector->UseImages(nullptr, nullptr, nullptr);
}

TEST_F(FacePhotos, LandmarksAndPosesFollowTheirSwitches)
{
	const auto frame = MakeFrame(Portrait());
	Config &config = Config::Instance();

	config.SetBool("posesEnable", false);
	ASSERT_TRUE(Step(*detector, *frame));
	config.SetBool("posesEnable", true);
	ASSERT_EQ(detector->faceCount, 1);
	EXPECT_NE(detector->faces[0].landmarks[30], (Point2i{0, 0}));
	// A depth of 40 is what a face holds when no pose has been solved; the landmarks above are
	// still filled in, as they do not depend on the pose switch.
	EXPECT_EQ(detector->faces[0].translationVector.at<double>(2), 40.0) << "pose not solved";

	FaceDetector fresh(kModel);
	config.SetBool("landmarksEnable", false);
	ASSERT_TRUE(Step(fresh, *frame));
	config.SetBool("landmarksEnable", true);
	ASSERT_EQ(fresh.faceCount, 1);
	EXPECT_EQ(fresh.faces[0].landmarks[30], (Point2i{0, 0}));
	// Poses are switched on here, yet the depth keeps its unsolved value: without landmarks there
	// is nothing to solve a pose from.
	EXPECT_EQ(fresh.faces[0].translationVector.at<double>(2), 40.0);
}
