#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

namespace Plugin {

// The fixed 3-D shape of an average face, one point per landmark of the 68-point model, in
// landmark order. The nose tip (point 30) is the origin; x grows to the image's right, y down,
// z away from the camera. The table is constant: readable from any thread at any time.
class FaceModel {
public:
	static constexpr int32_t PointCount = 68;

	// Point `index` (0 to 67); std::out_of_range otherwise.
	static cv::Point3d GetPoint(int32_t index);

	// The points of `indices`, in list order (repeats allowed): object points for cv::solvePnP.
	// std::out_of_range when any index is outside 0 to 67.
	static std::vector<cv::Point3d> GetPoints(const std::vector<int32_t> &indices);
};

} // namespace Plugin
