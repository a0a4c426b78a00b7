// Shared by the pinned-behaviour tests: a module data folder whose first choices are the
// masks these tests draw, pictures made from the portrait, and where a colour lands.
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../plugin/PluginTestSupport.h"
#include "ReadBack.h"
#include "TestHost.h"

namespace Pinned {

namespace fs = std::filesystem;
using PluginTest::Rgba;

// "Mask" choices of the data folder made by MakeDataDir.
constexpr int kPoseMask = 0;     // masks/mask1.json: red at the nose, green up the face
constexpr int kOccluderMask = 1; // masks/mask2.json: a depth-only head and a plate behind it
constexpr int kRedMask = 2;      // masks/mask3.json: the red plate at the nose

inline std::string MakeDataDir()
{
	char pattern[] = "/tmp/morvane-pinned-data-XXXXXX";
	const char *made = mkdtemp(pattern);
	if (!made)
		return {};
	const fs::path dir = made;
	for (const auto &entry : fs::directory_iterator(MORVANE_BUILD_DATA_DIR))
		if (entry.path().filename() != "masks")
			fs::create_symlink(entry.path(), dir / entry.path().filename());
	fs::create_directory(dir / "masks");
	fs::copy_file(PluginTest::MaskFile("pinned-pose.json"), dir / "masks/mask1.json");
	fs::copy_file(PluginTest::MaskFile("pinned-occluder.json"), dir / "masks/mask2.json");
	fs::copy_file(PluginTest::MaskFile("plugin-red.json"), dir / "masks/mask3.json");
	static std::string removeAtExit;
	removeAtExit = dir.string();
	std::atexit([] {
		std::error_code ignored;
		fs::remove_all(removeAtExit, ignored);
	});
	return dir.string();
}

inline bool IsRed(const uint8_t *p)
{
	return p[0] > 200 && p[1] < 60 && p[2] < 60 && p[3] > 200;
}

inline bool IsGreen(const uint8_t *p)
{
	return p[1] > 200 && p[0] < 60 && p[2] < 60 && p[3] > 200;
}

inline bool IsBlue(const uint8_t *p)
{
	return p[2] > 200 && p[0] < 60 && p[1] < 60 && p[3] > 200;
}

// The portrait turned by `degrees` about (cx, cy), clockwise on the screen for a positive
// angle, and mirrored left to right afterwards when `mirror` is set; grey outside.
inline TestHost::Image Turned(const TestHost::Image &source, double degrees, double cx, double cy, bool mirror)
{
	TestHost::Image out;
	out.width = source.width;
	out.height = source.height;
	out.rgba.assign(source.rgba.size(), 128);
	const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
	for (uint32_t y = 0; y < out.height; y++)
		for (uint32_t x = 0; x < out.width; x++) {
			const double ox = mirror ? double(out.width - 1 - x) : double(x);
			// Inverse rotation of the output pixel into the source, bilinear.
			const double dx = ox - cx, dy = double(y) - cy;
			const double sx = cx + c * dx + s * dy, sy = cy - s * dx + c * dy;
			const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
			if (x0 < 0 || y0 < 0 || x0 + 1 >= int(source.width) || y0 + 1 >= int(source.height))
				continue;
			const double fx = sx - x0, fy = sy - y0;
			uint8_t *o = &out.rgba[(size_t(y) * out.width + x) * 4];
			for (int k = 0; k < 4; k++) {
				const double v = (1 - fx) * (1 - fy) * source.At(x0, y0)[k] +
						 fx * (1 - fy) * source.At(x0 + 1, y0)[k] +
						 (1 - fx) * fy * source.At(x0, y0 + 1)[k] + fx * fy * source.At(x0 + 1, y0 + 1)[k];
				o[k] = uint8_t(std::lround(v));
			}
		}
	return out;
}

inline std::string WriteScratch(const std::string &name, const TestHost::Image &image)
{
	const std::string file = (fs::path(TestHost::Host::Get()->RuntimeDir()) / name).string();
	std::string error;
	EXPECT_TRUE(TestHost::WritePng(file, image, &error)) << error;
	return file;
}

} // namespace Pinned
