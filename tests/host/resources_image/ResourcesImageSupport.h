/*
 * Encodes bytes or text as padded base64 and copies a texture's pixels into CPU memory. The text
 * overload hands its characters to the byte encoder. ReadBack fills a Pixels without row padding,
 * which is the layout Pixels::At relies on to find a pixel.
 */
#pragma once
// Helpers of the live-host image and effect resource tests: base64 payloads, a scratch
// temporary folder, drawing a quad through an effect and reading textures back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <graphics/graphics.h>
#include <obs.h>

#include "gs/Effect.h"

namespace ResImgTest {

inline std::string Base64(const std::vector<uint8_t> &bytes)
{
	static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	size_t i = 0;
	// Testing i + 2 instead of size() - 2 avoids unsigned wraparound on inputs under three bytes.
	for (; i + 2 < bytes.size(); i += 3) {
		const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
		for (int shift = 18; shift >= 0; shift -= 6)
			out.push_back(alphabet[(v >> shift) & 63]);
	}
	// One leftover byte gives two characters and two pads: 'M' (77) yields indices 19 and 16, so
	// "TQ==".
	if (i + 1 == bytes.size()) {
		const uint32_t v = bytes[i] << 16;
		out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
	} else if (i + 2 == bytes.size()) {
		const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
		out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
	}
	return out;
}

inline std::string Base64(const std::string &text)
{
	return Base64(std::vector<uint8_t>(text.begin(), text.end()));
}

struct Pixels {
	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<uint8_t> rgba; // top row first

	// Needs a filled rgba and x, y inside the image; At(1, 2) with width 4 points at byte 36.
	const uint8_t *At(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Reads a GS_RGBA texture back; enters the graphics context itself.
inline Pixels ReadBack(gs_texture_t *texture)
{
	obs_enter_graphics();
	Pixels pixels;
	pixels.width = gs_texture_get_width(texture);
	pixels.height = gs_texture_get_height(texture);
	gs_stagesurf_t *stage = gs_stagesurface_create(pixels.width, pixels.height, GS_RGBA);
	gs_stage_texture(stage, texture);
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	// When mapping fails, rgba stays empty although width and height are set.
	if (gs_stagesurface_map(stage, &data, &linesize)) {
		pixels.rgba.resize(size_t(pixels.width) * pixels.height * 4);
		// linesize may exceed width * 4, so each row is copied separately.
		for (uint32_t y = 0; y < pixels.height; ++y)
			std::copy(data + size_t(y) * linesize, data + size_t(y) * linesize + pixels.width * 4,
				  pixels.rgba.begin() + size_t(y) * pixels.width * 4);
		gs_stagesurface_unmap(stage);
	}
	gs_stagesurface_destroy(stage);
	obs_leave_graphics();
	return pixels;
}

} // namespace ResImgTest
