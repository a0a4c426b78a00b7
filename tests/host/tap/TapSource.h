#pragma once

// An asynchronous source of the test's own, fed frames the test makes, for the filter's
// path that takes a source's frames before the host uploads them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <obs.h>

namespace TapTest {

// One frame of a layout, filled with smooth gradients in every component (so the sampling
// position of half-size chroma shifts a value by a level or so, not more), in padded rows.
class SyntheticFrame {
public:
	SyntheticFrame(video_format format, uint32_t width, uint32_t height, video_colorspace space,
		       video_range_type range)
	{
		std::memset(&m_frame, 0, sizeof(m_frame));
		m_frame.format = format;
		m_frame.width = width;
		m_frame.height = height;
		m_frame.full_range = range == VIDEO_RANGE_FULL;
		video_format_get_parameters_for_format(space, range, format, m_frame.color_matrix,
						       m_frame.color_range_min, m_frame.color_range_max);
		const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
		auto plane = [&](int p, uint32_t rowBytes, uint32_t rows, auto value) {
			const uint32_t linesize = rowBytes + 12; // padded, as decoders leave rows
			m_planes[p].assign(size_t(linesize) * rows, 0xEE);
			for (uint32_t y = 0; y < rows; y++)
				for (uint32_t x = 0; x < rowBytes; x++)
					m_planes[p][size_t(y) * linesize + x] = value(x, y);
			m_frame.data[p] = m_planes[p].data();
			m_frame.linesize[p] = linesize;
		};
		auto wave = [](double base, double amplitude, double t) {
			return uint8_t(std::lround(base + amplitude * std::sin(t)));
		};
		auto luma = [&](uint32_t x, uint32_t y) { return wave(120, 90, x * 0.07 + y * 0.05); };
		auto cb = [&](uint32_t x, uint32_t y) { return wave(128, 80, x * 0.09 - y * 0.06); };
		auto cr = [&](uint32_t x, uint32_t y) { return wave(128, 80, x * 0.05 + y * 0.11 + 1.0); };
		switch (format) {
		case VIDEO_FORMAT_I420:
			plane(0, width, height, luma);
			plane(1, cw, ch, [&](uint32_t x, uint32_t y) { return cb(2 * x, 2 * y); });
			plane(2, cw, ch, [&](uint32_t x, uint32_t y) { return cr(2 * x, 2 * y); });
			break;
		case VIDEO_FORMAT_NV12:
			plane(0, width, height, luma);
			plane(1, cw * 2, ch, [&](uint32_t x, uint32_t y) {
				return (x & 1) ? cr(x & ~1u, 2 * y) : cb(x, 2 * y);
			});
			break;
		case VIDEO_FORMAT_I444:
			plane(0, width, height, luma);
			plane(1, width, height, cb);
			plane(2, width, height, cr);
			break;
		default: // packed, 4 bytes a pixel
			plane(0, width * 4, height, [&](uint32_t x, uint32_t y) {
				const uint32_t px = x / 4, c = x % 4;
				return c == 3 ? uint8_t(255) : wave(128, 100, px * (0.05 + 0.03 * c) + y * 0.07 * (c + 1));
			});
			break;
		}
	}
	const obs_source_frame *Frame() const { return &m_frame; }

private:
	obs_source_frame m_frame;
	std::vector<uint8_t> m_planes[3];
};

inline const char *TapSourceId()
{
	return "morvane_test_tap_source";
}

// A new private source of the test's asynchronous type, shown at once for every frame it
// is given (unbuffered).
inline obs_source_t *MakeTapSource(const char *name)
{
	static const bool registered = [] {
		obs_source_info info = {};
		info.id = TapSourceId();
		info.type = OBS_SOURCE_TYPE_INPUT;
		info.output_flags = OBS_SOURCE_ASYNC_VIDEO;
		info.get_name = [](void *) { return "tap test source"; };
		info.create = [](obs_data_t *, obs_source_t *source) -> void * { return source; };
		info.destroy = [](void *) {};
		obs_register_source(&info);
		return true;
	}();
	(void)registered;
	obs_source_t *source = obs_source_create_private(TapSourceId(), name, nullptr);
	if (source)
		obs_source_set_async_unbuffered(source, true);
	return source;
}

} // namespace TapTest
