#pragma once

#include <cstddef>
#include <cstdint>

namespace GS {

// The pixel size that an image file declares in its header, read without decoding it, so that
// a small file that would decode to a huge picture can be refused before the host's decoder
// allocates it. Knows the formats that embedded images may have: PNG, JPEG, GIF, BMP, TGA,
// WebP, TIFF, PSD and DDS.
struct ImageFileSize {
	uint32_t width = 0;
	uint32_t height = 0;

	// False when the bytes are none of those formats, or their header is cut short or
	// declares no size (a side of 0).
	static bool Read(const uint8_t *bytes, size_t size, ImageFileSize &out);
};

} // namespace GS
