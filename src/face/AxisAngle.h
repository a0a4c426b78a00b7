#pragma once

#include "face/FaceGeometry.h"

namespace Plugin {

// A rotation as a unit axis and an angle in radians.
struct AxisAngle {
	double x = 1.0;
	double y = 0.0;
	double z = 0.0;
	double angle = 0.0;

	// A pose whose depth is negative lies behind the camera: negate the translation and
	// turn the rotation around (mirrored in depth, then a half turn about z) so that the
	// same head lies in front. A depth of zero or NaN leaves both untouched.
	void FixBehindCamera(Vector3 &translation);
};

} // namespace Plugin
