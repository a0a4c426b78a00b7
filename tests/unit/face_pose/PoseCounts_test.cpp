// The pose solver's counts and the detector's reset on a head solved behind the camera, on
// poses where the count or the reset changes the result.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "face/FaceDetector.h"
#include "face/FaceModel.h"
#include "face/HeadPose.h"

using namespace Plugin;

namespace {

const char *const kModel = MORVANE_BUILD_DATA_DIR "/shape_predictor_68_face_landmarks.dat";
constexpr int kWidth = 1280, kHeight = 720;

struct Pose {
	cv::Vec3d rotation;
	cv::Vec3d translation;
};

const Pose kTurned{{0.2, -0.3, 0.1}, {3.0, -2.0, 45.0}};

// The face model seen with `pose`, rounded to whole pixels as the landmark fit gives them.
std::array<Point2i, 68> Project(const Pose &pose)
{
	std::vector<cv::Point3d> model;
	for (int i = 0; i < 68; ++i)
		model.push_back(FaceModel::GetPoint(i));
	std::vector<cv::Point2d> image;
	cv::projectPoints(model, pose.rotation, pose.translation, HeadPoseSolver::CameraMatrix(kWidth, kHeight),
			  cv::noArray(), image);
	std::array<Point2i, 68> landmarks{};
	for (int i = 0; i < 68; ++i)
		landmarks[i] = {int32_t(std::lround(image[i].x)), int32_t(std::lround(image[i].y))};
	return landmarks;
}

struct Solved {
	cv::Vec3d rotation;
	cv::Vec3d translation;
};

Solved Solve(int method, int iterations, const std::array<Point2i, 68> &landmarks, const Pose &guess)
{
	HeadPoseSolver solver;
	cv::Mat r = (cv::Mat_<double>(3, 1) << guess.rotation[0], guess.rotation[1], guess.rotation[2]);
	cv::Mat t = (cv::Mat_<double>(3, 1) << guess.translation[0], guess.translation[1], guess.translation[2]);
	solver.Solve(method, iterations, landmarks, kWidth, kHeight, true, r, t);
	return {cv::Vec3d(r), cv::Vec3d(t)};
}

} // namespace

// From a guess turned far away, one iterative solve stops short of the head; the next ones
// start where it stopped and reach it.
TEST(PoseCounts, EachIterationStartsFromThePreviousAndGetsCloser)
{
	const auto landmarks = Project(kTurned);
	const Pose farGuess{{0.0, 2.8, 0.0}, {0.0, 0.0, 40.0}};
	const Solved once = Solve(0, 1, landmarks, farGuess);
	const Solved thrice = Solve(0, 3, landmarks, farGuess);
	EXPECT_GT(std::abs(once.translation[2] - 45.0), 10.0) << "one solve is expected to stop short here";
	EXPECT_NEAR(thrice.translation[2], 45.0, 1.0);
	EXPECT_NEAR(thrice.translation[0], 3.0, 0.5);
	EXPECT_NEAR(thrice.translation[1], -2.0, 0.5);
}

// RANSAC tries 25 × the iteration count + 75 samples: with three of the eight landmarks
// thrown off, the default 100 samples settle on a wrong pose, 275 (a count of 8) on the head.
TEST(PoseCounts, TheRansacSampleCountFollowsTheIterationCount)
{
	auto landmarks = Project(kTurned);
	const int thrownOff[3] = {30, 27, 36};
	for (int k = 0; k < 3; k++) {
		landmarks[thrownOff[k]].x += 60 + 17 * k;
		landmarks[thrownOff[k]].y -= 45 - 9 * k;
	}
	const Pose guess{{0.0, 0.0, 0.0}, {0.0, 0.0, 40.0}};
	const Solved few = Solve(HeadPoseSolver::RansacMethod, 1, landmarks, guess);
	const Solved many = Solve(HeadPoseSolver::RansacMethod, 8, landmarks, guess);
	EXPECT_GT(std::abs(few.translation[2] - 45.0), 10.0) << "100 samples are expected to miss here";
	EXPECT_NEAR(many.translation[2], 45.0, 1.0);
	EXPECT_NEAR(many.translation[0], 3.0, 0.5);
}

// A head solved behind the camera restarts the pose of every slot in use, those solved before
// it in the same step too; the slots after it are solved from the restarted pose.
TEST(PoseCounts, ANegativeDepthResetsThePosesOfEverySlotInUse)
{
	auto detector = std::make_unique<FaceDetector>(kModel);
	detector->currentImage = ImageWrapper{kWidth, kHeight, 0, ImageType::RGBA, nullptr};
	const Pose behind{{0.0, 0.0, 0.0}, {0.0, 0.0, -40.0}};
	const Pose poses[3] = {kTurned, behind, {{-0.1, 0.2, 0.0}, {-4.0, 1.0, 50.0}}};
	detector->faceCount = 3;
	for (int i = 0; i < 3; i++) {
		FaceDetector::Face &face = detector->faces[i];
		face.landmarks = Project(poses[i]);
		face.usePreviousPose = true;
		// Each slot starts from its own pose: the middle one stays behind the camera.
		for (int j = 0; j < 3; j++) {
			face.rotationVector.at<double>(j) = poses[i].rotation[j];
			face.translationVector.at<double>(j) = poses[i].translation[j];
		}
	}
	// A slot beyond the count is not in use and keeps its pose.
	detector->faces[3].translationVector.at<double>(2) = 77.0;

	detector->EstimatePoses();

	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE("slot " + std::to_string(i));
		const FaceDetector::Face &face = detector->faces[i];
		EXPECT_EQ(cv::norm(face.rotationVector), 0.0);
		EXPECT_EQ(face.translationVector.at<double>(0), 0.0);
		EXPECT_EQ(face.translationVector.at<double>(1), 0.0);
		EXPECT_EQ(face.translationVector.at<double>(2), 40.0);
		EXPECT_TRUE(face.usePreviousPose);
	}
	const FaceDetector::Face &last = detector->faces[2];
	EXPECT_NEAR(last.translationVector.at<double>(2), 50.0, 1.0);
	EXPECT_NEAR(last.translationVector.at<double>(0), -4.0, 0.5);
	EXPECT_EQ(detector->faces[3].translationVector.at<double>(2), 77.0);
}

// The detector solves with the registry's method and count ("solvePNPmethod" 0 and
// "solvePNPiterations" 1 by default): from the far guess, exactly one iterative solve.
TEST(PoseCounts, TheDetectorSolvesWithTheRegistrysMethodAndCount)
{
	auto detector = std::make_unique<FaceDetector>(kModel);
	detector->currentImage = ImageWrapper{kWidth, kHeight, 0, ImageType::RGBA, nullptr};
	const auto landmarks = Project(kTurned);
	const Pose farGuess{{0.0, 2.8, 0.0}, {0.0, 0.0, 40.0}};
	detector->faceCount = 1;
	FaceDetector::Face &face = detector->faces[0];
	face.landmarks = landmarks;
	face.usePreviousPose = true;
	for (int j = 0; j < 3; j++) {
		face.rotationVector.at<double>(j) = farGuess.rotation[j];
		face.translationVector.at<double>(j) = farGuess.translation[j];
	}
	detector->EstimatePoses();

	const Solved once = Solve(0, 1, landmarks, farGuess);
	for (int j = 0; j < 3; j++) {
		EXPECT_EQ(face.translationVector.at<double>(j), once.translation[j]) << j;
		EXPECT_EQ(face.rotationVector.at<double>(j), once.rotation[j]) << j;
	}
}
