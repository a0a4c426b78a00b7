#pragma once
// Helpers of the live-host emitter tests: a document drawn with alpha blending into a render
// target of the test's own and read back, and the lit spots found in the picture.

#include <algorithm>
#include <cstdint>
#include <graphics/graphics.h>
#include <obs.h>

#include "MaskDocumentTest.h"
#include "ReadBack.h"
#include "mask/MaskData.h"

namespace EmitterHostTest {

using MaskTest = TestHost::MaskDocumentTest;
using Picture = TestHost::Image;

// The view: an orthographic box of kHalf units on each side of the origin, x to the right
// and y down, over a kSize × kSize target.
constexpr uint32_t kSize = 256;
constexpr float kHalf = 4.0f;
constexpr double kPixelsPerUnit = kSize / (2.0 * kHalf);

inline double PixelOf(double coordinate)
{
	return (coordinate + kHalf) * kPixelsPerUnit;
}

// Draws the colour pass of the document, blending by source alpha over black, and reads it
// back.
inline Picture Draw(Mask::MaskData &mask)
{
	return TestHost::DrawOffscreen(kSize, kSize, GS_Z32F, [&] {
		gs_ortho(-kHalf, kHalf, -kHalf, kHalf, -100.0f, 100.0f);
		gs_blend_state_push();
		gs_enable_blending(true);
		gs_blend_function(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA);
		mask.Render(false);
		gs_blend_state_pop();
		// The materials leave their states behind; the host's own drawing expects these.
		gs_enable_depth_test(false);
		gs_set_cull_mode(GS_BACK);
	});
}

// The lit pixels (red above `threshold`) inside a box of the picture, in units: how many,
// their centre in pixels and the red level at that centre.
struct Spot : TestHost::Spot {
	int centreRed = 0;
};

inline Spot FindSpot(const Picture &picture, double left, double right, double top = -kHalf, double bottom = kHalf,
		     int threshold = 10)
{
	const auto clampPixel = [&](double unit) {
		return uint32_t(std::clamp(PixelOf(unit), 0.0, double(picture.width)));
	};
	Spot spot;
	static_cast<TestHost::Spot &>(spot) =
		TestHost::FindIn(picture, clampPixel(left), clampPixel(top), clampPixel(right), clampPixel(bottom),
				 [threshold](const uint8_t *p) { return p[0] > threshold; });
	if (spot.count)
		spot.centreRed = picture.At(uint32_t(spot.x), uint32_t(spot.y))[0];
	return spot;
}

} // namespace EmitterHostTest
