#pragma once

#include <cstdint>
#include <vector>

#include "face/DetectorSchedule.h"
#include "face/ImageWrapper.h"

namespace Plugin {

// Grey copies of a colour frame (RGBA or BGRA, 8 bits a channel) made on the CPU, equal (to
// within one level) to what the module's colour conversion effect draws of the frame's
// texture on the GPU, so that the face detector finds the same faces either way:
// - the intensity copy, at the frame's size, sampled texel by texel: (red + green + blue) / 3
//   rounded down, what the landmark regressor computes of a colour pixel;
// - a luma copy at any size: Rec. 601 luma of the frame sampled bilinearly at each
//   destination pixel's centre, edges clamped, as the GPU's linear sampler does: weights in
//   256ths of a texel and each lerp rounded to a level, as the 8-bit filter of the software
//   rasteriser computes them (it matches all but a few pixels in ten thousand; a hardware
//   filter that keeps more precision differs by a level at most).
// The output is packed rows of single bytes. A converter keeps its sample tables between
// calls and builds them anew only when a size changes: no allocation per frame.
class GreyConversion {
public:
	// False (nothing written) when `colour` is empty or not RGBA or BGRA.
	static bool Intensity(const ImageWrapper &colour, uint8_t *out);
	// The same inside `region` (clipped to the frame) only: `out` holds the whole frame's
	// packed rows, and the bytes outside the region are left as they are.
	static bool Intensity(const ImageWrapper &colour, const CropWindow &region, uint8_t *out);
	// False (nothing written) when `colour` is empty or not RGBA or BGRA, or the size is not
	// positive. `out` holds width × height bytes. A grey image (a luma copy at full size)
	// is sampled the same way.
	bool Luma(const ImageWrapper &colour, int32_t width, int32_t height, uint8_t *out);

	// The same luma copy of a grey image that comes a row at a time, top to bottom, so the
	// whole image need not be held: BeginRows(), then AddRow() for every source row; each
	// destination row is written as soon as the two it samples are in. False (AddRow then
	// writes nothing) when a size is not positive or `out` is null.
	bool BeginRows(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, uint8_t *out);
	// Source row `y` (sourceWidth bytes) and row y - 1 (not read for the first row).
	void AddRow(int32_t y, const uint8_t *row, const uint8_t *above);

private:
	// Where each destination pixel of one axis samples the source: the two texels and the
	// second one's weight in 256ths.
	struct Axis {
		int32_t from = 0;
		int32_t to = 0;
		std::vector<int32_t> first;
		std::vector<int32_t> second;
		std::vector<uint16_t> weight;
		void Prepare(int32_t sourceLength, int32_t destinationLength);
	};

	Axis m_columns;
	Axis m_rows;
	// The row by row conversion's output and the next destination row it writes.
	uint8_t *m_rowsOut = nullptr;
	int32_t m_nextRow = 0;
};

} // namespace Plugin
