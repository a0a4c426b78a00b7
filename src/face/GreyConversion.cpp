#include "face/GreyConversion.h"

#include <algorithm>
#include <cmath>

namespace Plugin {

namespace {

bool IsColour(const ImageWrapper &image)
{
	return !image.Empty() && (image.type == ImageType::RGBA || image.type == ImageType::BGRA);
}

// One 8-bit lerp as the sampler does it: the difference scaled by the weight (in 256ths),
// rounded to the nearest level.
inline int32_t Lerp(int32_t a, int32_t b, int32_t weight)
{
	return a + ((weight * (b - a) + 128) >> 8);
}

// The rows are independent and each destination pixel reads four texels of two rows: a
// plain loop over tables, no branches inside. A grey image (one byte a pixel) is sampled the
// same way; its luma is itself.
template <int Red, int Blue, int Bytes>
void LumaRow(const uint8_t *top, const uint8_t *bottom, int32_t wy, int32_t width, const int32_t *colFirst,
	     const int32_t *colSecond, const uint16_t *colWeight, uint8_t *row)
{
	for (int32_t x = 0; x < width; x++) {
		const int32_t c0 = colFirst[x] * Bytes;
		const int32_t c1 = colSecond[x] * Bytes;
		const int32_t wx = colWeight[x];
		const auto sample = [&](int channel) {
			const int32_t upper = Lerp(top[c0 + channel], top[c1 + channel], wx);
			const int32_t lower = Lerp(bottom[c0 + channel], bottom[c1 + channel], wx);
			return Lerp(upper, lower, wy);
		};
		if constexpr (Bytes == 1) {
			row[x] = static_cast<uint8_t>(sample(0));
		} else {
			const float luma = 0.299f * float(sample(Red)) + 0.587f * float(sample(1)) +
					   0.114f * float(sample(Blue));
			row[x] = static_cast<uint8_t>(std::min(luma + 0.5f, 255.0f));
		}
	}
}

template <int Red, int Blue, int Bytes>
void LumaRows(const ImageWrapper &colour, int32_t width, int32_t height, const int32_t *colFirst,
	      const int32_t *colSecond, const uint16_t *colWeight, const int32_t *rowFirst,
	      const int32_t *rowSecond, const uint16_t *rowWeight, uint8_t *out)
{
	const size_t pitch = static_cast<size_t>(colour.RowBytes());
	for (int32_t y = 0; y < height; y++)
		LumaRow<Red, Blue, Bytes>(colour.pixels + size_t(rowFirst[y]) * pitch,
					  colour.pixels + size_t(rowSecond[y]) * pitch, rowWeight[y], width, colFirst,
					  colSecond, colWeight, out + size_t(y) * size_t(width));
}

} // namespace

void GreyConversion::Axis::Prepare(int32_t sourceLength, int32_t destinationLength)
{
	if (from == sourceLength && to == destinationLength)
		return;
	from = sourceLength;
	to = destinationLength;
	first.resize(size_t(to));
	second.resize(size_t(to));
	weight.resize(size_t(to));
	for (int32_t i = 0; i < to; i++) {
		// The destination pixel's centre in the source, in 256ths of a texel (rounded), less
		// half a texel: the sampler's fixed-point coordinate.
		const float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(to);
		const int32_t fixed =
			static_cast<int32_t>(std::lround(u * static_cast<float>(from) * 256.0f)) - 128;
		const int32_t texel = fixed >> 8; // floor, also left of the first texel
		first[size_t(i)] = std::clamp(texel, 0, from - 1);
		second[size_t(i)] = std::clamp(texel + 1, 0, from - 1);
		weight[size_t(i)] = static_cast<uint16_t>(fixed & 255);
	}
}

bool GreyConversion::Intensity(const ImageWrapper &colour, uint8_t *out)
{
	return Intensity(colour, CropWindow{0, 0, colour.width, colour.height}, out);
}

bool GreyConversion::Intensity(const ImageWrapper &colour, const CropWindow &region, uint8_t *out)
{
	if (!IsColour(colour) || !out)
		return false;
	const CropWindow r = ClipToImage(region, colour.width, colour.height);
	// Red, green and blue are the first three bytes in either order: their sum is the same.
	const size_t pitch = static_cast<size_t>(colour.RowBytes());
	const int32_t width = colour.width;
	for (int32_t y = r.y; y < r.y + r.height; y++) {
		const uint8_t *in = colour.pixels + size_t(y) * pitch;
		uint8_t *row = out + size_t(y) * size_t(width);
		for (int32_t x = r.x; x < r.x + r.width; x++) {
			const uint32_t sum = uint32_t(in[4 * x]) + in[4 * x + 1] + in[4 * x + 2];
			row[x] = static_cast<uint8_t>(sum / 3);
		}
	}
	return true;
}

bool GreyConversion::Luma(const ImageWrapper &colour, int32_t width, int32_t height, uint8_t *out)
{
	const bool grey = !colour.Empty() && colour.type == ImageType::Gray;
	if ((!IsColour(colour) && !grey) || !out || width <= 0 || height <= 0)
		return false;
	m_columns.Prepare(colour.width, width);
	m_rows.Prepare(colour.height, height);
	const auto run = grey ? LumaRows<0, 0, 1> : colour.type == ImageType::RGBA ? LumaRows<0, 2, 4> : LumaRows<2, 0, 4>;
	run(colour, width, height, m_columns.first.data(), m_columns.second.data(),
	    m_columns.weight.data(), m_rows.first.data(), m_rows.second.data(), m_rows.weight.data(),
	    out);
	return true;
}

bool GreyConversion::BeginRows(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height,
			       uint8_t *out)
{
	m_rowsOut = nullptr;
	if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0 || !out)
		return false;
	m_columns.Prepare(sourceWidth, width);
	m_rows.Prepare(sourceHeight, height);
	m_rowsOut = out;
	m_nextRow = 0;
	return true;
}

void GreyConversion::AddRow(int32_t y, const uint8_t *row, const uint8_t *above)
{
	if (!m_rowsOut)
		return;
	// A destination row samples two neighbouring source rows (one, clamped, at an edge):
	// it is written once the lower of them is in, which is the row or the one above.
	const int32_t width = m_columns.to;
	while (m_nextRow < m_rows.to && m_rows.second[size_t(m_nextRow)] <= y) {
		const size_t d = size_t(m_nextRow);
		const uint8_t *top = m_rows.first[d] == y ? row : above;
		const uint8_t *bottom = m_rows.second[d] == y ? row : above;
		LumaRow<0, 0, 1>(top, bottom, m_rows.weight[d], width, m_columns.first.data(), m_columns.second.data(),
				 m_columns.weight.data(), m_rowsOut + d * size_t(width));
		m_nextRow++;
	}
}

} // namespace Plugin
