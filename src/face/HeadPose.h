#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "face/FaceGeometry.h"

namespace Plugin {

// Solves head poses from landmarks against the fixed face model. The inputs that depend only
// on the method (landmark list, object points) are built once; the camera follows the frame.
class HeadPoseSolver {
public:
	static constexpr int32_t RansacMethod = 5;
	static constexpr int32_t P3PMethod = 2;

	HeadPoseSolver();

	// The landmarks the solve reads for `method`, in order: four for P3P, eight otherwise.
	static const std::vector<int32_t> &LandmarkList(int32_t method);

	// The pinhole camera assumed for a frame: both focal lengths 0.75 × width, centre at
	// the frame's middle (integer halves).
	static cv::Matx33d CameraMatrix(int32_t frameWidth, int32_t frameHeight);

	// One face: `iterations` solves (each from the previous one when `useGuess`), or one
	// RANSAC solve for method 5. Writes both 3 × 1 vectors in place; an unsupported method
	// throws OpenCV's error.
	void Solve(int32_t method, int32_t iterations, const std::array<Point2i, 68> &landmarks,
		   int32_t frameWidth, int32_t frameHeight, bool useGuess, cv::Mat &rotationVector,
		   cv::Mat &translationVector);

private:
	std::vector<cv::Point3d> m_objectPoints8;
	std::vector<cv::Point3d> m_objectPoints4;
	std::vector<cv::Point2d> m_imagePoints;
	cv::Mat m_distortion;
};

} // namespace Plugin
