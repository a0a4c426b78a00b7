#include "plugin/TappedFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

template <class Store, class RowDone>
bool TappedFrame::EachColour(Store &&put, RowDone &&rowDone) const
{
	// Each component's share of each colour channel, per 8-bit value, in 65536ths of a
	// level: the value normalised, clamped to the frame's range and through the matrix
	// (row i gives channel i: three weights and an offset).
	int32_t share[3][256][3];
	for (int c = 0; c < 3; c++)
		for (int v = 0; v < 256; v++) {
			const float t = std::clamp(float(v) / 255.0f, m_rangeMin[c], m_rangeMax[c]);
			for (int i = 0; i < 3; i++)
				share[c][v][i] = static_cast<int32_t>(std::lround(m_matrix[4 * i + c] * t * 255.0f * 65536.0f));
		}
	int32_t offset[3];
	for (int i = 0; i < 3; i++)
		offset[i] = static_cast<int32_t>(std::lround(m_matrix[4 * i + 3] * 255.0f * 65536.0f)) + 32768;
	auto store = [&](size_t pixel, int32_t y, int32_t cb, int32_t cr) {
		int32_t rgb[3];
		for (int i = 0; i < 3; i++) {
			const int32_t sum = offset[i] + share[0][y][i] + share[1][cb][i] + share[2][cr][i];
			rgb[i] = std::clamp(sum >> 16, 0, 255);
		}
		put(pixel, rgb[0], rgb[1], rgb[2]);
	};

	const uint8_t *luma = m_planes[0].data();
	if (m_format == VIDEO_FORMAT_I444) {
		const uint8_t *cbPlane = m_planes[1].data();
		const uint8_t *crPlane = m_planes[2].data();
		for (int32_t y = 0; y < m_height; y++) {
			for (int32_t x = 0; x < m_width; x++) {
				const size_t i = size_t(y) * size_t(m_width) + size_t(x);
				store(i, luma[i], cbPlane[i], crPlane[i]);
			}
			rowDone(y);
		}
		return true;
	}
	if (m_format != VIDEO_FORMAT_I420 && m_format != VIDEO_FORMAT_NV12)
		return false;

	// 4:2:0: a frame row samples the chroma a quarter of a chroma row above its centre, a
	// column the chroma column it shares its left edge with, as the host's conversion does.
	const bool packed = m_format == VIDEO_FORMAT_NV12;
	const int32_t chromaWidth = (m_width + 1) / 2;
	const int32_t chromaHeight = (m_height + 1) / 2;
	std::vector<uint8_t> rowCb(static_cast<size_t>(chromaWidth));
	std::vector<uint8_t> rowCr(static_cast<size_t>(chromaWidth));
	for (int32_t y = 0; y < m_height; y++) {
		const Sample row = ChromaSample(y * 0.5 - 0.25, chromaHeight);
		for (int32_t k = 0; k < chromaWidth; k++) {
			if (packed) {
				const uint8_t *a = m_planes[1].data() + size_t(row.first) * size_t(m_rowBytes[1]);
				const uint8_t *b = m_planes[1].data() + size_t(row.second) * size_t(m_rowBytes[1]);
				rowCb[size_t(k)] = uint8_t(Lerp(a[2 * k], b[2 * k], row.weight));
				rowCr[size_t(k)] = uint8_t(Lerp(a[2 * k + 1], b[2 * k + 1], row.weight));
			} else {
				const size_t first = size_t(row.first) * size_t(m_rowBytes[1]) + size_t(k);
				const size_t second = size_t(row.second) * size_t(m_rowBytes[1]) + size_t(k);
				rowCb[size_t(k)] = uint8_t(Lerp(m_planes[1][first], m_planes[1][second], row.weight));
				rowCr[size_t(k)] = uint8_t(Lerp(m_planes[2][first], m_planes[2][second], row.weight));
			}
		}
		const uint8_t *lumaRow = luma + size_t(y) * size_t(m_width);
		const size_t rowStart = size_t(y) * size_t(m_width);
		for (int32_t x = 0; x < m_width; x++) {
			const int32_t k = x >> 1;
			int32_t cb = rowCb[size_t(k)];
			int32_t cr = rowCr[size_t(k)];
			if ((x & 1) && k + 1 < chromaWidth) {
				cb = Lerp(cb, rowCb[size_t(k + 1)], 128);
				cr = Lerp(cr, rowCr[size_t(k + 1)], 128);
			}
			store(rowStart + size_t(x), lumaRow[x], cb, cr);
		}
		rowDone(y);
	}
	return true;
}

bool TappedFrame::ColourFromYuv(uint8_t *out) const
{
	return EachColour(
		[out](size_t pixel, int32_t r, int32_t g, int32_t b) {
			uint8_t *p = out + pixel * 4;
			p[0] = uint8_t(r);
			p[1] = uint8_t(g);
			p[2] = uint8_t(b);
			p[3] = 255;
		},
		[](int32_t) {});
}

ImageWrapper TappedFrame::Packed() const
{
	if (Empty() || (m_format != VIDEO_FORMAT_RGBA && m_format != VIDEO_FORMAT_BGRA && m_format != VIDEO_FORMAT_BGRX))
		return ImageWrapper();
	// The grey conversions read only the colour channels, so BGRX passes as BGRA.
	return ImageWrapper(m_width, m_height, m_rowBytes[0],
			    m_format == VIDEO_FORMAT_RGBA ? ImageType::RGBA : ImageType::BGRA, m_planes[0].data());
}

bool TappedFrame::Grey(uint8_t *intensity, LumaRows &luma) const
{
	if (Empty() || !Packed().Empty())
		return false;
	uint8_t *lumaRow = luma.Row(0);
	size_t rowStart = 0;
	return EachColour(
		[&](size_t pixel, int32_t r, int32_t g, int32_t b) {
			intensity[pixel] = uint8_t((r + g + b) / 3);
			// Rec. 601, rounded, with the weights the luma copies of a colour frame use.
			const float y = 0.299f * float(r) + 0.587f * float(g) + 0.114f * float(b);
			lumaRow[pixel - rowStart] = static_cast<uint8_t>(std::min(y + 0.5f, 255.0f));
		},
		[&](int32_t y) {
			luma.Done(y);
			if (y + 1 < m_height) {
				lumaRow = luma.Row(y + 1);
				rowStart += size_t(m_width);
			}
		});
}

} // namespace Plugin
