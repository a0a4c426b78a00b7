#pragma once

// Pictures drawn inside the live host into render targets of the test's own, read back, and
// the pixels of one kind found in them.

#include <algorithm>
#include <cstdint>
#include <functional>

#include <graphics/graphics.h>

#include "Png.h"

namespace TestHost {

// Copies a GS_RGBA texture (a render target's, mostly) into an Image, top row first. Enters
// the graphics context itself, so it serves inside and outside of it. Empty when the texture
// cannot be staged.
Image ReadBack(gs_texture_t *texture);

// Draws into a fresh `width` x `height` GS_RGBA target, cleared to transparent black (and its
// depth to 1 when `zs` gives it one), and reads the picture back. `draw` runs between the
// target's begin and end and sets the projection and states it needs. Empty when the target
// cannot be drawn.
Image DrawOffscreen(uint32_t width, uint32_t height, gs_zstencil_format zs, const std::function<void()> &draw);

// Where pixels of one kind lie: how many, and their centre in pixels (x right, y down).
struct Spot {
	size_t count = 0;
	double x = 0.0;
	double y = 0.0;
};

// The pixels that `pick(const uint8_t *rgba)` accepts among the columns [x0, x1) of the rows
// [y0, y1); the bounds are clamped to the picture.
template <class Pick>
Spot FindIn(const Image &picture, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, Pick &&pick)
{
	Spot spot;
	x1 = std::min(x1, picture.width);
	y1 = std::min(y1, picture.height);
	for (uint32_t y = y0; y < y1; ++y)
		for (uint32_t x = x0; x < x1; ++x)
			if (pick(picture.At(x, y))) {
				++spot.count;
				spot.x += x + 0.5;
				spot.y += y + 0.5;
			}
	if (spot.count) {
		spot.x /= double(spot.count);
		spot.y /= double(spot.count);
	}
	return spot;
}

// The same over the whole picture.
template <class Pick> Spot Find(const Image &picture, Pick &&pick)
{
	return FindIn(picture, 0, 0, picture.width, picture.height, pick);
}

} // namespace TestHost
