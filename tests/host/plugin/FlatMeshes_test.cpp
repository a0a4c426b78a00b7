// The flat built-in meshes on a face, drawn with the material's default culling: an unturned
// part shows their front, so they are drawn.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "TestHost.h"

namespace {

using namespace PluginTest;
using TestHost::Host;

// A red plate of the mesh at the nose tip; the material leaves "culling" at its default.
std::string PlateMask(const std::string &mesh)
{
	return R"({
	"name": "flat plate",
	"parts": {"plate": {"parent": "nose", "scale": {"x": 2.0, "y": 2.0, "z": 1.0}, "resource": "plateModel"}},
	"resources": {
		"plateModel": {"type": "model", "mesh": ")" +
	       mesh + R"(", "material": "plateMaterial"},
		"plateMaterial": {"type": "material", "effect": "effectDefault",
			"parameters": {"image": {"type": "texture", "value": "imageRed"}}}
	}
})";
}

class FlatMesh : public testing::TestWithParam<const char *> {};

TEST_P(FlatMesh, FacesTheCameraOnAnUnturnedFace)
{
	Host::Get()->ClearLog();
	const fs::path folder = fs::path(Host::Get()->RuntimeDir()) / (std::string("flat-") + GetParam());
	fs::create_directories(folder);
	std::ofstream(folder / "plate.json") << PlateMask(GetParam());

	Scene scene("photos/astronaut.png", Settings()
						    .Int("Mask", kMissingMask)
						    .Bool("demoMode", true)
						    .Double("demoInterval", 1000.0)
						    .String("demoFolder", folder.string()));
	// The plate covers the nose tip; a plate whose back faced the camera would be culled.
	const bool shown = WaitUntil(
		[&] {
			const Rgba p = PixelAt(scene.Render(), kFaceX, kFaceY + 10);
			return p.r > 200 && p.g < 60 && p.b < 60;
		},
		20s);
	EXPECT_TRUE(shown) << GetParam();
	fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(BuiltIns, FlatMesh, testing::Values("meshQuad", "meshTriangle"),
			 [](const auto &info) { return std::string(info.param); });

} // namespace
