// Writes the nine built-in colour images (resources/null.png ... resources/cyan.png): small
// squares of one colour each, 8-bit RGBA. "null" is fully transparent black, so a material
// that binds it shows nothing of its texture.
//
//   gen-colour-images [output folder]   (default: the source tree's data/resources)
#include <cstdint>
#include <cstdio>
#include <string>

#include "Png.h"

namespace {

constexpr uint32_t kSide = 4;

struct Colour {
	const char *file;
	uint8_t rgba[4];
};

constexpr Colour kColours[] = {
	{"null.png", {0, 0, 0, 0}},         {"white.png", {255, 255, 255, 255}}, {"black.png", {0, 0, 0, 255}},
	{"red.png", {255, 0, 0, 255}},      {"green.png", {0, 255, 0, 255}},     {"blue.png", {0, 0, 255, 255}},
	{"yellow.png", {255, 255, 0, 255}}, {"magenta.png", {255, 0, 255, 255}}, {"cyan.png", {0, 255, 255, 255}},
};

} // namespace

int main(int argc, char **argv)
{
	const std::string folder = argc > 1 ? argv[1] : MORVANE_SOURCE_DIR "/data/resources";
	for (const Colour &colour : kColours) {
		TestHost::Image image;
		image.width = kSide;
		image.height = kSide;
		for (uint32_t i = 0; i < kSide * kSide; ++i)
			image.rgba.insert(image.rgba.end(), colour.rgba, colour.rgba + 4);
		const std::string path = folder + "/" + colour.file;
		std::string error;
		if (!TestHost::WritePng(path, image, &error)) {
			std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
			return 1;
		}
		std::printf("%s\n", path.c_str());
	}
	return 0;
}
