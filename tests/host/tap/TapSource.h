#pragma once

// An asynchronous source of the test's own, fed frames the test makes, for the filter's
// path that takes a source's frames before the host uploads them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <obs.h>

#include "Png.h"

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

// A picture (RGBA, as the host draws it) as one frame of a layout: I420 or I422 with the
// host's own matrix for the colour space and range (so the host draws the picture back,
// give or take the chroma's rounding and subsampling), or RGBA as it is.
class PictureFrame {
public:
	PictureFrame(const TestHost::Image &picture, video_format format, video_colorspace space = VIDEO_CS_709,
		     video_range_type range = VIDEO_RANGE_PARTIAL)
	{
		std::memset(&m_frame, 0, sizeof(m_frame));
		m_frame.format = format;
		m_frame.width = picture.width;
		m_frame.height = picture.height;
		m_frame.full_range = range == VIDEO_RANGE_FULL;
		video_format_get_parameters_for_format(space, range, format, m_frame.color_matrix,
						       m_frame.color_range_min, m_frame.color_range_max);
		const uint32_t w = picture.width, h = picture.height;
		if (format == VIDEO_FORMAT_RGBA) {
			m_planes[0] = picture.rgba;
			m_frame.data[0] = m_planes[0].data();
			m_frame.linesize[0] = w * 4;
			return;
		}
		// The matrix takes normalised (Y, Cb, Cr, 1) to RGB; its inverse makes the planes.
		const float *m = m_frame.color_matrix;
		double a[3][3], inv[3][3];
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				a[r][c] = m[r * 4 + c];
		const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
				   a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
				   a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++) {
				const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
				inv[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
			}
		auto yuv = [&](uint32_t x, uint32_t y, int k) {
			const uint8_t *p = picture.At(x, y);
			double v = 0.0;
			for (int c = 0; c < 3; c++)
				v += inv[k][c] * (p[c] / 255.0 - m[c * 4 + 3]);
			return v;
		};
		auto level = [](double v) { return uint8_t(std::clamp(std::lround(v * 255.0), 0L, 255L)); };
		const bool half = format == VIDEO_FORMAT_I420;
		const uint32_t cw = (w + 1) / 2, ch = half ? (h + 1) / 2 : h;
		m_planes[0].resize(size_t(w) * h);
		for (uint32_t y = 0; y < h; y++)
			for (uint32_t x = 0; x < w; x++)
				m_planes[0][size_t(y) * w + x] = level(yuv(x, y, 0));
		for (int k = 1; k < 3; k++) {
			m_planes[k].resize(size_t(cw) * ch);
			// Each chroma sample is the mean of the pixels it covers.
			for (uint32_t cy = 0; cy < ch; cy++)
				for (uint32_t cx = 0; cx < cw; cx++) {
					double sum = 0.0;
					int n = 0;
					for (uint32_t y = half ? 2 * cy : cy; y < std::min(h, half ? 2 * cy + 2 : cy + 1); y++)
						for (uint32_t x = 2 * cx; x < std::min(w, 2 * cx + 2); x++, n++)
							sum += yuv(x, y, k);
					m_planes[k][size_t(cy) * cw + cx] = level(sum / n);
				}
		}
		for (int p = 0; p < 3; p++) {
			m_frame.data[p] = m_planes[p].data();
			m_frame.linesize[p] = p == 0 ? w : cw;
		}
	}
	const obs_source_frame *Frame() const { return &m_frame; }

private:
	obs_source_frame m_frame;
	std::vector<uint8_t> m_planes[3];
};

// Hands one frame to an asynchronous source again and again from a thread of its own, at
// about `fps` frames a second with increasing timestamps, as a decoder or a camera would;
// Stop() and Start() pause and resume it, Show() hands another frame from then on (the
// frame's planes must outlive the feeder).
class FrameFeeder {
public:
	FrameFeeder(obs_source_t *source, const obs_source_frame *frame, int fps = 30)
		: m_source(source), m_frame(frame), m_interval(std::chrono::nanoseconds(1000000000 / fps))
	{
	}
	~FrameFeeder() { Stop(); }
	FrameFeeder(const FrameFeeder &) = delete;
	FrameFeeder &operator=(const FrameFeeder &) = delete;

	void Start()
	{
		if (m_thread.joinable())
			return;
		m_running = true;
		m_thread = std::thread([this] {
			auto next = std::chrono::steady_clock::now();
			while (m_running) {
				obs_source_frame frame = *m_frame.load();
				frame.timestamp = m_timestamp;
				m_timestamp += uint64_t(m_interval.count());
				obs_source_output_video(m_source, &frame);
				++m_sent;
				next += m_interval;
				std::this_thread::sleep_until(next);
			}
		});
	}
	void Stop()
	{
		m_running = false;
		if (m_thread.joinable())
			m_thread.join();
	}
	uint64_t Sent() const { return m_sent; }
	void Show(const obs_source_frame *frame) { m_frame = frame; }

private:
	obs_source_t *m_source;
	std::atomic<const obs_source_frame *> m_frame;
	std::chrono::nanoseconds m_interval;
	std::thread m_thread;
	std::atomic<bool> m_running{false};
	std::atomic<uint64_t> m_sent{0};
	uint64_t m_timestamp = 1000000000;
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
