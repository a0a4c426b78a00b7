/*
 * Turns fractions of a frame into whole pixels, for a crop's outline and for a grey copy's size,
 * with no state kept between calls.
 */
#include "plugin/FrameGeometry.h"

#include <cmath>
#include <limits>

#include "utils/Truncate.h"

namespace Plugin {

namespace {

constexpr auto Truncate = Utils::TruncateToInt32;

} // namespace

PixelRect CropOutline(int32_t width, int32_t height, double x, double y, double w, double h)
{
	const int32_t hw = width / 2;
	const int32_t hh = height / 2;
	// At width 1280, x = 0.5 and w = 0.25 give cx = 640 + 320 = 960 and cw = 320, so left is 800
	// and right 1120.
	const int32_t cx = hw + Truncate(static_cast<double>(static_cast<float>(hw)) * x);
	const int32_t cy = hh + Truncate(static_cast<double>(static_cast<float>(hh)) * y);
	const int32_t cw = Truncate(static_cast<double>(static_cast<float>(width)) * w);
	const int32_t ch = Truncate(static_cast<double>(static_cast<float>(height)) * h);
	PixelRect rect;
	rect.left = cx - cw / 2;
	rect.top = cy - ch / 2;
	rect.right = rect.left + cw;
	rect.bottom = rect.top + ch;
	return rect;
}

GreySize GreySizeFor(int32_t frameWidth, int32_t frameHeight, int32_t greyWidth)
{
	GreySize size;
	if (frameWidth <= 0 || frameHeight <= 0 || greyWidth <= 0)
		return size;
	size.width = greyWidth;
	// A 1366x768 frame at grey width 320 gives 179.9, so 179; a very flat frame can give 0, which
	// Usable() rejects.
	size.height = Truncate(static_cast<float>(frameHeight) * static_cast<float>(greyWidth) /
			       static_cast<float>(frameWidth));
	return size;
}

} // namespace Plugin
