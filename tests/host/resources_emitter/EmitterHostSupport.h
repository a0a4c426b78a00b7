#pragma once
// Helpers of the live-host emitter tests: mask files written on the fly, a document drawn
// with alpha blending into a render target of the test's own and read back, and the lit
// spots found in the picture.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <obs.h>

#include "TestHost.h"
#include "mask/MaskData.h"
#include "plugin/ModuleState.h"

namespace EmitterHostTest {

// A file in the temporary folder, removed with the object.
class TempFile {
public:
	explicit TempFile(const std::string &contents)
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "emitter-XXXXXX").string();
		const int fd = mkstemp(pattern.data());
		EXPECT_GE(fd, 0);
		if (fd >= 0)
			close(fd);
		m_path = pattern;
		std::ofstream(m_path, std::ios::binary) << contents;
	}
	~TempFile() { std::remove(m_path.c_str()); }
	TempFile(const TempFile &) = delete;
	TempFile &operator=(const TempFile &) = delete;
	const std::string &Path() const { return m_path; }

private:
	std::string m_path;
};

struct Picture {
	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<uint8_t> rgba; // top row first

	const uint8_t *At(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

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
	Picture picture;
	obs_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_Z32F);
	if (gs_texrender_begin(target, kSize, kSize)) {
		vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR | GS_CLEAR_DEPTH, &clear, 1.0f, 0);
		gs_ortho(-kHalf, kHalf, -kHalf, kHalf, -100.0f, 100.0f);
		gs_blend_state_push();
		gs_enable_blending(true);
		gs_blend_function(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA);
		mask.Render(false);
		gs_blend_state_pop();
		// The materials leave their states behind; the host's own drawing expects these.
		gs_enable_depth_test(false);
		gs_set_cull_mode(GS_BACK);
		gs_texrender_end(target);

		gs_texture_t *texture = gs_texrender_get_texture(target);
		picture.width = gs_texture_get_width(texture);
		picture.height = gs_texture_get_height(texture);
		gs_stagesurf_t *stage = gs_stagesurface_create(picture.width, picture.height, GS_RGBA);
		gs_stage_texture(stage, texture);
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (gs_stagesurface_map(stage, &data, &linesize)) {
			picture.rgba.resize(size_t(picture.width) * picture.height * 4);
			for (uint32_t y = 0; y < picture.height; ++y)
				std::copy(data + size_t(y) * linesize, data + size_t(y) * linesize + picture.width * 4,
					  picture.rgba.begin() + size_t(y) * picture.width * 4);
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
	}
	gs_texrender_destroy(target);
	obs_leave_graphics();
	return picture;
}

// The lit pixels (red above `threshold`) inside a box of the picture, in units: how many,
// their centre in pixels and the red level at that centre.
struct Spot {
	size_t count = 0;
	double x = 0.0;
	double y = 0.0;
	int centreRed = 0;
};

inline Spot FindSpot(const Picture &picture, double left, double right, double top = -kHalf, double bottom = kHalf,
		     int threshold = 10)
{
	Spot spot;
	const auto clampPixel = [&](double unit) {
		return uint32_t(std::clamp(PixelOf(unit), 0.0, double(picture.width)));
	};
	for (uint32_t y = clampPixel(top); y < clampPixel(bottom); ++y)
		for (uint32_t x = clampPixel(left); x < clampPixel(right); ++x)
			if (picture.At(x, y)[0] > threshold) {
				++spot.count;
				spot.x += x + 0.5;
				spot.y += y + 0.5;
			}
	if (spot.count) {
		spot.x /= double(spot.count);
		spot.y /= double(spot.count);
		spot.centreRed = picture.At(uint32_t(spot.x), uint32_t(spot.y))[0];
	}
	return spot;
}

// A document loaded from mask text inside the live host, released inside the graphics
// context.
class MaskTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Plugin::Module::SetPointer(TestHost::Host::Get()->Module());
		TestHost::Host::Get()->ClearLog();
	}

	void TearDown() override
	{
		obs_enter_graphics();
		mask.reset();
		obs_leave_graphics();
	}

	void Load(const std::string &json)
	{
		file = std::make_unique<TempFile>(json);
		obs_enter_graphics();
		mask->Load(file->Path());
		obs_leave_graphics();
		mask->UpdateTransforms();
	}

	std::unique_ptr<TempFile> file;
	std::unique_ptr<Mask::MaskData> mask = std::make_unique<Mask::MaskData>();
};

} // namespace EmitterHostTest
