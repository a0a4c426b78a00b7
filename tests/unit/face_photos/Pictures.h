#pragma once

// The photographs the face tests read, and the copies of them they make.
#include <cmath>
#include <string>

#include <dlib/image_io.h>
#include <dlib/image_transforms.h>

#include "TestHost.h"

namespace Pictures {

using Picture = dlib::array2d<dlib::rgb_pixel>;

// dlib's 68-point landmark model, as the build copies it.
inline const char *const kModel = MORVANE_BUILD_DATA_DIR "/shape_predictor_68_face_landmarks.dat";

inline Picture Load(const std::string &name)
{
	Picture picture;
	dlib::load_image(picture, TestHost::TestFile("photos/" + name));
	return picture;
}

inline Picture Crop(const Picture &source, long left, long top, long width, long height)
{
	Picture out(height, width);
	for (long y = 0; y < height; ++y)
		for (long x = 0; x < width; ++x)
			out[y][x] = source[top + y][left + x];
	return out;
}

inline Picture Scaled(const Picture &source, double factor)
{
	Picture out(std::lround(source.nr() * factor), std::lround(source.nc() * factor));
	dlib::resize_image(source, out, dlib::interpolate_bilinear());
	return out;
}

inline Picture Mirrored(const Picture &source)
{
	Picture out;
	dlib::flip_image_left_right(source, out);
	return out;
}

// The upper part of the astronaut's portrait: the face without the mission patch on the
// suit, which dlib's search also takes for a face.
inline Picture Portrait()
{
	return Crop(Load("astronaut.png"), 0, 0, 512, 320);
}

} // namespace Pictures
