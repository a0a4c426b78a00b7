#include "face/AxisAngle.h"

#include <algorithm>
#include <cmath>

namespace Plugin {

void AxisAngle::FixBehindCamera(Vector3 &translation)
{
	if (!(translation.z < 0.0))
		return;

	translation.x = -translation.x;
	translation.y = -translation.y;
	translation.z = -translation.z;

	// Mirror the rotation in depth.
	const double ax = x;
	const double ay = y;
	const double az = -z;
	const double theta = -angle;

	// Quaternion of the mirrored rotation times the half turn about z. The quarter turn
	// is taken in single precision, as the stored poses were made with it.
	const double h = theta / 2.0;
	const double b = std::cos(h);
	const double s = std::sin(h);
	const double quarter = static_cast<double>(static_cast<float>(M_PI / 2.0));
	const double c = std::cos(quarter);
	const double d = std::sin(quarter);

	const double w = c * b - d * s * az;
	// Rounding can push |w| a hair past 1, where acos gives NaN.
	const double newAngle = 2.0 * std::acos(std::clamp(w, -1.0, 1.0));
	double g = std::sin(newAngle / 2.0);
	if (g < 0.0001)
		g = 1.0;

	x = (c * s * ax + d * s * ay) / g;
	y = (c * s * ay - d * s * ax) / g;
	z = (c * s * az + d * b) / g;
	angle = newAngle;
}

} // namespace Plugin
