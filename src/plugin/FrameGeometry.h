#pragma once

#include <cstdint>

namespace Plugin {

// A rectangle in output pixels.
struct PixelRect {
	int32_t left = 0;
	int32_t top = 0;
	int32_t right = 0;
	int32_t bottom = 0;

	bool operator==(const PixelRect &o) const
	{
		return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
	}
};

// The outline of a search crop on a width × height frame: centre offset (x, y) in halves of
// the frame from its middle, size (w, h) in fractions of the frame.
PixelRect CropOutline(int32_t width, int32_t height, double x, double y, double w, double h);

// A grey copy's size: `greyWidth` wide, the frame's aspect kept (height truncated).
struct GreySize {
	int32_t width = 0;
	int32_t height = 0;

	// A copy is made only at a positive size.
	bool Usable() const { return width > 0 && height > 0; }
	bool operator==(const GreySize &o) const { return width == o.width && height == o.height; }
};

GreySize GreySizeFor(int32_t frameWidth, int32_t frameHeight, int32_t greyWidth);

} // namespace Plugin
