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

	// A grey image that gives its pixels only where they are asked for: what a luma copy is
	// resampled from when making the whole full-size image would cost more than the copy.
	class SampledSource {
	public:
		// Pixels `columns[0 .. count)` (ascending) of source row `y` into row[column]; the
		// rest of `row` (sourceWidth bytes) is not read.
		virtual void Row(int32_t y, const int32_t *columns, size_t count, uint8_t *row) = 0;

	protected:
		~SampledSource() = default;
	};
	// The same luma copy as of the whole sourceWidth × sourceHeight grey image, asking the
	// source for each row the resampling reads once, and in it only for the columns it reads.
	// False (nothing asked, nothing written) when a size is not positive or `out` is null.
	bool Luma(SampledSource &source, int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height,
		  uint8_t *out);

private:
	// Where each destination pixel of one axis samples the source: the two texels and the
	// second one's weight in 256ths.
	struct Axis {
		int32_t from = 0;
		int32_t to = 0;
		std::vector<int32_t> first;
		std::vector<int32_t> second;
		std::vector<uint16_t> weight;
		// The source texels read at all, ascending.
		std::vector<int32_t> used;
		void Prepare(int32_t sourceLength, int32_t destinationLength);
	};

	Axis m_columns;
	Axis m_rows;
	// The two source rows a destination row reads, for a sampled source.
	std::vector<uint8_t> m_sampledRows;
};

} // namespace Plugin
