#include "face/ImageWrapper.h"

namespace Plugin {

int32_t BytesPerPixel(ImageType type)
{
	static const int32_t table[8] = {1, 3, 3, 4, 4, 3, 0, 0};
	const auto index = static_cast<int32_t>(type);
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

} // namespace Plugin
