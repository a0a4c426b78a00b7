#pragma once

#include <cstdint>

#include <graphics/graphics.h>

namespace Plugin {

// Pixel layout of a CPU image.
enum class ImageType : int32_t {
	Gray = 0,
	Color24A = 1, // three bytes, red first
	Color24B = 2, // three bytes, blue first
	RGBA = 3,
	BGRA = 4,
	Color24C = 5,
	Reserved = 6,
	None = 7,
};

int32_t BytesPerPixel(ImageType type);

// Maps a host colour format onto the layout its staged pixels have; None for formats the
// face pipeline cannot read.
ImageType ImageTypeFromColorFormat(enum gs_color_format format);

// Bytes from row to row of a mapped stage surface `width` pixels wide, given the row length
// the host reported (inside the graphics context): the OpenGL back end packs rows to 4 bytes
// but reports the unpadded length.
int32_t StagedRowBytes(uint32_t width, enum gs_color_format format, uint32_t linesize);

// Describes pixels that live elsewhere (a copy buffer, a mapped stage surface, a test
// image); owns nothing.
struct ImageWrapper {
	int32_t width = 0;
	int32_t height = 0;
	int32_t stride = 0; // bytes from row to row; 0 means width × bytes per pixel
	ImageType type = ImageType::None;
	const uint8_t *pixels = nullptr;

	ImageWrapper() = default;
	ImageWrapper(int32_t width, int32_t height, int32_t stride, ImageType type,
		     const uint8_t *pixels)
		: width(width), height(height), stride(stride), type(type), pixels(pixels)
	{
	}

	int32_t BytesPerPixel() const { return Plugin::BytesPerPixel(type); }
	int32_t RowBytes() const { return stride != 0 ? stride : width * BytesPerPixel(); }
	bool Empty() const { return pixels == nullptr || width <= 0 || height <= 0; }
};

} // namespace Plugin
