#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestHost {

struct Image {
	uint32_t width = 0;
	uint32_t height = 0;
	std::vector<uint8_t> rgba; // top-down rows, 4 bytes a pixel, no padding

	const uint8_t *At(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
	bool Empty() const { return width == 0 || height == 0; }
};

// Writes an 8-bit RGBA PNG. False with `error` set when the file cannot be written.
bool WritePng(const std::string &path, const Image &image, std::string *error);

} // namespace TestHost
