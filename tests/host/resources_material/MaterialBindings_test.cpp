// What a material reads from a mask and hands its effect inside the live host: defaults and
// state words, texture parameters, the texture matrix of a sequence, lights and the alpha
// record.
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Json.h"
#include "MaterialHostFixture.h"
#include "MaterialHostSupport.h"
#include "TestHost.h"
#include "gs/GraphicsContext.h"
#include "mask/InstanceDataStore.h"
#include "mask/Part.h"
#include "mask/resources/Effect.h"
#include "mask/resources/Material.h"
#include "mask/resources/Mesh.h"
#include "mask/resources/Model.h"
#include "mask/resources/Sequence.h"

namespace {

using Mask::AlphaInstanceData;
using Mask::Resource::Material;
using Mask::Resource::Type;
using MaterialHostTest::Base64;
using MaterialHostTest::Draw;
using MaterialHostTest::Find;
using MaterialHostTest::IsGreen;
using MaterialHostTest::IsRed;
using MaterialHostTest::Picture;
using MaterialHostTest::PixelOf;
using TestHost::Host;

// A copy of the pixel: the picture is often a temporary.
std::array<uint8_t, 4> Centre(const Picture &picture, float x = 0.0f, float y = 0.0f)
{
	const uint8_t *p = picture.At(uint32_t(PixelOf(x)), uint32_t(PixelOf(y)));
	return {p[0], p[1], p[2], p[3]};
}

class MaterialBindings : public MaterialHostTest::MaskTest {
protected:
	// A material read straight from JSON text, inside the graphics context.
	std::shared_ptr<Material> Make(const std::string &json)
	{
		TestHost::DataPtr data = TestHost::ValidJson(json);
		GS::GraphicsContext context;
		return std::make_shared<Material>(mask.get(), "m", data.get());
	}
};

TEST_F(MaterialBindings, AMaterialWithOnlyAnEffectTakesTheDefaults)
{
	std::shared_ptr<Material> m = Make(R"({"effect": "effectDefault"})");
	EXPECT_EQ(m->GetType(), Type::Material);
	EXPECT_EQ(m->GetTechnique(), "Draw");
	EXPECT_EQ(m->GetAddressU(), Material::AddressMode::Clamp);
	EXPECT_EQ(m->GetAddressV(), Material::AddressMode::Clamp);
	EXPECT_EQ(m->GetAddressW(), Material::AddressMode::Clamp);
	EXPECT_EQ(m->GetCullMode(), Material::CullMode::Back);
	EXPECT_EQ(m->GetDepthFunction(), Material::DepthFunction::Less);
	EXPECT_EQ(m->GetFilter(), Material::FilterMode::Anisotropic);
	EXPECT_FALSE(m->IsDepthOnly());
	EXPECT_TRUE(m->IsOpaque());
	EXPECT_TRUE(m->GetParameters().empty());
	EXPECT_TRUE(m->GetTextures().empty());
	EXPECT_EQ(std::static_pointer_cast<Mask::Resource::IBase>(m->GetEffect()), mask->Resources().at("effectDefault"));
}

TEST_F(MaterialBindings, StateWordsAreReadAndTheCullModeIsSetAtTheDraw)
{
	std::shared_ptr<Material> m = Make(R"({"effect": "effectDefault", "technique": "Draw",
		"u-wrap": "wrap", "v-wrap": "mirror", "w-wrap": "mirroronce", "culling": "front",
		"depth-test": "greater", "filter": "point", "depth-only": true, "opaque": false})");
	EXPECT_EQ(m->GetAddressU(), Material::AddressMode::Wrap);
	EXPECT_EQ(m->GetAddressV(), Material::AddressMode::Mirror);
	EXPECT_EQ(m->GetAddressW(), Material::AddressMode::MirrorOnce);
	EXPECT_EQ(m->GetCullMode(), Material::CullMode::Front);
	EXPECT_EQ(m->GetDepthFunction(), Material::DepthFunction::Greater);
	EXPECT_EQ(m->GetFilter(), Material::FilterMode::Point);
	EXPECT_TRUE(m->IsDepthOnly());
	EXPECT_FALSE(m->IsOpaque());

	Mask::Part part;
	part.mask = mask.get();
	matrix4_identity(&part.globalMatrix);
	for (auto [culling, mode] : {std::pair{"front", GS_FRONT}, std::pair{"neither", GS_NEITHER},
				     std::pair{"sideways", GS_BACK}}) {
		SCOPED_TRACE(culling);
		std::shared_ptr<Material> culled =
			Make(std::string(R"({"effect": "effectDefault", "culling": ")") + culling + "\"}");
		obs_enter_graphics();
		gs_set_cull_mode(mode == GS_BACK ? GS_FRONT : GS_BACK);
		int passes = 0;
		while (culled->Loop(&part)) {
			++passes;
			EXPECT_EQ(gs_get_cull_mode(), mode);
		}
		gs_set_cull_mode(GS_BACK);
		gs_enable_depth_test(false);
		obs_leave_graphics();
		EXPECT_EQ(passes, 1);
	}
}

TEST_F(MaterialBindings, AMissingTechniqueFailsWithoutALine)
{
	try {
		Make(R"({"effect": "effectDefault", "technique": "Shiny"})");
		ADD_FAILURE() << "no error";
	} catch (const std::logic_error &e) {
		EXPECT_STREQ(e.what(), "Material uses non-existing technique.");
	}
	EXPECT_EQ(Host::Get()->LogCount("Material"), 0u);
}

TEST_F(MaterialBindings, ParameterEntriesAreKeptSkippedOrWarnedAbout)
{
	std::shared_ptr<Material> m = Make(R"({"effect": "effectDefault", "parameters": {
		"": {"type": "float", "value": 1},
		"image": {"type": "image", "value": "nothing"},
		"shape": {"type": "texture", "value": "meshCube"},
		"picture": {"type": "sequence", "value": "imageBlue"},
		"plain": 5,
		"noType": {"value": 1},
		"noValue": {"type": "float"},
		"list": {"type": "float[]", "value": [1, 2]},
		"flag": {"type": "bool", "value": true},
		"gain": {"type": "float", "value": 2},
		"grid": {"type": "integer2", "value": {"x": 3, "y": 4}}}})");

	std::vector<std::string> textures, values;
	for (const auto &entry : m->GetTextures())
		textures.push_back(entry.first);
	for (const auto &entry : m->GetParameters())
		values.push_back(entry.first);
	// The texture words take any resource kind; the resource found is kept whatever it is.
	EXPECT_EQ(textures, (std::vector<std::string>{"picture", "shape"}));
	EXPECT_EQ(values, (std::vector<std::string>{"gain", "grid"}));
	EXPECT_EQ(m->GetTextures().at("shape")->GetType(), Type::Mesh);
	EXPECT_EQ(m->GetParameters().at("grid").Int(1), 4);

	std::vector<std::string> warnings;
	for (const TestHost::LogLine &line : Host::Get()->Log())
		if (line.text.find("<Material 'm'>") != std::string::npos) {
			EXPECT_EQ(line.level, LOG_WARNING) << line.text;
			warnings.push_back(line.text);
		}
	EXPECT_EQ(warnings, (std::vector<std::string>{
				    "[Morvane] <Material 'm'> Parameter with no name found.",
				    "[Morvane] <Material 'm'> Parameter 'image' uses non-existing Image 'nothing'.",
			    }));

	// An empty resource name is the document's argument error: no material.
	EXPECT_THROW(Make(R"({"effect": "effectDefault", "parameters": {"image": {"type": "image", "value": ""}}})"),
		     std::invalid_argument);
}

TEST_F(MaterialBindings, ASequenceMovesTheSampledCellThroughTheTextureMatrix)
{
	// A sheet of two cells, red on the left and green on the right, one frame a second.
	TestHost::Image sheet;
	sheet.width = 2;
	sheet.height = 1;
	sheet.rgba = {255, 0, 0, 255, 0, 255, 0, 255};
	Load(R"({"parts": {"p": {"scale": {"x": 2, "y": 2, "z": 1}, "resource": "quad"}},
	  "resources": {
	    "sheet": {"type": "image", "data": ")" +
	     MaterialHostTest::PngBase64(sheet) + R"("},
	    "cells": {"type": "sequence", "image": "sheet", "rows": 1, "cols": 2, "first": 0, "last": 1,
	              "rate": 1, "mode": "repeat"},
	    "mat": {"type": "material", "effect": "effectDefault", "culling": "neither", "filter": "point",
	            "parameters": {"image": {"type": "sequence", "value": "cells"}}},
	    "quad": {"type": "model", "mesh": "meshQuad", "material": "mat"}}})");
	ASSERT_TRUE(Get<Mask::Resource::Sequence>("cells"));

	const bool red[] = {true, true, false, true};
	for (int step = 0; step < 4; ++step) {
		SCOPED_TRACE(step);
		// Step 0 draws before the clock starts; then the clock starts at frame 0, and each
		// whole second gone by moves one cell on, back to the first after the last.
		if (step > 0)
			mask->Tick(step == 1 ? 0.0f : step == 2 ? 1.5f : 1.0f);
		const Picture picture = Draw(*mask);
		const std::array<uint8_t, 4> c = Centre(picture);
		EXPECT_EQ(IsRed(c.data()), red[step]) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
		EXPECT_EQ(IsGreen(c.data()), !red[step]) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
		// One cell fills the whole quad.
		EXPECT_EQ(Find(picture, red[step] ? IsGreen : IsRed).count, 0u);
	}

	// The clock lives under the chain part, model, material, sequence.
	uint64_t key = 0;
	for (const char *name : {"p", "quad", "mat", "cells"})
		key = Mask::InstanceDataStore::Combine(key, Mask::Resource::IBase::HashName(name));
	auto clock = mask->store.FindData<Mask::Resource::SequenceInstanceData>(key);
	ASSERT_TRUE(clock);
	EXPECT_EQ(clock->current, 0);
}

// Samples texture "b" through "TexMat"; texture "a" is declared but not drawn.
const char *const kTwoTextureEffect = R"(
uniform float4x4 ViewProj;
uniform float4x4 TexMat;
uniform texture2d a;
uniform texture2d b;

sampler_state pointSampler {
	Filter   = Point;
	AddressU = Clamp;
	AddressV = Clamp;
};

struct VertData {
	float4 pos : POSITION;
	float4 uv  : TEXCOORD0;
};

VertData VSMain(VertData v_in)
{
	VertData v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	v_out.uv = mul(float4(v_in.uv.xy, 0.0, 1.0), TexMat);
	return v_out;
}

float4 PSMain(VertData v_in) : TARGET
{
	return b.Sample(pointSampler, v_in.uv.xy) + a.Sample(pointSampler, v_in.uv.xy) * 0.0;
}

technique Draw
{
	pass
	{
		vertex_shader = VSMain(v_in);
		pixel_shader  = PSMain(v_in);
	}
}
)";

TEST_F(MaterialBindings, TheSequenceLastInNameOrderGivesTheTextureMatrix)
{
	TestHost::Image sheet;
	sheet.width = 2;
	sheet.height = 1;
	sheet.rgba = {255, 0, 0, 255, 0, 255, 0, 255};
	// Texture "b" is drawn through the matrix of the sequence bound last in name order.
	for (const char *order : {"ab", "ba"}) {
		SCOPED_TRACE(order);
		mask = std::make_unique<Mask::MaskData>();
		const std::string first = order[0] == 'a' ? "green" : "red";
		const std::string second = order[0] == 'a' ? "red" : "green";
		Load(R"({"parts": {"p": {"scale": {"x": 2, "y": 2, "z": 1}, "resource": "quad"}},
		  "resources": {
		    "sheet": {"type": "image", "data": ")" +
		     MaterialHostTest::PngBase64(sheet) + R"("},
		    "red": {"type": "sequence", "image": "sheet", "rows": 1, "cols": 2, "first": 0, "last": 0, "rate": 1},
		    "green": {"type": "sequence", "image": "sheet", "rows": 1, "cols": 2, "first": 0, "last": 1, "rate": 1},
		    "fx": {"type": "effect", "data": ")" +
		     Base64(kTwoTextureEffect) + R"("},
		    "mat": {"type": "material", "effect": "fx", "culling": "neither", "filter": "point", "parameters": {
		      "a": {"type": "sequence", "value": ")" + first + R"("},
		      "b": {"type": "sequence", "value": ")" + second + R"("}}},
		    "quad": {"type": "model", "mesh": "meshQuad", "material": "mat"}}})");
		// Both clocks start at frame 0; after a second and a half "green" shows its frame 1,
		// while "red" has started over at its only frame.
		mask->Tick(0.0f);
		mask->Tick(1.5f);
		const std::array<uint8_t, 4> c = Centre(Draw(*mask));
		EXPECT_EQ(order[0] == 'a' ? IsRed(c.data()) : IsGreen(c.data()), true) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
	}
}

// Shows which light values reach an effect: red the light count (over 8), green light 1's
// diffuse red, blue light 3's, alpha light 0's angle over 90.
std::string LightProbeEffect(bool declaresWorld)
{
	return std::string(R"(
uniform float4x4 ViewProj;
)") + (declaresWorld ? "uniform float4x4 World;\n" : "") +
	       R"(
uniform int numLights = 7;
uniform float3 light1Diffuse;
uniform float3 light3Diffuse;
uniform float light0Angle;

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
	return float4(float(numLights) / 8.0, light1Diffuse.x, light3Diffuse.x, light0Angle / 90.0);
}

technique Draw
{
	pass
	{
		vertex_shader = VSMain(v_in);
		pixel_shader  = PSMain(v_in);
	}
}
)";
}

std::string Light(const std::string &name, float diffuse)
{
	const std::string d = std::to_string(diffuse);
	return "\"" + name + R"(": {"type": "light", "light-type": "spot",
	    "position": {"x": 0, "y": 0, "z": -5}, "direction": {"x": 0, "y": 0, "z": 1}, "up": {"x": 0, "y": 1, "z": 0},
	    "att0": 1, "att1": 0, "att2": 0, "inner-angle": 20, "outer-angle": 60,
	    "ambient": {"x": 0, "y": 0, "z": 0}, "diffuse": {"x": )" +
	       d + R"(, "y": 0, "z": 0}, "specular": {"x": 0, "y": 0, "z": 0}})";
}

TEST_F(MaterialBindings, LightsCountFromLightZeroWithoutAGapAndNeedAWorldMatrix)
{
	struct Case {
		const char *what;
		std::vector<std::string> lights;
		bool declaresWorld;
		int red, green, blue, alpha;
	};
	const Case cases[] = {
		// light3 follows a gap: not passed, and not counted.
		{"0, 1 and 3", {"light0", "light1", "light3"}, true, 64, 102, 0, 85},
		// Not set: the count is what the effect holds when nothing is set. (This host never
		// applies an integer's default, which its effect parser stores in 8 bytes, so that
		// reads 0 here, not 7.)
		{"1 and 3", {"light1", "light3"}, true, 0, 0, 0, 0},
		{"no World", {"light0", "light1", "light3"}, false, 0, 0, 0, 0},
		{"none", {}, true, 0, 0, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		mask = std::make_unique<Mask::MaskData>();
		std::string parts = R"("p": {"resource": "quad"})";
		std::string resources = R"("fx": {"type": "effect", "data": ")" + Base64(LightProbeEffect(c.declaresWorld)) +
					R"("},
		    "mat": {"type": "material", "effect": "fx", "culling": "neither"},
		    "quad": {"type": "model", "mesh": "meshQuad", "material": "mat"})";
		const float diffuse[] = {0.2f, 0.4f, 0.5f, 0.6f};
		for (const std::string &light : c.lights) {
			parts += ", \"at" + light + "\": {\"resource\": \"" + light + "\"}";
			resources += ", " + Light(light, diffuse[light.back() - '0']);
		}
		Load("{\"parts\": {" + parts + "}, \"resources\": {" + resources + "}}");
		mask->Tick(0.0f); // the lights publish their records
		const std::array<uint8_t, 4> p = Centre(Draw(*mask));
		EXPECT_NEAR(p[0], c.red, 2);
		EXPECT_NEAR(p[1], c.green, 2);
		EXPECT_NEAR(p[2], c.blue, 2);
		EXPECT_NEAR(p[3], c.alpha, 2);
	}
}

TEST_F(MaterialBindings, APhongMaterialIsBrighterOnTheSideFacingTheLight)
{
	struct Case {
		const char *lightName;
		bool attached;
		bool lit;
	};
	const Case cases[] = {{"light0", true, true}, {"light1", true, false}, {"light0", false, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.lightName << (c.attached ? " attached" : " not attached"));
		mask = std::make_unique<Mask::MaskData>();
		const std::string name = c.lightName;
		// A ball of radius 2.5 at the origin, lit along -x (from the right of the picture).
		Load(R"({"parts": {"ball": {"scale": {"x": 2.5, "y": 2.5, "z": 2.5}, "resource": "shaded"})" +
		     std::string(c.attached ? R"(, "lamp": {"resource": ")" + name + "\"}" : "") + R"(},
		  "resources": {
		    ")" + name + R"(": {"type": "light", "light-type": "directional",
		        "direction": {"x": -1, "y": 0, "z": 0}, "up": {"x": 0, "y": 1, "z": 0},
		        "ambient": {"x": 0.1, "y": 0.1, "z": 0.1}, "diffuse": {"x": 0.9, "y": 0.9, "z": 0.9},
		        "specular": {"x": 0, "y": 0, "z": 0}},
		    "phong": {"type": "material", "effect": "effectPhong", "culling": "neither",
		              "parameters": {"image": {"type": "image", "value": "imageWhite"}}},
		    "shaded": {"type": "model", "mesh": "meshSphere", "material": "phong"}}})");
		mask->Tick(0.0f);
		const Picture picture = Draw(*mask);
		const std::array<uint8_t, 4> right = Centre(picture, 1.5f, 0.0f);
		const std::array<uint8_t, 4> left = Centre(picture, -1.5f, 0.0f);
		if (c.lit) {
			EXPECT_GT(int(right[0]), int(left[0]) + 80) << int(right[0]) << " " << int(left[0]);
			EXPECT_LT(left[0], 60);
		} else {
			// Without a light the effect shows the texture as it is.
			EXPECT_GT(right[0], 250);
			EXPECT_GT(left[0], 250);
		}
		EXPECT_GT(picture.At(uint32_t(PixelOf(0.0f)), uint32_t(PixelOf(0.0f)))[3], 250);
	}
}

TEST_F(MaterialBindings, TheAlphaRecordIsReadAtEveryDrawAndLeftAsItWas)
{
	Load(R"({"parts": {"p": {"resource": "quad"}},
	  "resources": {
	    "mat": {"type": "material", "effect": "effectDefault", "culling": "neither",
	            "parameters": {"image": {"type": "image", "value": "imageWhite"}}},
	    "quad": {"type": "model", "mesh": "meshQuad", "material": "mat"}}})");

	// No record: alpha 1, and none is made.
	EXPECT_EQ(Centre(Draw(*mask))[3], 255);
	EXPECT_FALSE(mask->store.FindData<AlphaInstanceData>(AlphaInstanceData::kKey));

	std::shared_ptr<AlphaInstanceData> record = mask->store.GetData<AlphaInstanceData>(AlphaInstanceData::kKey);
	ASSERT_TRUE(record);
	EXPECT_FLOAT_EQ(record->alpha, 1.0f);
	const size_t records = mask->store.RecordCount();
	for (float alpha : {0.5f, 0.25f, 1.0f}) {
		SCOPED_TRACE(alpha);
		record->alpha = alpha;
		EXPECT_NEAR(Centre(Draw(*mask))[3], alpha * 255.0f, 2.0f);
		EXPECT_EQ(mask->store.FindData<AlphaInstanceData>(AlphaInstanceData::kKey), record);
		EXPECT_FLOAT_EQ(record->alpha, alpha);
		EXPECT_EQ(mask->store.RecordCount(), records);
	}
}

} // namespace
