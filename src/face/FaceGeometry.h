#pragma once

#include <cstdint>

namespace Plugin {

// A landmark position in colour-frame pixels.
struct Point2i {
	int32_t x = 0;
	int32_t y = 0;

	bool operator==(const Point2i &o) const { return x == o.x && y == o.y; }
	bool operator!=(const Point2i &o) const { return !(*this == o); }
};

// A face rectangle in pixels, right and bottom inclusive; (0, 0, -1, -1) is empty.
struct FaceBounds {
	int32_t left = 0;
	int32_t top = 0;
	int32_t right = -1;
	int32_t bottom = -1;

	bool Empty() const { return right < left || bottom < top; }
	bool operator==(const FaceBounds &o) const
	{
		return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
	}
	bool operator!=(const FaceBounds &o) const { return !(*this == o); }
};

// A position in camera coordinates, in face-model units; z is the depth.
struct Vector3 {
	double x = 0.0;
	double y = 0.0;
	double z = 0.0;
};

} // namespace Plugin
