// A material's technique passes and value parameters inside the live host, with an effect of
// the test's own embedded in the mask: each pass draws once, the depth function decides which
// pass survives, and the values are bound again at every draw.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MaterialHostFixture.h"
#include "MaterialHostSupport.h"
#include "TestHost.h"
#include "mask/Part.h"
#include "mask/resources/Material.h"
#include "mask/resources/Mesh.h"
#include "mask/resources/Model.h"

namespace {

using Mask::Resource::Material;
using Mask::Resource::Mesh;
using MaterialHostTest::Base64;
using MaterialHostTest::Draw;
using MaterialHostTest::PixelOf;
using MaterialHostTest::Picture;

// Pass 1 paints red `first` (green from `skipped`, which the material gives the wrong kind),
// pass 2 adds `second` times `count`. Drawn additively the two passes sum up.
const char *const kPassEffect = R"(
uniform float4x4 ViewProj;
uniform float first = 0.0;
uniform float4 second = {0.0, 0.0, 0.0, 0.0};
uniform int count = 0;
uniform float3 skipped = {0.0, 0.0, 0.0};

struct VertData {
	float4 pos : POSITION;
};

VertData VSMain(VertData v_in)
{
	VertData v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	return v_out;
}

float4 PSFirst(VertData v_in) : TARGET
{
	return float4(first, skipped.y, 0.0, 1.0);
}

float4 PSSecond(VertData v_in) : TARGET
{
	return second * float(count);
}

technique Draw
{
	pass
	{
		vertex_shader = VSMain(v_in);
		pixel_shader  = PSFirst(v_in);
	}
	pass
	{
		vertex_shader = VSMain(v_in);
		pixel_shader  = PSSecond(v_in);
	}
}

technique Three
{
	pass
	{
		vertex_shader = VSMain(v_in);
		pixel_shader  = PSFirst(v_in);
	}
	pass
	{
		vertex_shader = VSMain(v_in);
		pixel_shader  = PSSecond(v_in);
	}
	pass
	{
		vertex_shader = VSMain(v_in);
		pixel_shader  = PSSecond(v_in);
	}
}
)";

// The values put each pass in a channel of its own: `first` 0.25 shows as red 64 of 255,
// `second`.y 0.5 times `count` 1 as green 128. `skipped` is a float3 in the effect but a float4
// here; if its y of 1 were bound, pass 1 alone would raise green to 255. `absent` names no
// uniform, and the material still has to load.
std::string PassMask(const std::string &depthTest, const std::string &technique = "Draw")
{
	return R"({"parts": {"p": {"position": {"x": 1, "y": 1, "z": 0}, "resource": "quad"}},
	  "resources": {
	    "fx": {"type": "effect", "data": ")" +
	       Base64(kPassEffect) + R"("},
	    "twice": {"type": "material", "effect": "fx", "technique": ")" +
	       technique + R"(", "culling": "neither", "depth-test": ")" + depthTest + R"(",
	      "parameters": {
	        "first": {"type": "float", "value": 0.25},
	        "second": {"type": "float4", "value": {"y": 0.5}},
	        "count": {"type": "integer", "value": 1},
	        "skipped": {"type": "float4", "value": {"y": 1}},
	        "absent": {"type": "float", "value": 1}}},
	    "quad": {"type": "model", "mesh": "meshQuad", "material": "twice"}}})";
}

// Handed to Draw as `states`, which runs after Draw has switched blending off and so overrides
// that. Draw pops the blend state afterwards, so nothing has to be undone here.
void Additive()
{
	gs_enable_blending(true);
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_ONE);
}

// The colour at the quad's centre.
std::vector<int> Centre(const Picture &picture)
{
	// The quad spans 0 to 2 on both axes, so its centre (1, 1) is pixel (80, 80): (1 + 4) * 16.
	const uint8_t *p = picture.At(uint32_t(PixelOf(1.0f)), uint32_t(PixelOf(1.0f)));
	return {p[0], p[1], p[2]};
}

// Blue must be exactly 0 because neither pass writes it; red and green may be 2 off for rounding,
// as 0.25 * 255 is 63.75.
void ExpectColour(const std::vector<int> &got, int r, int g)
{
	ASSERT_EQ(got.size(), 3u);
	EXPECT_NEAR(got[0], r, 2);
	EXPECT_NEAR(got[1], g, 2);
	EXPECT_EQ(got[2], 0);
}

class MaterialPasses : public MaterialHostTest::MaskTest {};

TEST_F(MaterialPasses, EveryPassDrawsOnceAndTheDepthFunctionDecidesWhichSurvive)
{
	// Both passes lie at one depth: pass 1 against the cleared buffer, pass 2 against pass 1.
	struct Case {
		const char *depthTest;
		int red, green;
	};
	// With "less", pass 1 is nearer than the cleared buffer and paints 64, then pass 2 fails at an
	// equal depth and green stays 0. With "equal", pass 1 fails against the cleared depth and
	// writes none, so pass 2 meets the same buffer and fails too. An unknown word gives the result
	// of "less".
	const Case cases[] = {
		{"less", 64, 0},	 {"less-equal", 64, 128}, {"always", 64, 128}, {"not-equal", 64, 0},
		{"equal", 0, 0},	 {"greater", 0, 0},	   {"never", 0, 0},	  {"no-such-word", 64, 0},
		{"greater-equal", 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.depthTest);
		mask = std::make_unique<Mask::MaskData>();
		Load(PassMask(c.depthTest));
		ASSERT_TRUE(Get<Material>("twice"));
		ExpectColour(Centre(Draw(*mask, false, Additive)), c.red, c.green);
	}
}

TEST_F(MaterialPasses, ValuesAreBoundAgainAtEveryDraw)
{
	Load(PassMask("less-equal"));
	// The host drops every value when a technique ends: a second draw must not fall back to
	// the effect's defaults.
	for (int draw = 0; draw < 3; ++draw) {
		SCOPED_TRACE(draw);
		// The effect's defaults are all 0, so a lost value shows: without `first` red would be 0,
		// without `second` or `count` green would be.
		ExpectColour(Centre(Draw(*mask, false, Additive)), 64, 128);
	}
}

TEST_F(MaterialPasses, LoopReturnsTrueOncePerPassThenEndsTheTechnique)
{
	struct Case {
		const char *technique;
		int passes;
	};
	for (const Case c : {Case{"Draw", 2}, Case{"Three", 3}}) {
		SCOPED_TRACE(c.technique);
		mask = std::make_unique<Mask::MaskData>();
		Load(PassMask("always", c.technique));
		auto material = Get<Material>("twice");
		auto mesh = Get<Mesh>("meshQuad");
		// Checked before the graphics context is entered: a failing ASSERT returns at once and
		// would leave it entered.
		ASSERT_TRUE(material && mesh);
		Mask::Part *part = mask->GetPart("p").get();

		obs_enter_graphics();
		gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
		if (gs_texrender_begin(target, 16, 16)) {
			gs_ortho(-4.0f, 4.0f, -4.0f, 4.0f, -100.0f, 100.0f);
			// The second cycle shows that the false which ended the first also took the material
			// back to its first pass.
			for (int cycle = 0; cycle < 2; ++cycle) {
				int trues = 0;
				// The cap of 10 turns a Loop that never returns false into a wrong count instead
				// of a hang.
				while (material->Loop(part) && trues < 10) {
					++trues;
					EXPECT_EQ(mask->store.Depth(), 0u);
					mesh->Render(part);
				}
				EXPECT_EQ(trues, c.passes) << "cycle " << cycle;
			}
			// Loop is called without Draw here, so the states that Draw would reset are put back
			// by hand.
			gs_enable_depth_test(false);
			gs_set_cull_mode(GS_BACK);
			gs_texrender_end(target);
		} else {
			// FAIL would return from here and skip destroying the target and leaving the graphics
			// context.
			ADD_FAILURE() << "no render target";
		}
		gs_texrender_destroy(target);
		obs_leave_graphics();
		EXPECT_EQ(mask->store.Depth(), 0u);
	}
	// Three passes, drawn additively: red once, green twice.
	mask = std::make_unique<Mask::MaskData>();
	Load(PassMask("always", "Three"));
	// Green is 0.5 twice, so 1.0 or 255; if the third pass were left out it would be 128.
	ExpectColour(Centre(Draw(*mask, false, Additive)), 64, 255);
}

// Paints the first component of each row of `pick`, and has a technique without passes.
const char *const kMatrixEffect = R"(
uniform float4x4 ViewProj;
uniform float4x4 pick;

struct VertData {
	float4 pos : POSITION;
};

VertData VSMain(VertData v_in)
{
	VertData v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	return v_out;
}

float4 PSMain(VertData v_in) : TARGET
{
	return mul(float4(1.0, 0.0, 0.0, 0.0), pick);
}

technique Draw
{
	pass
	{
		vertex_shader = VSMain(v_in);
		pixel_shader  = PSMain(v_in);
	}
}

technique Empty
{
}
)";

// The rows are listed from w to x, so they must be matched by name, and components left out count
// as 0. The shader paints (x.x, y.x, z.x, w.x) = (0.1, 0.2, 0.3, 0.4). The stray 1s expose a
// transposed matrix, which would paint row x instead: 26, 0, 255, 0.
TEST_F(MaterialPasses, MatrixRowsReachTheEffectInOrder)
{
	Load(R"({"parts": {"p": {"position": {"x": 1, "y": 1, "z": 0}, "resource": "quad"}},
	  "resources": {
	    "fx": {"type": "effect", "data": ")" +
	     Base64(kMatrixEffect) + R"("},
	    "rows": {"type": "material", "effect": "fx", "culling": "neither", "parameters": {
	      "pick": {"type": "matrix", "value": {"w": {"x": 0.4, "y": 1}, "z": {"x": 0.3}, "y": {"x": 0.2, "w": 1},
	                                           "x": {"x": 0.1, "z": 1}}}}},
	    "quad": {"type": "model", "mesh": "meshQuad", "material": "rows"}}})");
	const Picture picture = Draw(*mask);
	const uint8_t *p = picture.At(uint32_t(PixelOf(1.0f)), uint32_t(PixelOf(1.0f)));
	EXPECT_NEAR(p[0], 26, 2);
	EXPECT_NEAR(p[1], 51, 2);
	EXPECT_NEAR(p[2], 77, 2);
	EXPECT_NEAR(p[3], 102, 2);
}

TEST_F(MaterialPasses, ATechniqueWithoutPassesEndsAtTheFirstCall)
{
	Load(R"({"parts": {"p": {}},
	  "resources": {
	    "fx": {"type": "effect", "data": ")" +
	     Base64(kMatrixEffect) + R"("},
	    "none": {"type": "material", "effect": "fx", "technique": "Empty"}}})");
	auto material = Get<Material>("none");
	ASSERT_TRUE(material);
	Mask::Part *part = mask->GetPart("p").get();
	obs_enter_graphics();
	// No render target is needed, since without a pass nothing is drawn. The second call shows
	// that the first false left the material ready to be asked again.
	for (int cycle = 0; cycle < 2; ++cycle)
		EXPECT_FALSE(material->Loop(part)) << cycle;
	gs_enable_depth_test(false);
	gs_set_cull_mode(GS_BACK);
	obs_leave_graphics();
	EXPECT_EQ(mask->store.Depth(), 0u);
}

} // namespace
