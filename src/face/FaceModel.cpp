#include "face/FaceModel.h"

#include <stdexcept>
#include <string>

namespace Plugin {

namespace {

struct ModelPoint {
	double x, y, z;
};

// Constant-initialised: no construction at load time, no first-use race, nothing to free. The
// values are used exactly as listed (the shape is not mirror-exact).
constexpr ModelPoint kPoints[FaceModel::PointCount] = {
	{-3.406272, -1.874923, 6.205712}, // 0 jaw line
	{-3.23767, -0.79834, 6.201868}, // 1 jaw line
	{-3.154594, 0.146624, 6.035492}, // 2 jaw line
	{-3.028482, 1.172708, 5.494314}, // 3 jaw line
	{-2.807666, 1.887181, 4.930567}, // 4 jaw line
	{-2.444763, 2.551855, 4.279766}, // 5 jaw line
	{-1.913723, 3.223182, 3.2233}, // 6 jaw line
	{-0.952636, 3.763827, 2.210871}, // 7 jaw line
	{0, 3.841394, 1.835872}, // 8 jaw line
	{0.988395, 3.766559, 2.196558}, // 9 jaw line
	{1.945419, 3.27159, 3.281386}, // 10 jaw line
	{2.452621, 2.56053, 4.327683}, // 11 jaw line
	{2.824853, 1.718492, 5.409257}, // 12 jaw line
	{3.029557, 0.889899, 5.949514}, // 13 jaw line
	{3.293411, 0, 6.305057}, // 14 jaw line
	{3.359597, -0.823819, 6.656381}, // 15 jaw line
	{3.483503, -1.875, 6.785234}, // 16 jaw line
	{-2.742824, -2.431646, 2.349515}, // 17 brow, image left
	{-2.295879, -2.766762, 1.83261}, // 18 brow, image left
	{-1.713283, -3.033448, 1.573589}, // 19 brow, image left
	{-1.046859, -2.977812, 1.349003}, // 20 brow, image left
	{-0.414415, -2.684587, 1.237042}, // 21 brow, image left
	{0.414417, -2.683012, 1.193537}, // 22 brow, image right
	{0.979298, -2.992587, 1.351679}, // 23 brow, image right
	{1.665074, -3.058339, 1.403463}, // 24 brow, image right
	{2.240227, -2.81817, 1.764281}, // 25 brow, image right
	{2.643977, -2.489206, 2.20066}, // 26 brow, image right
	{0, -1.830124, 1.254827}, // 27 nose bridge (top)
	{0, -1.146743, 0.734821}, // 28 nose bridge
	{0, -0.591507, 0.331088}, // 29 nose bridge
	{0, 0, 0}, // 30 nose bridge (tip, origin)
	{-0.508, 0.479, 1.063}, // 31 nose base
	{-0.305, 0.616909, 0.95}, // 32 nose base
	{0, 0.720353, 0.864432}, // 33 nose base
	{0.304534, 0.616909, 0.95}, // 34 nose base
	{0.50783, 0.47857, 1.063397}, // 35 nose base
	{-2.378729, -1.8, 2.455895}, // 36 eye, image left (outer corner)
	{-2.055245, -2.1, 2.058117}, // 37 eye, image left
	{-1.4, -2.1, 1.772257}, // 38 eye, image left
	{-0.932, -1.648, 1.959017}, // 39 eye, image left (inner corner)
	{-1.4, -1.51, 1.962884}, // 40 eye, image left
	{-2.03959, -1.51, 2.071866}, // 41 eye, image left
	{0.932132, -1.647759, 1.985483}, // 42 eye, image right (inner corner)
	{1.4, -2.1, 1.822647}, // 43 eye, image right
	{2.055, -2.1, 1.956067}, // 44 eye, image right
	{2.379, -1.8, 2.442238}, // 45 eye, image right (outer corner)
	{2.04, -1.51, 2.1085}, // 46 eye, image right
	{1.4, -1.51, 1.952295}, // 47 eye, image right
	{-1.364262, 1.778956, 1.849385}, // 48 outer lip contour
	{-0.852508, 1.569695, 1.431767}, // 49 outer lip contour
	{-0.353622, 1.462288, 1.154293}, // 50 outer lip contour
	{0, 1.516837, 1.022306}, // 51 outer lip contour
	{0.380074, 1.457382, 1.120382}, // 52 outer lip contour
	{0.88371, 1.555559, 1.408546}, // 53 outer lip contour
	{1.413398, 1.759402, 1.817869}, // 54 outer lip contour
	{0.956854, 2.13336, 1.61844}, // 55 outer lip contour
	{0.472234, 2.318487, 1.297367}, // 56 outer lip contour
	{0, 2.432608, 1.286434}, // 57 outer lip contour
	{-0.470388, 2.379584, 1.408444}, // 58 outer lip contour
	{-0.941289, 2.165958, 1.643228}, // 59 outer lip contour
	{-0.889933, 1.873988, 1.611149}, // 60 inner lip contour
	{-0.414658, 1.778936, 1.410545}, // 61 inner lip contour
	{0.019014, 1.830229, 1.150779}, // 62 inner lip contour
	{0.454843, 1.831591, 1.401979}, // 63 inner lip contour
	{0.866954, 1.863487, 1.647584}, // 64 inner lip contour
	{0.448663, 1.952122, 1.38448}, // 65 inner lip contour
	{0.008386, 1.984612, 1.157622}, // 66 inner lip contour
	{-0.40801, 1.955179, 1.418191}, // 67 inner lip contour
};

static_assert(sizeof(kPoints) / sizeof(kPoints[0]) == FaceModel::PointCount);

const ModelPoint &At(int32_t index)
{
	if (index < 0 || index >= FaceModel::PointCount)
		throw std::out_of_range("face model has no point " + std::to_string(index));
	return kPoints[index];
}

} // namespace

cv::Point3d FaceModel::GetPoint(int32_t index)
{
	const ModelPoint &p = At(index);
	return {p.x, p.y, p.z};
}

std::vector<cv::Point3d> FaceModel::GetPoints(const std::vector<int32_t> &indices)
{
	std::vector<cv::Point3d> points;
	points.reserve(indices.size());
	for (int32_t index : indices)
		points.push_back(GetPoint(index));
	return points;
}

} // namespace Plugin
