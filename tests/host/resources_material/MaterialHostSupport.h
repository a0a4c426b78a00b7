#pragma once
// Helpers of the live-host material and model tests: mask files written on the fly, base64
// payloads, and a document drawn into a render target of the test's own and read back.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <obs.h>

#include "Png.h"
#include "mask/MaskData.h"

namespace MaterialHostTest {

inline std::string Base64(const std::vector<uint8_t> &bytes)
{
	static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	size_t i = 0;
	for (; i + 2 < bytes.size(); i += 3) {
		const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
		for (int shift = 18; shift >= 0; shift -= 6)
			out.push_back(alphabet[(v >> shift) & 63]);
	}
	if (i + 1 == bytes.size()) {
		const uint32_t v = uint32_t(bytes[i]) << 16;
		out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
	} else if (i + 2 == bytes.size()) {
		const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
		out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
	}
	return out;
}

inline std::string Base64(const std::string &text)
{
	return Base64(std::vector<uint8_t>(text.begin(), text.end()));
}

// A file in the temporary folder, removed with the object.
class TempFile {
public:
	explicit TempFile(const std::string &contents)
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "material-XXXXXX").string();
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

// The bytes of a PNG of the picture, as base64 text for an image's "data".
inline std::string PngBase64(const TestHost::Image &image)
{
	TempFile file("");
	std::string error;
	EXPECT_TRUE(TestHost::WritePng(file.Path(), image, &error)) << error;
	std::ifstream in(file.Path(), std::ios::binary);
	return Base64(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

struct Picture {
	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<uint8_t> rgba; // top row first

	const uint8_t *At(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Where pixels of one kind lie: how many, and their centre in pixels (x right, y down).
struct Spot {
	size_t count = 0;
	double x = 0.0;
	double y = 0.0;
};

template <class Pick> Spot Find(const Picture &picture, Pick &&pick)
{
	Spot spot;
	for (uint32_t y = 0; y < picture.height; ++y)
		for (uint32_t x = 0; x < picture.width; ++x)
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
	Picture picture;
	obs_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_Z32F);
	if (gs_texrender_begin(target, kSize, kSize)) {
		vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR | GS_CLEAR_DEPTH, &clear, 1.0f, 0);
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

} // namespace MaterialHostTest
