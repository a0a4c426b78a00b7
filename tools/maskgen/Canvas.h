// Procedural textures: a picture is a function of the texture coordinates (u right, v down,
// both 0 to 1), sampled several times a pixel so its edges are smooth, then stored as 8-bit
// RGBA (straight alpha) with its mip levels, or as a PNG file.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "Json.h"
#include "Payload.h"

namespace MaskGen {

constexpr double kPi = 3.14159265358979323846;

struct Rgba {
	double r = 0, g = 0, b = 0, a = 0;
};

inline Rgba Colour(int r, int g, int b, double a = 1)
{
	return {r / 255.0, g / 255.0, b / 255.0, a};
}

inline double Clamp01(double x)
{
	return std::min(1.0, std::max(0.0, x));
}

inline double Smooth(double edge0, double edge1, double x)
{
	const double t = Clamp01((x - edge0) / (edge1 - edge0));
	return t * t * (3 - 2 * t);
}

inline double Mix(double a, double b, double t)
{
	return a + (b - a) * t;
}

inline Rgba Mix(Rgba a, Rgba b, double t)
{
	return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t), Mix(a.a, b.a, t)};
}

inline Rgba Scaled(Rgba c, double s)
{
	return {Clamp01(c.r * s), Clamp01(c.g * s), Clamp01(c.b * s), c.a};
}

// `top` laid over `bottom` with coverage `cover` (0 to 1), straight alpha.
inline Rgba Over(Rgba bottom, Rgba top, double cover = 1)
{
	const double ta = top.a * Clamp01(cover);
	const double a = ta + bottom.a * (1 - ta);
	if (a <= 1e-9)
		return {Mix(bottom.r, top.r, Clamp01(cover)), Mix(bottom.g, top.g, Clamp01(cover)),
			Mix(bottom.b, top.b, Clamp01(cover)), 0};
	auto channel = [&](double t, double b) { return (t * ta + b * bottom.a * (1 - ta)) / a; };
	return {channel(top.r, bottom.r), channel(top.g, bottom.g), channel(top.b, bottom.b), a};
}

// Signed distances (negative inside).
inline double CircleDistance(double x, double y, double cx, double cy, double r)
{
	return std::hypot(x - cx, y - cy) - r;
}

inline double BoxDistance(double x, double y, double cx, double cy, double hw, double hh, double round = 0)
{
	const double dx = std::fabs(x - cx) - hw + round, dy = std::fabs(y - cy) - hh + round;
	return std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)) + std::min(std::max(dx, dy), 0.0) - round;
}

inline double SegmentDistance(double x, double y, double ax, double ay, double bx, double by)
{
	const double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
	const double t = Clamp01((px * dx + py * dy) / (dx * dx + dy * dy));
	return std::hypot(px - dx * t, py - dy * t);
}

// A star of `points` tips: outer radius r1, inner r0, first tip straight up.
inline double StarDistance(double x, double y, double cx, double cy, int points, double r0, double r1)
{
	const double dx = x - cx, dy = y - cy;
	const double angle = std::atan2(dx, -dy);
	const double sector = 2 * kPi / points;
	double a = std::fmod(angle + sector / 2 + 4 * kPi, sector) - sector / 2; // -sector/2..sector/2
	const double r = std::hypot(dx, dy);
	// Distance to the edge from tip (r1, 0) to valley (r0, sector/2), in the local frame.
	const double px = r * std::cos(std::fabs(a)), py = r * std::sin(std::fabs(a));
	const double tx = r1, ty = 0, vx = r0 * std::cos(sector / 2), vy = r0 * std::sin(sector / 2);
	const double ex = vx - tx, ey = vy - ty;
	const double cross = ex * (py - ty) - ey * (px - tx);
	const double d = SegmentDistance(px, py, tx, ty, vx, vy);
	return cross > 0 ? -d : d;
}

// Coverage of a shape from its signed distance, with an edge `soft` wide.
inline double Inside(double distance, double soft)
{
	return 1 - Smooth(-soft, soft, distance);
}

// A deterministic pseudo-random sequence (no seeding from the clock).
class Lcg {
public:
	explicit Lcg(uint32_t seed) : m_state(seed) {}
	double Next()
	{
		m_state = m_state * 1664525u + 1013904223u;
		return double(m_state >> 8) / double(1u << 24);
	}
	double Between(double a, double b) { return a + (b - a) * Next(); }

private:
	uint32_t m_state;
};

// Smooth value noise on a grid of `cells` that wraps at 1 in both directions.
inline double Noise(double u, double v, int cells, uint32_t seed)
{
	auto lattice = [&](int i, int j) {
		i = ((i % cells) + cells) % cells;
		j = ((j % cells) + cells) % cells;
		uint32_t h = uint32_t(i) * 73856093u ^ uint32_t(j) * 19349663u ^ seed * 83492791u;
		h ^= h >> 13;
		h *= 0x5bd1e995u;
		h ^= h >> 15;
		return double(h & 0xffff) / 65535.0;
	};
	const double x = u * cells, y = v * cells;
	const int i = int(std::floor(x)), j = int(std::floor(y));
	const double fx = x - i, fy = y - j;
	const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
	return Mix(Mix(lattice(i, j), lattice(i + 1, j), sx), Mix(lattice(i, j + 1), lattice(i + 1, j + 1), sx), sy);
}

class Canvas {
public:
	using Picture = std::function<Rgba(double u, double v)>;

	Canvas(int width, int height, const Picture &picture, int samples = 3) : m_width(width), m_height(height)
	{
		m_pixels.resize(size_t(width) * height);
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x) {
				std::vector<Rgba> got;
				for (int sy = 0; sy < samples; ++sy)
					for (int sx = 0; sx < samples; ++sx)
						got.push_back(picture((x + (sx + 0.5) / samples) / width,
								      (y + (sy + 0.5) / samples) / height));
				m_pixels[size_t(y) * width + x] = Average(got);
			}
	}

	int Width() const { return m_width; }
	int Height() const { return m_height; }

	// An image resource of raw levels, the whole mip chain when the size is a power of two.
	Json RawImage() const
	{
		const bool powerOfTwo = (m_width & (m_width - 1)) == 0 && (m_height & (m_height - 1)) == 0;
		std::vector<std::vector<Rgba>> levels = {m_pixels};
		int w = m_width, h = m_height;
		while (powerOfTwo && (w > 1 || h > 1)) {
			const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
			std::vector<Rgba> next(size_t(nw) * nh);
			for (int y = 0; y < nh; ++y)
				for (int x = 0; x < nw; ++x) {
					std::vector<Rgba> four;
					for (int dy = 0; dy < 2; ++dy)
						for (int dx = 0; dx < 2; ++dx)
							four.push_back(levels.back()[size_t(std::min(h - 1, 2 * y + dy)) * w +
										     std::min(w - 1, 2 * x + dx)]);
					next[size_t(y) * nw + x] = Average(four);
				}
			levels.push_back(std::move(next));
			w = nw;
			h = nh;
		}
		Json image;
		image.Set("type", "image").Set("width", m_width).Set("height", m_height).Set("bpp", 4);
		image.Set("mip-levels", int(levels.size()));
		for (size_t i = 0; i < levels.size(); ++i)
			image.Set("mip-data-" + std::to_string(i), Packed(Bytes8(levels[i])));
		return image;
	}

	// An image resource carrying a PNG file.
	Json PngImage() const { return Json().Set("type", "image").Set("data", Plain(Png())); }

	Bytes Png() const
	{
		Bytes raw;
		const Bytes pixels = Bytes8(m_pixels);
		for (int y = 0; y < m_height; ++y) {
			raw.push_back(0);
			raw.insert(raw.end(), pixels.begin() + size_t(y) * m_width * 4,
				   pixels.begin() + size_t(y + 1) * m_width * 4);
		}
		Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
		Bytes header;
		PutU32(header, uint32_t(m_width));
		PutU32(header, uint32_t(m_height));
		header.insert(header.end(), {8, 6, 0, 0, 0});
		Chunk(file, "IHDR", header);
		Chunk(file, "IDAT", Deflate(raw));
		Chunk(file, "IEND", {});
		return file;
	}

private:
	static Rgba Average(const std::vector<Rgba> &samples)
	{
		double r = 0, g = 0, b = 0, a = 0, pr = 0, pg = 0, pb = 0;
		for (const Rgba &s : samples) {
			r += s.r * s.a;
			g += s.g * s.a;
			b += s.b * s.a;
			a += s.a;
			pr += s.r;
			pg += s.g;
			pb += s.b;
		}
		const double n = double(samples.size());
		// Fully clear pixels keep the colour of their surroundings, so filtering does not
		// darken the edges of shapes.
		if (a <= 1e-6)
			return {pr / n, pg / n, pb / n, 0};
		return {r / a, g / a, b / a, a / n};
	}

	static Bytes Bytes8(const std::vector<Rgba> &pixels)
	{
		Bytes out;
		out.reserve(pixels.size() * 4);
		auto byte = [](double x) { return uint8_t(std::lround(Clamp01(x) * 255)); };
		for (const Rgba &p : pixels) {
			out.push_back(byte(p.r));
			out.push_back(byte(p.g));
			out.push_back(byte(p.b));
			out.push_back(byte(p.a));
		}
		return out;
	}

	static void PutU32(Bytes &out, uint32_t v)
	{
		for (int shift = 24; shift >= 0; shift -= 8)
			out.push_back(uint8_t(v >> shift));
	}

	static void Chunk(Bytes &out, const char type[4], const Bytes &data)
	{
		PutU32(out, uint32_t(data.size()));
		const size_t typeAt = out.size();
		out.insert(out.end(), type, type + 4);
		out.insert(out.end(), data.begin(), data.end());
		PutU32(out, uint32_t(crc32(0L, out.data() + typeAt, uInt(4 + data.size()))));
	}

	int m_width, m_height;
	std::vector<Rgba> m_pixels;
};

} // namespace MaskGen
