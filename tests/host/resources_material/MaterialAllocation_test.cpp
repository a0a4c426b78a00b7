// Binding a material for a draw allocates nothing once its sampler exists, also when its
// parameters name values or textures that the effect lacks or declares with another kind.
// This program counts every global allocation while a flag is up.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "CountingAllocator.h"
#include "Json.h"
#include "MaterialHostFixture.h"
#include "gs/GraphicsContext.h"
#include "mask/Part.h"
#include "mask/resources/Material.h"

using TestHost::g_allocations;
using TestHost::g_counting;

namespace {

using Mask::Resource::Material;

class MaterialAllocation : public MaterialHostTest::MaskTest {};

TEST_F(MaterialAllocation, DrawsWithParametersTheEffectLacksAllocateNothing)
{
	// The default effect declares "image" (a texture) and "alpha" (a float) and nothing below.
	TestHost::DataPtr data = TestHost::ValidJson(R"({"effect": "effectDefault", "parameters": {
		"glow": {"type": "float", "value": 0.5},
		"tint": {"type": "float4", "value": {"x": 1, "y": 0, "z": 0, "w": 1}},
		"alpha": {"type": "integer", "value": 3},
		"image": {"type": "float2", "value": {"x": 1, "y": 2}},
		"bump": {"type": "texture", "value": "imageWhite"},
		"cloud": {"type": "image", "value": "imageRed"}}})");
	std::shared_ptr<Material> material;
	{
		GS::GraphicsContext context;
		material = std::make_shared<Material>(mask.get(), "m", data.get());
	}
	ASSERT_EQ(material->GetParameters().size(), 4u);
	ASSERT_EQ(material->GetTextures().size(), 2u);

	Mask::Part part;
	part.mask = mask.get();
	matrix4_identity(&part.globalMatrix);

	obs_enter_graphics();
	// The first draw makes the sampler.
	while (material->Loop(&part)) {
	}
	int passes = 0;
	g_allocations = 0;
	g_counting = true;
	for (int draw = 0; draw < 30; ++draw)
		while (material->Loop(&part))
			++passes;
	g_counting = false;
	gs_enable_depth_test(false);
	obs_leave_graphics();

	EXPECT_EQ(passes, 30);
	EXPECT_EQ(g_allocations.load(), 0u);

	GS::GraphicsContext context;
	material.reset();
}

} // namespace
