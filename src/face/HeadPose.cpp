#include "face/HeadPose.h"

#include <opencv2/calib3d.hpp>

#include "face/FaceModel.h"

namespace Plugin {

namespace {

// Nose tip, top of the nose bridge, inner eye corners; then the bridge between and the
// outer eye corners.
const std::vector<int32_t> kLandmarks8 = {30, 27, 39, 42, 28, 29, 36, 45};
const std::vector<int32_t> kLandmarks4 = {30, 27, 39, 42};

} // namespace

HeadPoseSolver::HeadPoseSolver()
	: m_objectPoints8(FaceModel::GetPoints(kLandmarks8)),
	  m_objectPoints4(FaceModel::GetPoints(kLandmarks4)),
	  m_distortion(cv::Mat::zeros(4, 1, CV_64F))
{
	m_imagePoints.reserve(kLandmarks8.size());
}

const std::vector<int32_t> &HeadPoseSolver::LandmarkList(int32_t method)
{
	return method == P3PMethod ? kLandmarks4 : kLandmarks8;
}

cv::Matx33d HeadPoseSolver::CameraMatrix(int32_t frameWidth, int32_t frameHeight)
{
	const double focal = 0.75 * frameWidth;
	return cv::Matx33d(focal, 0.0, frameWidth / 2, 0.0, focal, frameHeight / 2, 0.0, 0.0, 1.0);
}

void HeadPoseSolver::Solve(int32_t method, int32_t iterations,
			   const std::array<Point2i, 68> &landmarks, int32_t frameWidth,
			   int32_t frameHeight, bool useGuess, cv::Mat &rotationVector,
			   cv::Mat &translationVector)
{
	const std::vector<int32_t> &list = LandmarkList(method);
	const std::vector<cv::Point3d> &objectPoints =
		method == P3PMethod ? m_objectPoints4 : m_objectPoints8;

	m_imagePoints.clear();
	for (int32_t index : list)
		m_imagePoints.emplace_back(landmarks[index].x, landmarks[index].y);

	cv::Matx33d camera = CameraMatrix(frameWidth, frameHeight);
	const cv::Mat cameraMat(3, 3, CV_64F, camera.val); // a header over the stack values

	if (method == RansacMethod) {
		// Every argument given: OpenCV 4.6 has a second overload that takes UsacParams.
		cv::solvePnPRansac(objectPoints, m_imagePoints, cameraMat, m_distortion,
				   rotationVector, translationVector, useGuess,
				   25 * iterations + 75, 8.0f, 0.99, cv::noArray(),
				   cv::SOLVEPNP_ITERATIVE);
		return;
	}
	for (int32_t i = 0; i < iterations; ++i)
		cv::solvePnP(objectPoints, m_imagePoints, cameraMat, m_distortion, rotationVector,
			     translationVector, useGuess, method);
}

} // namespace Plugin
