#pragma once
// Helpers of the live-host material and model tests: images as base64 PNG payloads, and a
// document drawn into a render target of the test's own and read back.

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <obs.h>

#include "Payloads.h"
#include "Png.h"
#include "ReadBack.h"
#include "TempFile.h"
#include "mask/MaskData.h"

namespace MaterialHostTest {

using Picture = TestHost::Image;
using TestHost::Base64;
using TestHost::Find;
using TestHost::Spot;
using TestHost::TempFile;

// The bytes of a PNG of the picture, as base64 text for an image's "data".
inline std::string PngBase64(const TestHost::Image &image)
{
	TempFile file("");
	std::string error;
	EXPECT_TRUE(TestHost::WritePng(file.Path(), image, &error)) << error;
	std::ifstream in(file.Path(), std::ios::binary);
	return Base64(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The view of every drawing test: an orthographic box of kHalf units on each side of the
// origin, x to the right and y down, over a kSize x kSize target, so one unit is
// kSize / (2 kHalf) pixels and the point (x, y) lands at pixel ((x + kHalf), (y + kHalf))
// times that.
constexpr uint32_t kSize = 128;
constexpr float kHalf = 4.0f;
constexpr double kPixelsPerUnit = kSize / (2.0 * kHalf);

inline double PixelOf(float coordinate)
{
	return (coordinate + kHalf) * kPixelsPerUnit;
}

// Draws one pass of the document into a cleared colour and depth target and reads it back.
// Blending is off unless `states` switches it on; it runs inside the target, before the draw.
inline Picture Draw(Mask::MaskData &mask, bool depthPass = false, const std::function<void()> &states = {})
{
	return TestHost::DrawOffscreen(kSize, kSize, GS_Z32F, [&] {
		gs_ortho(-kHalf, kHalf, -kHalf, kHalf, -100.0f, 100.0f);
		gs_blend_state_push();
		gs_enable_blending(false);
		if (states)
			states();
		mask.Render(depthPass);
		gs_blend_state_pop();
		// The materials leave their states behind; the host's own drawing expects these.
		gs_enable_depth_test(false);
		gs_set_cull_mode(GS_BACK);
	});
}

} // namespace MaterialHostTest
