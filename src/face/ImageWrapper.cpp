/*
 * Translates host colour formats into pixel layouts and works out the byte sizes needed to step
 * through their pixels.
 */
#include "face/ImageWrapper.h"

#include <algorithm>

namespace Plugin {

int32_t BytesPerPixel(ImageType type)
{
	static const int32_t table[8] = {1, 3, 3, 4, 4, 3, 0, 0};
	const auto index = static_cast<int32_t>(type);
	// Reserved, None and values outside the enum give 0.
	return index >= 0 && index < 8 ? table[index] : 0;
}

ImageType ImageTypeFromColorFormat(enum gs_color_format format)
{
	switch (format) {
	case GS_A8:
	case GS_R8:
		return ImageType::Gray;
	case GS_RGBA:
		return ImageType::RGBA;
	case GS_BGRX:
	case GS_BGRA:
		return ImageType::BGRA;
	default:
		return ImageType::None;
	}
}

int32_t StagedRowBytes(uint32_t width, enum gs_color_format format, uint32_t linesize)
{
	int64_t stride = linesize;
	if (gs_get_device_type() == GS_DEVICE_OPENGL) {
		const int64_t rowBytes = int64_t(width) * (gs_get_format_bpp(format) / 8);
		// Five GS_R8 pixels round up from 5 bytes to 8; a larger reported linesize wins.
		stride = std::max(stride, (rowBytes + 3) & ~int64_t(3));
	}
	return static_cast<int32_t>(stride);
}

} // namespace Plugin
