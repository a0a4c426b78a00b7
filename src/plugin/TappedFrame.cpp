#include "plugin/TappedFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Plugin {

namespace {

struct Layout {
	int planes = 0;
	// Bytes of a row and number of rows, per plane.
	int32_t rowBytes[3] = {0, 0, 0};
	int32_t rows[3] = {0, 0, 0};
};

Layout LayoutOf(video_format format, int32_t w, int32_t h)
{
	const int32_t cw = (w + 1) / 2;
	const int32_t ch = (h + 1) / 2;
	switch (format) {
	case VIDEO_FORMAT_I420:
		return {3, {w, cw, cw}, {h, ch, ch}};
	case VIDEO_FORMAT_NV12:
		return {2, {w, cw * 2, 0}, {h, ch, 0}};
	case VIDEO_FORMAT_I444:
		return {3, {w, w, w}, {h, h, h}};
	case VIDEO_FORMAT_RGBA:
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
		return {1, {w * 4, 0, 0}, {h, 0, 0}};
	default:
		return {};
	}
}

// An 8-bit linear filter's blend: `weight` in 256ths of the way from a to b, rounded.
inline int32_t Lerp(int32_t a, int32_t b, int32_t weight)
{
	return (a * (256 - weight) + b * weight + 128) >> 8;
}

// Where a row (or column) of the frame samples the half-size chroma plane: the two chroma
// rows and the second one's weight.
struct Sample {
	int32_t first;
	int32_t second;
	int32_t weight;
};

Sample ChromaSample(double position, int32_t length)
{
	const double floorPosition = std::floor(position);
	const int32_t i = static_cast<int32_t>(floorPosition);
	const int32_t weight = static_cast<int32_t>(std::lround((position - floorPosition) * 256.0));
	return {std::clamp(i, 0, length - 1), std::clamp(i + 1, 0, length - 1), weight};
}

// One chroma row blended of two: `a` in 256 - weight parts, `b` in weight (0 to 256), each
// value as Lerp gives it.
void LerpRow(const uint8_t *a, const uint8_t *b, int32_t weight, uint8_t *out, int32_t count)
{
	int32_t k = 0;
#if defined(__SSE2__)
	// In 16 bits: a value times its weight and the rounding half reach at most 65408.
	const __m128i weightA = _mm_set1_epi16(int16_t(256 - weight));
	const __m128i weightB = _mm_set1_epi16(int16_t(weight));
	const __m128i half = _mm_set1_epi16(128);
	const __m128i zero = _mm_setzero_si128();
	auto blend = [&](__m128i va, __m128i vb) {
		return _mm_srli_epi16(
			_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(va, weightA), _mm_mullo_epi16(vb, weightB)), half), 8);
	};
	for (; k + 16 <= count; k += 16) {
		const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + k));
		const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + k));
		const __m128i low = blend(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
		const __m128i high = blend(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(low, high));
	}
#endif
	for (; k < count; k++)
		out[k] = uint8_t(Lerp(a[k], b[k], weight));
}

// The chroma of the frame's columns [x0, x0 + width) of a row, from that row's chroma
// (`chroma`, indexed by chroma column, `chromaWidth` of them): a column takes the chroma column
// it shares its left edge with, an odd one the mean of that and the next (rounded up, as Lerp
// at 128 is); the last chroma column's odd column takes it alone.
void ExpandRow(const uint8_t *chroma, int32_t chromaWidth, int32_t x0, int32_t width, uint8_t *out)
{
	auto one = [&](int32_t x) {
		const int32_t k = x >> 1;
		int32_t c = chroma[k];
		if ((x & 1) && k + 1 < chromaWidth)
			c = Lerp(c, chroma[k + 1], 128);
		out[x - x0] = uint8_t(c);
	};
	int32_t x = x0;
	const int32_t end = x0 + width;
	if (x < end && (x & 1))
		one(x++);
#if defined(__SSE2__)
	// Sixteen columns from eight chroma columns and the one after them.
	for (; x + 16 <= end && (x >> 1) + 8 < chromaWidth; x += 16) {
		const uint8_t *c = chroma + (x >> 1);
		const __m128i here = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c));
		const __m128i next = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c + 1));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(out + (x - x0)),
				 _mm_unpacklo_epi8(here, _mm_avg_epu8(here, next)));
	}
#endif
	for (; x < end; x++)
		one(x);
}

} // namespace

bool TappedFrame::Supports(video_format format)
{
	return LayoutOf(format, 2, 2).planes > 0;
}

void TappedFrame::Clear()
{
	m_format = VIDEO_FORMAT_NONE;
	m_width = m_height = 0;
}

bool TappedFrame::Copy(const obs_source_frame &frame)
{
	Clear();
	const int32_t w = static_cast<int32_t>(frame.width);
	const int32_t h = static_cast<int32_t>(frame.height);
	const Layout layout = LayoutOf(frame.format, w, h);
	if (layout.planes == 0 || w <= 0 || h <= 0)
		return false;
	for (int p = 0; p < layout.planes; p++)
		if (!frame.data[p] || frame.linesize[p] < static_cast<uint32_t>(layout.rowBytes[p]))
			return false;
	for (int p = 0; p < layout.planes; p++) {
		const size_t rowBytes = static_cast<size_t>(layout.rowBytes[p]);
		std::vector<uint8_t> &plane = m_planes[p];
		plane.resize(rowBytes * static_cast<size_t>(layout.rows[p]));
		for (int32_t y = 0; y < layout.rows[p]; y++)
			std::memcpy(plane.data() + size_t(y) * rowBytes,
				    frame.data[p] + size_t(y) * frame.linesize[p], rowBytes);
		m_rowBytes[p] = layout.rowBytes[p];
	}
	std::memcpy(m_matrix, frame.color_matrix, sizeof(m_matrix));
	std::memcpy(m_rangeMin, frame.color_range_min, sizeof(m_rangeMin));
	std::memcpy(m_rangeMax, frame.color_range_max, sizeof(m_rangeMax));
	m_format = frame.format;
	m_width = w;
	m_height = h;
	return true;
}

bool TappedFrame::Colour(std::vector<uint8_t> &scratch, ImageWrapper &colour) const
{
	colour = ImageWrapper();
	if (Empty())
		return false;
	const size_t rowBytes = size_t(m_width) * 4;
	scratch.resize(rowBytes * size_t(m_height));
	ImageType type = ImageType::RGBA;
	switch (m_format) {
	case VIDEO_FORMAT_RGBA:
		std::memcpy(scratch.data(), m_planes[0].data(), scratch.size());
		break;
	case VIDEO_FORMAT_BGRA:
	case VIDEO_FORMAT_BGRX:
		std::memcpy(scratch.data(), m_planes[0].data(), scratch.size());
		// The host draws a BGRX frame opaque.
		if (m_format == VIDEO_FORMAT_BGRX)
			for (size_t i = 3; i < scratch.size(); i += 4)
				scratch[i] = 255;
		type = ImageType::BGRA;
		break;
	default:
		if (!ColourFromYuv(scratch.data()))
			return false;
		break;
	}
	colour = ImageWrapper(m_width, m_height, static_cast<int32_t>(rowBytes), type, scratch.data());
	return true;
}

struct TappedFrame::Shares {
	// Each component's share of each colour channel, per 8-bit value, in 65536ths of a
	// level, and each channel's offset (with the rounding half level).
	int32_t share[3][256][3];
	int32_t offset[3];
	void Store(int32_t y, int32_t cb, int32_t cr, int32_t rgb[3]) const
	{
		for (int i = 0; i < 3; i++) {
			const int32_t sum = offset[i] + share[0][y][i] + share[1][cb][i] + share[2][cr][i];
			rgb[i] = std::clamp(sum >> 16, 0, 255);
		}
	}
};

void TappedFrame::MakeShares(Shares &shares) const
{
	// The value normalised, clamped to the frame's range and through the matrix (row i
	// gives channel i: three weights and an offset).
	for (int c = 0; c < 3; c++)
		for (int v = 0; v < 256; v++) {
			const float t = std::clamp(float(v) / 255.0f, m_rangeMin[c], m_rangeMax[c]);
			for (int i = 0; i < 3; i++)
				shares.share[c][v][i] =
					static_cast<int32_t>(std::lround(m_matrix[4 * i + c] * t * 255.0f * 65536.0f));
		}
	for (int i = 0; i < 3; i++)
		shares.offset[i] = static_cast<int32_t>(std::lround(m_matrix[4 * i + 3] * 255.0f * 65536.0f)) + 32768;
}

template <class RowStore> bool TappedFrame::EachRow(const CropWindow &region, RowStore &&rowStore) const
{
	if (m_format != VIDEO_FORMAT_I444 && m_format != VIDEO_FORMAT_I420 && m_format != VIDEO_FORMAT_NV12)
		return false;
	const CropWindow r = ClipToImage(region, m_width, m_height);
	if (r.width <= 0 || r.height <= 0)
		return true;
	const uint8_t *luma = m_planes[0].data();
	if (m_format == VIDEO_FORMAT_I444) {
		for (int32_t y = r.y; y < r.y + r.height; y++) {
			const size_t rowStart = size_t(y) * size_t(m_width);
			rowStore(y, r, luma + rowStart + r.x, m_planes[1].data() + rowStart + r.x,
				 m_planes[2].data() + rowStart + r.x);
		}
		return true;
	}

	// Each pixel's chroma along the region's part of a row.
	m_pixelChroma.resize(2 * size_t(r.width));
	uint8_t *pixelCb = m_pixelChroma.data();
	uint8_t *pixelCr = pixelCb + r.width;
	// 4:2:0: a frame row samples the chroma a quarter of a chroma row above its centre, a
	// column the chroma column it shares its left edge with, as the host's conversion does.
	// The region's columns read the chroma columns from its left one's to one past its
	// right one's.
	const bool packed = m_format == VIDEO_FORMAT_NV12;
	const int32_t chromaWidth = (m_width + 1) / 2;
	const int32_t chromaHeight = (m_height + 1) / 2;
	const int32_t firstChroma = r.x >> 1;
	const int32_t endChroma = std::min(chromaWidth, ((r.x + r.width - 1) >> 1) + 2);
	m_chromaRows.resize(2 * size_t(chromaWidth));
	uint8_t *rowCb = m_chromaRows.data();
	uint8_t *rowCr = rowCb + chromaWidth;
	for (int32_t y = r.y; y < r.y + r.height; y++) {
		const Sample row = ChromaSample(y * 0.5 - 0.25, chromaHeight);
		if (packed) {
			const uint8_t *a = m_planes[1].data() + size_t(row.first) * size_t(m_rowBytes[1]);
			const uint8_t *b = m_planes[1].data() + size_t(row.second) * size_t(m_rowBytes[1]);
			for (int32_t k = firstChroma; k < endChroma; k++) {
				rowCb[k] = uint8_t(Lerp(a[2 * k], b[2 * k], row.weight));
				rowCr[k] = uint8_t(Lerp(a[2 * k + 1], b[2 * k + 1], row.weight));
			}
		} else {
			const size_t first = size_t(row.first) * size_t(m_rowBytes[1]) + size_t(firstChroma);
			const size_t second = size_t(row.second) * size_t(m_rowBytes[1]) + size_t(firstChroma);
			const int32_t count = endChroma - firstChroma;
			LerpRow(m_planes[1].data() + first, m_planes[1].data() + second, row.weight, rowCb + firstChroma, count);
			LerpRow(m_planes[2].data() + first, m_planes[2].data() + second, row.weight, rowCr + firstChroma, count);
		}
		ExpandRow(rowCb, chromaWidth, r.x, r.width, pixelCb);
		ExpandRow(rowCr, chromaWidth, r.x, r.width, pixelCr);
		rowStore(y, r, luma + size_t(y) * size_t(m_width) + r.x, pixelCb, pixelCr);
	}
	return true;
}

template <class Store> bool TappedFrame::EachColour(const CropWindow &region, Store &&put) const
{
	Shares shares;
	MakeShares(shares);
	return EachRow(region, [&](int32_t y, const CropWindow &r, const uint8_t *luma, const uint8_t *cb,
				   const uint8_t *cr) {
		const size_t rowStart = size_t(y) * size_t(m_width) + size_t(r.x);
		for (int32_t i = 0; i < r.width; i++) {
			int32_t rgb[3];
			shares.Store(luma[i], cb[i], cr[i], rgb);
			put(rowStart + size_t(i), rgb[0], rgb[1], rgb[2]);
		}
	});
}

bool TappedFrame::ColourFromYuv(uint8_t *out) const
{
	return EachColour(CropWindow{0, 0, m_width, m_height}, [out](size_t pixel, int32_t r, int32_t g, int32_t b) {
		uint8_t *p = out + pixel * 4;
		p[0] = uint8_t(r);
		p[1] = uint8_t(g);
		p[2] = uint8_t(b);
		p[3] = 255;
	});
}

ImageWrapper TappedFrame::Packed() const
{
	if (Empty() || (m_format != VIDEO_FORMAT_RGBA && m_format != VIDEO_FORMAT_BGRA && m_format != VIDEO_FORMAT_BGRX))
		return ImageWrapper();
	// The grey conversions read only the colour channels, so BGRX passes as BGRA.
	return ImageWrapper(m_width, m_height, m_rowBytes[0],
			    m_format == VIDEO_FORMAT_RGBA ? ImageType::RGBA : ImageType::BGRA, m_planes[0].data());
}

bool TappedFrame::Intensity(const CropWindow &region, uint8_t *intensity) const
{
	if (Empty() || !Packed().Empty() || !intensity)
		return false;
	Shares shares;
	MakeShares(shares);
	const bool oneLumaShare = std::all_of(std::begin(shares.share[0]), std::end(shares.share[0]),
					      [](const int32_t *s) { return s[0] == s[1] && s[1] == s[2]; });
	if (!oneLumaShare)
		return EachColour(region, [intensity](size_t pixel, int32_t r, int32_t g, int32_t b) {
			intensity[pixel] = uint8_t((r + g + b) / 3);
		});
	// The luma adds the same to each channel (as it does in every YUV matrix): the chroma's
	// part of each channel is summed once a pixel, and a pixel then takes one look-up and
	// three clamps, in plain loops. The sums are Colour()'s, so the values are too.
	return EachRow(region, [&](int32_t y, const CropWindow &r, const uint8_t *luma, const uint8_t *cb,
				   const uint8_t *cr) {
		m_channelSums.resize(4 * size_t(r.width));
		int32_t *red = m_channelSums.data();
		int32_t *green = red + r.width;
		int32_t *blue = green + r.width;
		int32_t *lumaShare = blue + r.width;
		for (int32_t i = 0; i < r.width; i++) {
			red[i] = shares.offset[0] + shares.share[1][cb[i]][0] + shares.share[2][cr[i]][0];
			green[i] = shares.offset[1] + shares.share[1][cb[i]][1] + shares.share[2][cr[i]][1];
			blue[i] = shares.offset[2] + shares.share[1][cb[i]][2] + shares.share[2][cr[i]][2];
			lumaShare[i] = shares.share[0][luma[i]][0];
		}
		uint8_t *out = intensity + size_t(y) * size_t(m_width) + size_t(r.x);
		int32_t i = 0;
#if defined(__SSE2__)
		// Eight pixels at a time, with the same integer steps: the channels clamped through
		// the saturating packs and a clamp, and the sum (at most 765) divided by three as
		// (sum * 43691) >> 17, which equals sum / 3 for any sum below 65536.
		const __m128i zero = _mm_setzero_si128();
		const __m128i top = _mm_set1_epi16(255);
		const __m128i third = _mm_set1_epi16(int16_t(uint16_t(43691)));
		auto channel = [&](const int32_t *sums, int32_t at, __m128i share0, __m128i share1) {
			const __m128i a = _mm_srai_epi32(
				_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + at)), share0), 16);
			const __m128i b = _mm_srai_epi32(
				_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + at + 4)), share1),
				16);
			return _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(a, b), top), zero);
		};
		for (; i + 8 <= r.width; i += 8) {
			const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lumaShare + i));
			const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lumaShare + i + 4));
			const __m128i sum = _mm_add_epi16(_mm_add_epi16(channel(red, i, s0, s1), channel(green, i, s0, s1)),
							  channel(blue, i, s0, s1));
			const __m128i quotient = _mm_srli_epi16(_mm_mulhi_epu16(sum, third), 1);
			_mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(quotient, quotient));
		}
#endif
		for (; i < r.width; i++) {
			const int32_t s = lumaShare[i];
			const int32_t sum = std::clamp((red[i] + s) >> 16, 0, 255) + std::clamp((green[i] + s) >> 16, 0, 255) +
					    std::clamp((blue[i] + s) >> 16, 0, 255);
			out[i] = uint8_t(sum / 3);
		}
	});
}

ImageWrapper TappedFrame::LumaPlane() const
{
	if (Empty() || !Packed().Empty())
		return ImageWrapper();
	return ImageWrapper(m_width, m_height, m_rowBytes[0], ImageType::Gray, m_planes[0].data());
}

void TappedFrame::LumaLevels(uint8_t levels[256]) const
{
	Shares shares;
	MakeShares(shares);
	for (int v = 0; v < 256; v++) {
		int32_t rgb[3];
		shares.Store(v, 128, 128, rgb);
		// Rec. 601, rounded, with the weights the luma copies of a colour frame use.
		const float y = 0.299f * float(rgb[0]) + 0.587f * float(rgb[1]) + 0.114f * float(rgb[2]);
		levels[v] = static_cast<uint8_t>(std::min(y + 0.5f, 255.0f));
	}
}

} // namespace Plugin
