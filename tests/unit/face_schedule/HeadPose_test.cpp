#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "face/FaceModel.h"
#include "face/HeadPose.h"

using Plugin::HeadPoseSolver;

namespace {

struct Pose {
	double rx, ry, rz; // rotation vector
	double tx, ty, tz;
};

// Landmarks of the face model seen with `pose` through the camera of a w × h frame, rounded
// to whole pixels as the landmark regressor gives them.
std::array<Plugin::Point2i, 68> Project(const Pose &pose, int w, int h)
{
	std::vector<cv::Point3d> model;
	for (int i = 0; i < 68; ++i)
		model.push_back(Plugin::FaceModel::GetPoint(i));
	std::vector<cv::Point2d> image;
	cv::Matx33d camera = HeadPoseSolver::CameraMatrix(w, h);
	cv::projectPoints(model, cv::Vec3d(pose.rx, pose.ry, pose.rz),
			  cv::Vec3d(pose.tx, pose.ty, pose.tz), camera, cv::noArray(), image);
	std::array<Plugin::Point2i, 68> landmarks{};
	for (int i = 0; i < 68; ++i)
		landmarks[i] = {static_cast<int32_t>(std::lround(image[i].x)),
				static_cast<int32_t>(std::lround(image[i].y))};
	return landmarks;
}

double AngleBetween(const cv::Vec3d &a, const cv::Vec3d &b)
{
	cv::Matx33d ra, rb;
	cv::Rodrigues(a, ra);
	cv::Rodrigues(b, rb);
	cv::Vec3d d;
	cv::Rodrigues(ra.t() * rb, d);
	return cv::norm(d);
}

} // namespace

TEST(HeadPose, CameraFollowsTheFrameWidth)
{
	const cv::Matx33d c = HeadPoseSolver::CameraMatrix(1280, 720);
	EXPECT_EQ(c, cv::Matx33d(960, 0, 640, 0, 960, 360, 0, 0, 1));
	const cv::Matx33d odd = HeadPoseSolver::CameraMatrix(501, 281);
	EXPECT_EQ(odd(0, 2), 250.0);
	EXPECT_EQ(odd(1, 2), 140.0);
	EXPECT_EQ(odd(1, 1), 375.75);
}

TEST(HeadPose, LandmarkLists)
{
	EXPECT_EQ(HeadPoseSolver::LandmarkList(2), (std::vector<int32_t>{30, 27, 39, 42}));
	EXPECT_EQ(HeadPoseSolver::LandmarkList(0),
		  (std::vector<int32_t>{30, 27, 39, 42, 28, 29, 36, 45}));
}

// Every method recovers poses that were projected through the same camera.
TEST(HeadPose, ProjectedPosesAreRecoveredByEveryMethod)
{
	const Pose poses[] = {
		{0.0, 0.0, 0.0, 0.0, 0.0, 40.0},
		{0.0, 0.35, 0.0, 3.0, -2.0, 35.0},
		{-0.2, 0.1, 0.15, -6.0, 4.0, 60.0},
		{0.25, -0.3, -0.1, 8.0, 1.0, 28.0},
	};
	struct Method {
		int id;
		double angle; // radians
		double depth; // fraction of the depth
	} methods[] = {
		{0, 0.05, 0.02}, // iterative
		{1, 0.08, 0.03}, // EPnP
		{3, 0.08, 0.03}, // DLS (EPnP in this OpenCV)
		{4, 0.08, 0.03}, // UPnP (EPnP in this OpenCV)
		{5, 0.05, 0.02}, // RANSAC around the iterative solve
	};
	HeadPoseSolver solver;
	for (const Method &m : methods) {
		for (const Pose &p : poses) {
			const auto landmarks = Project(p, 1280, 720);
			cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
			cv::Mat tvec = (cv::Mat_<double>(3, 1) << 0, 0, 40.0);
			solver.Solve(m.id, 1, landmarks, 1280, 720, true, rvec, tvec);
			const cv::Vec3d r(rvec.at<double>(0), rvec.at<double>(1), rvec.at<double>(2));
			const cv::Vec3d t(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2));
			SCOPED_TRACE("method " + std::to_string(m.id) + " depth " +
				     std::to_string(p.tz));
			EXPECT_LT(AngleBetween(r, cv::Vec3d(p.rx, p.ry, p.rz)), m.angle);
			EXPECT_NEAR(t[2], p.tz, m.depth * p.tz);
			EXPECT_NEAR(t[0], p.tx, m.depth * p.tz);
			EXPECT_NEAR(t[1], p.ty, m.depth * p.tz);
		}
	}
}

// P3P reads only the nose tip, the bridge top and the inner eye corners. OpenCV's P3P is
// poorly conditioned on these four nearly coplanar points away from a frontal pose (even on
// exact projections), so only the frontal pose is held to a recovery bound here.
TEST(HeadPose, P3PReadsOnlyItsFourLandmarks)
{
	const Pose frontal{0.0, 0.0, 0.0, 0.0, 0.0, 40.0};
	auto landmarks = Project(frontal, 1280, 720);
	HeadPoseSolver solver;
	auto solve = [&](int method, const std::array<Plugin::Point2i, 68> &points) {
		cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
		cv::Mat tvec = (cv::Mat_<double>(3, 1) << 0, 0, 40.0);
		solver.Solve(method, 1, points, 1280, 720, true, rvec, tvec);
		return std::make_pair(cv::Vec3d(rvec), cv::Vec3d(tvec));
	};
	const auto p3p = solve(2, landmarks);
	EXPECT_NEAR(p3p.second[2], 40.0, 1.0);
	EXPECT_LT(cv::norm(p3p.first), 0.05);

	// Moving the outer eye corners and the bridge middle changes nothing for P3P, and
	// changes the eight-point solve.
	auto moved = landmarks;
	for (int i : {28, 29, 36, 45})
		moved[i].x += 25;
	const auto p3pMoved = solve(2, moved);
	EXPECT_EQ(p3pMoved.first, p3p.first);
	EXPECT_EQ(p3pMoved.second, p3p.second);
	EXPECT_GT(cv::norm(solve(0, moved).first - solve(0, landmarks).first), 0.01);
}

TEST(HeadPose, RepeatedIterativeSolvesStartFromThePreviousResult)
{
	const Pose p{0.1, -0.2, 0.05, 2.0, 1.0, 45.0};
	const auto landmarks = Project(p, 1920, 1080);
	HeadPoseSolver solver;
	cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
	cv::Mat tvec = (cv::Mat_<double>(3, 1) << 0, 0, 40.0);
	solver.Solve(0, 3, landmarks, 1920, 1080, true, rvec, tvec);
	EXPECT_NEAR(tvec.at<double>(2), 45.0, 1.0);
	const double *before = tvec.ptr<double>();
	solver.Solve(0, 1, landmarks, 1920, 1080, true, rvec, tvec);
	EXPECT_EQ(before, tvec.ptr<double>()) << "the vectors are written in place";

	// No solve at all when the iteration count is not positive.
	cv::Mat r0 = cv::Mat::zeros(3, 1, CV_64F);
	cv::Mat t0 = (cv::Mat_<double>(3, 1) << 0, 0, 40.0);
	solver.Solve(0, 0, landmarks, 1920, 1080, true, r0, t0);
	EXPECT_EQ(t0.at<double>(2), 40.0);
}
