// Models drawn by the document inside the live host: where a part puts them, which pass draws
// them, and what a model that cannot be resolved leaves behind.
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "MaterialHostFixture.h"
#include "MaterialHostSupport.h"
#include "TestHost.h"
#include "mask/resources/Material.h"
#include "mask/resources/Mesh.h"
#include "mask/resources/Model.h"

namespace {

using Mask::Resource::Material;
using Mask::Resource::Mesh;
using Mask::Resource::Model;
using MaterialHostTest::Draw;
using MaterialHostTest::Find;
using MaterialHostTest::IsGreen;
using MaterialHostTest::IsRed;
using MaterialHostTest::kPixelsPerUnit;
using MaterialHostTest::PixelOf;
using MaterialHostTest::Spot;
using TestHost::Host;

// The built-in quad spans -1 to 1 on x and y.
const std::string kResources = R"("resources": {
	"red": {"type": "material", "effect": "effectDefault", "culling": "neither",
	        "parameters": {"image": {"type": "image", "value": "imageRed"}}},
	"ghost": {"type": "material", "effect": "effectDefault", "culling": "neither",
	          "depth-only": true, "opaque": false,
	          "parameters": {"image": {"type": "image", "value": "imageGreen"}}},
	"redQuad": {"type": "model", "mesh": "meshQuad", "material": "red"},
	"ghostQuad": {"type": "model", "mesh": "meshQuad", "material": "ghost"}
})";

class ModelDraw : public MaterialHostTest::MaskTest {};

TEST_F(ModelDraw, TheQuadLandsWhereThePartPutsIt)
{
	struct Case {
		float x, y, scale;
	};
	// Each quad lies wholly within the view of -4 to 4, so no edge is clipped and the red spot's
	// centre is the part's position. In (2, -1) the axes differ in size and sign, so swapping or
	// flipping them would show: it must land at pixel (96, 48).
	const Case cases[] = {{0.0f, 0.0f, 1.0f}, {2.0f, -1.0f, 1.0f}, {-2.5f, 1.5f, 1.0f}, {1.0f, 2.0f, 0.5f}};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " scale " << c.scale);
		mask = std::make_unique<Mask::MaskData>();
		Load(R"({"parts": {"p": {"position": {"x": )" + std::to_string(c.x) + R"(, "y": )" + std::to_string(c.y) +
		     R"(, "z": 0}, "scale": {"x": )" + std::to_string(c.scale) + R"(, "y": )" + std::to_string(c.scale) +
		     R"(, "z": 1}, "resource": "redQuad"}}, )" + kResources + "}");
		const Spot red = Find(Draw(*mask), IsRed);
		const double side = 2.0 * c.scale * kPixelsPerUnit;
		// At scale 1 a side is 2 * 16 = 32 pixels and the count 1024, give or take 16, which is
		// half a row for the edges.
		EXPECT_NEAR(double(red.count), side * side, side * 0.5);
		EXPECT_NEAR(red.x, PixelOf(c.x), 0.5);
		EXPECT_NEAR(red.y, PixelOf(c.y), 0.5);
		EXPECT_EQ(mask->store.Depth(), 0u);
	}
}

TEST_F(ModelDraw, OneModelDrawsAtEveryPartThatNamesIt)
{
	Load(R"({"parts": {"left": {"position": {"x": -2, "y": 0, "z": 0}, "resource": "redQuad"},
	                   "right": {"position": {"x": 2, "y": 0, "z": 0}, "resource": "redQuad"}}, )" +
	     kResources + "}");
	// Both parts hold the same object, so the position has to come from the part at draw time, not
	// from the model.
	EXPECT_EQ(mask->GetPart("left")->resources.at(0), mask->GetPart("right")->resources.at(0));
	const MaterialHostTest::Picture picture = Draw(*mask);
	const Spot both = Find(picture, IsRed);
	const double side = 2.0 * kPixelsPerUnit;
	EXPECT_NEAR(double(both.count), 2 * side * side, side);
	EXPECT_NEAR(both.x, PixelOf(0.0f), 0.5); // the two quads mirror each other
	// Any mirrored pair has its centre at the origin, so these probes check the actual places: the
	// quads cover x from -3 to -1 and from 1 to 3, which leaves the middle pixel empty.
	EXPECT_TRUE(IsRed(picture.At(uint32_t(PixelOf(-2.0f)), uint32_t(PixelOf(0.0f)))));
	EXPECT_TRUE(IsRed(picture.At(uint32_t(PixelOf(2.0f)), uint32_t(PixelOf(0.0f)))));
	EXPECT_FALSE(IsRed(picture.At(uint32_t(PixelOf(0.0f)), uint32_t(PixelOf(0.0f)))));
}

TEST_F(ModelDraw, ADepthOnlyMaterialDrawsItsModelInTheDepthPassAlone)
{
	// Opposite corners keep the quads from covering each other, so position as well as colour
	// tells which one was drawn.
	Load(R"({"parts": {"p": {"position": {"x": -2, "y": -2, "z": 0}, "resource": "ghostQuad"},
	                   "q": {"position": {"x": 2, "y": 2, "z": 0}, "resource": "redQuad"}}, )" +
	     kResources + "}");
	auto ghost = Get<Model>("ghostQuad");
	auto red = Get<Model>("redQuad");
	ASSERT_TRUE(ghost && red);
	// The model entries carry neither flag, so the answers come from their materials. "red" sets
	// neither, which gives the defaults: not depth-only, and opaque.
	EXPECT_TRUE(ghost->IsDepthOnly());
	EXPECT_FALSE(ghost->IsOpaque());
	EXPECT_FALSE(red->IsDepthOnly());
	EXPECT_TRUE(red->IsOpaque());

	const MaterialHostTest::Picture colour = Draw(*mask, false);
	EXPECT_EQ(Find(colour, IsGreen).count, 0u);
	EXPECT_NEAR(Find(colour, IsRed).x, PixelOf(2.0f), 0.5);

	// The depth pass writes colour too, which is why the ghost can be found here by its green.
	const MaterialHostTest::Picture depth = Draw(*mask, true);
	EXPECT_EQ(Find(depth, IsRed).count, 0u);
	const Spot green = Find(depth, IsGreen);
	// Without this check the position could be that of a spot with no pixels, which says nothing.
	EXPECT_GT(green.count, 0u);
	EXPECT_NEAR(green.x, PixelOf(-2.0f), 0.5);
	EXPECT_NEAR(green.y, PixelOf(-2.0f), 0.5);
}

TEST_F(ModelDraw, AModelWhoseMaterialIsMissingIsAbsentAndItsMeshStays)
{
	Load(R"({"parts": {"p": {"resource": "cube"}},
	         "resources": {"cube": {"type": "model", "mesh": "meshCube", "material": "nothing"}}})");
	// The failed model leaves neither an entry on the part nor one in the resource map, while the
	// mesh it named remains.
	EXPECT_TRUE(mask->GetPart("p")->resources.empty());
	EXPECT_EQ(mask->Resources().count("cube"), 0u);
	ASSERT_EQ(mask->Resources().count("meshCube"), 1u);
	EXPECT_TRUE(std::dynamic_pointer_cast<Mesh>(mask->Resources().at("meshCube")));
	EXPECT_GE(Host::Get()->LogCount("[Morvane] <Model 'cube'> Dependency on material 'nothing' could not be resolved."),
		  1u);
	// A pixel counts if any colour channel is above 0, so the part without a resource must paint
	// nothing at all.
	EXPECT_EQ(Find(Draw(*mask), [](const uint8_t *p) { return p[0] || p[1] || p[2]; }).count, 0u);
}

TEST_F(ModelDraw, AMaterialThatFailsMakesItsModelFail)
{
	// "broken" exists, but effectDefault has no technique "Nope", so the material itself fails.
	// The model reports this in the same words as a material that is not there.
	Load(R"({"parts": {"p": {"resource": "quad"}},
	         "resources": {"quad": {"type": "model", "mesh": "meshQuad", "material": "broken"},
	                       "broken": {"type": "material", "effect": "effectDefault", "technique": "Nope"}}})");
	EXPECT_TRUE(mask->GetPart("p")->resources.empty());
	EXPECT_GE(Host::Get()->LogCount("[Morvane] <Model 'quad'> Dependency on material 'broken' could not be resolved."),
		  1u);
	// The text stops before the mesh's name, so a complaint about any mesh would count; only the
	// material may be blamed.
	EXPECT_EQ(Host::Get()->LogCount("[Morvane] <Model 'quad'> Dependency on mesh"), 0u);
}

} // namespace
