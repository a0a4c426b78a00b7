// The filter draws every mask through its perspective camera with the models' cover of the
// view bounded: a model blown up round the camera is not drawn, and the rest of the mask is.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "TestHost.h"

namespace {

using namespace PluginTest;
using TestHost::Host;

TEST(CameraCover, AModelRoundTheCameraIsSkippedAndTheRestOfTheMaskDrawn)
{
	Host::Get()->ClearLog();
	const fs::path folder = fs::path(Host::Get()->RuntimeDir()) / "camera-cover";
	fs::create_directories(folder);
	// A red plate at the nose, and a red sphere of 960 triangles scaled round the camera,
	// which would fill the whole picture.
	std::ofstream(folder / "cover.json") << R"({
	"name": "cover",
	"parts": {
		"ball": {"parent": "nose", "scale": {"x": 400.0, "y": 400.0, "z": 400.0}, "resource": "ballModel"},
		"plate": {"parent": "nose", "scale": {"x": 2.0, "y": 2.0, "z": 1.0}, "resource": "plateModel"}
	},
	"resources": {
		"ballModel": {"type": "model", "mesh": "meshSphere", "material": "red"},
		"plateModel": {"type": "model", "mesh": "meshQuad", "material": "red"},
		"red": {"type": "material", "effect": "effectDefault", "culling": "neither",
			"parameters": {"image": {"type": "texture", "value": "imageRed"}}}
	}
})";

	Scene scene("photos/astronaut.png", Settings()
						    .Int("Mask", kMissingMask)
						    .Bool("demoMode", true)
						    .Double("demoInterval", 1000.0)
						    .String("demoFolder", folder.string()));
	auto red = [](const Rgba &p) { return p.r > 200 && p.g < 60 && p.b < 60; };
	TestHost::Image shown;
	const bool plate = WaitUntil(
		[&] {
			shown = scene.Render();
			return red(PixelAt(shown, kFaceX, kFaceY + 10));
		},
		20s);
	ASSERT_TRUE(plate);
	EXPECT_FALSE(red(PixelAt(shown, 5, 5)));
	EXPECT_EQ(Host::Get()->LogCount("model 'ballModel' would cover more of the view than the 128 its pass may"), 1u);
	EXPECT_EQ(Host::Get()->LogCount("model 'plateModel' would cover"), 0u);
	fs::remove_all(folder);
}

} // namespace
