// Shared by the filter's live-host tests: a module data folder whose mask choices are the
// test masks, a filtered picture on the output channel, and picture comparisons.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <obs.h>

#include "TestHost.h"
#include "TimeScale.h"

namespace PluginTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The face in astronaut.png, reviewed by eye: its centre and half its size.
constexpr int kFaceX = 223;
constexpr int kFaceY = 127;
constexpr int kFaceHalf = 45;

// "Mask" choices of the data folder made by MakeDataDir.
constexpr int kRedMask = 0;    // masks/mask1.json: a red plate at the nose
constexpr int kGreenMask = 1;  // masks/mask2.json: a green plate
constexpr int kBrokenMask = 2; // masks/mask3.json: JSON cut short
constexpr int kMissingMask = 3; // masks/mask4.json: no such file
constexpr int kHalfRedMask = 4; // masks/mask5.json: a red plate at half opacity

// A file under tests/, or an absolute path as it is.
inline std::string PictureFile(const std::string &photo)
{
	return photo.rfind('/', 0) == 0 ? photo : TestHost::TestFile(photo);
}

inline std::string MaskFile(const std::string &name)
{
	return TestHost::TestFile("masks/" + name);
}

// A module data folder: the build tree's, with masks/ holding only the test masks.
inline std::string MakeDataDir()
{
	char pattern[] = "/tmp/morvane-plugin-data-XXXXXX";
	const char *made = mkdtemp(pattern);
	if (!made)
		return {};
	const fs::path dir = made;
	for (const auto &entry : fs::directory_iterator(MORVANE_BUILD_DATA_DIR)) {
		const std::string name = entry.path().filename().string();
		if (name != "masks")
			fs::create_symlink(entry.path(), dir / name);
	}
	fs::create_directory(dir / "masks");
	fs::copy_file(MaskFile("plugin-red.json"), dir / "masks/mask1.json");
	fs::copy_file(MaskFile("plugin-green.json"), dir / "masks/mask2.json");
	fs::copy_file(MaskFile("plugin-broken.json"), dir / "masks/mask3.json");
	fs::copy_file(MaskFile("plugin-translucent-red.json"), dir / "masks/mask5.json");
	static std::string removeAtExit;
	removeAtExit = dir.string();
	std::atexit([] {
		std::error_code ignored;
		fs::remove_all(removeAtExit, ignored);
	});
	return dir.string();
}

// The host's options for a program of these tests: the module in test mode, on the data
// folder above.
inline TestHost::Host::Options TestModeOptions()
{
	TestHost::Host::Options options;
	options.testMode = true;
	options.dataDir = MakeDataDir();
	return options;
}

inline bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
	const auto end = std::chrono::steady_clock::now() + TestHost::Scaled(timeout);
	while (!done()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(10ms);
	}
	return true;
}

struct Settings {
	obs_data_t *data = obs_data_create();
	Settings() = default;
	~Settings() { obs_data_release(data); }
	Settings(const Settings &) = delete;
	Settings &operator=(const Settings &) = delete;
	Settings &Int(const char *key, long long value)
	{
		obs_data_set_int(data, key, value);
		return *this;
	}
	Settings &Bool(const char *key, bool value)
	{
		obs_data_set_bool(data, key, value);
		return *this;
	}
	Settings &Double(const char *key, double value)
	{
		obs_data_set_double(data, key, value);
		return *this;
	}
	Settings &String(const char *key, const std::string &value)
	{
		obs_data_set_string(data, key, value.c_str());
		return *this;
	}
};

// A picture with the filter, on the output channel (so the video thread ticks and renders
// it as the host does for a shown source).
class Scene {
public:
	Scene(const std::string &photo, const Settings &settings)
	{
		std::string error;
		source = TestHost::Host::Get()->MakeSource(PictureFile(photo), &error);
		if (!source) {
			ADD_FAILURE() << error;
			return;
		}
		filter = TestHost::Host::Get()->AttachFilter(source, settings.data);
		EXPECT_NE(filter, nullptr);
		TestHost::Host::Get()->Show(source);
		EXPECT_TRUE(WaitUntil([&] { return obs_source_get_width(source) > 0; }, 10s));
	}
	~Scene()
	{
		obs_set_output_source(0, nullptr);
		if (filter) {
			// The host destroys a filter on a thread of its own: wait for it to finish, so
			// that the next test sees none of its lines or messages.
			const size_t finalized = TestHost::Host::Get()->LogCount("> Finalized.");
			obs_source_filter_remove(source, filter);
			obs_source_release(filter);
			EXPECT_TRUE(WaitUntil(
				[&] { return TestHost::Host::Get()->LogCount("> Finalized.") > finalized; },
				20s));
		}
		if (source)
			obs_source_release(source);
	}
	Scene(const Scene &) = delete;
	Scene &operator=(const Scene &) = delete;

	void Update(const Settings &settings) { obs_source_update(filter, settings.data); }
	TestHost::Image Render() { return TestHost::Host::Get()->Render(source); }

	obs_source_t *source = nullptr;
	obs_source_t *filter = nullptr;
};

// The picture as the source shows it without any filter.
inline TestHost::Image Unfiltered(const std::string &photo)
{
	std::string error;
	obs_source_t *source = TestHost::Host::Get()->MakeSource(PictureFile(photo), &error);
	if (!source) {
		ADD_FAILURE() << error;
		return {};
	}
	WaitUntil([&] { return obs_source_get_width(source) > 0; }, 10s);
	TestHost::Image image = TestHost::Host::Get()->Render(source);
	obs_source_release(source);
	return image;
}

struct Rgba {
	int r = 0, g = 0, b = 0, a = 0;
};

inline Rgba PixelAt(const TestHost::Image &image, int x, int y)
{
	const size_t i = (size_t(y) * image.width + size_t(x)) * 4;
	return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

// Pixels that differ by more than `tolerance` in any channel, outside the square of
// half-size `half` around (cx, cy) (pass half < 0 to compare everything).
inline size_t DifferingOutside(const TestHost::Image &a, const TestHost::Image &b, int cx, int cy,
			       int half, int tolerance = 2)
{
	if (a.width != b.width || a.height != b.height)
		return size_t(-1);
	size_t differing = 0;
	for (uint32_t y = 0; y < a.height; y++)
		for (uint32_t x = 0; x < a.width; x++) {
			if (half >= 0 && std::abs(int(x) - cx) <= half && std::abs(int(y) - cy) <= half)
				continue;
			const Rgba p = PixelAt(a, int(x), int(y)), q = PixelAt(b, int(x), int(y));
			if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance ||
			    std::abs(p.b - q.b) > tolerance || std::abs(p.a - q.a) > tolerance)
				differing++;
		}
	return differing;
}

// Two copies of the portrait's face side by side on white, inside the default search crops,
// and where each face's centre lands.
struct TwoFaces {
	TestHost::Image picture;
	int faceX[2] = {0, 0};
	int faceY = 0;
};

inline TwoFaces TwoFacesPicture(const TestHost::Image &portrait)
{
	TwoFaces made;
	TestHost::Image &canvas = made.picture;
	canvas.width = 500;
	canvas.height = 300;
	canvas.rgba.assign(size_t(canvas.width) * canvas.height * 4, 255);
	const int cropLeft = 140, cropTop = 40, cropWidth = 170, cropHeight = 180;
	const int pasteX[2] = {80, 250}, pasteY = 60;
	for (int copy = 0; copy < 2; copy++)
		for (int y = 0; y < cropHeight; y++)
			std::copy(portrait.At(cropLeft, cropTop + y), portrait.At(cropLeft, cropTop + y) + cropWidth * 4,
				  &canvas.rgba[(size_t(pasteY + y) * canvas.width + pasteX[copy]) * 4]);
	made.faceX[0] = pasteX[0] + kFaceX - cropLeft;
	made.faceX[1] = pasteX[1] + kFaceX - cropLeft;
	made.faceY = pasteY + kFaceY - cropTop;
	return made;
}

} // namespace PluginTest
