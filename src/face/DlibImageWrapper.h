#pragma once

#include <cstdint>

#include <dlib/image_processing/generic_image.h>
#include <dlib/pixel.h>

#include "face/ImageWrapper.h"

namespace dlib {

// A read-only view of pixels held elsewhere, in dlib's generic image interface, so dlib's
// detector, trackers and landmark regressor read staged pixels without a copy.
// pixel_type: unsigned char (grey), rgb_pixel (three bytes), rgb_alpha_pixel (four bytes).
template <typename pixel_type> class dlib_image_wrapper {
public:
	dlib_image_wrapper() = default;
	dlib_image_wrapper(const unsigned char *pixels, int32_t stride, int32_t rows, int32_t columns)
		: pixels(pixels), stride(stride), rows(rows), columns(columns)
	{
	}

	const unsigned char *pixels = nullptr;
	int32_t stride = 0;
	int32_t rows = 0;
	int32_t columns = 0;
};

template <typename T> struct image_traits<dlib_image_wrapper<T>> {
	typedef T pixel_type;
};

template <typename T> inline long num_rows(const dlib_image_wrapper<T> &img)
{
	return img.rows;
}

template <typename T> inline long num_columns(const dlib_image_wrapper<T> &img)
{
	return img.columns;
}

template <typename T> inline const void *image_data(const dlib_image_wrapper<T> &img)
{
	return img.pixels;
}

template <typename T> inline long width_step(const dlib_image_wrapper<T> &img)
{
	return img.stride;
}

} // namespace dlib

namespace Plugin {

// The whole image as a view.
template <typename pixel_type>
dlib::dlib_image_wrapper<pixel_type> WholeImageView(const ImageWrapper &image)
{
	if (image.Empty())
		return {};
	return {image.pixels, image.RowBytes(), image.height, image.width};
}

} // namespace Plugin
