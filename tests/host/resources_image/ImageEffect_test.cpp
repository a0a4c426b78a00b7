// Image and effect resources inside the live host: the built-ins behind their reserved names,
// embedded payloads and their temporary files, raw mip levels, and the three built-in effects
// drawing what their parameters say.
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <graphics/matrix4.h>
#include <graphics/vec3.h>

#include "Json.h"
#include "Payloads.h"
#include "DrawBuffers.h"
#include "ReadBack.h"
#include "TempFile.h"
#include "TestHost.h"
#include "Vectors.h"
#include "gs/Effect.h"
#include "gs/IndexBuffer.h"
#include "gs/Texture.h"
#include "gs/VertexBuffer.h"
#include "mask/MaskData.h"
#include "mask/resources/BuiltIns.h"
#include "mask/resources/Effect.h"
#include "mask/resources/IBase.h"
#include "mask/resources/Image.h"
#include "plugin/ModuleState.h"
#include "utils/Errors.h"

namespace {

namespace fs = std::filesystem;
using Mask::Resource::Effect;
using Mask::Resource::IBase;
using Mask::Resource::Image;
using Kind = GS::Effect::Parameter::Type;
using Pixels = TestHost::Image;
using TestHost::Base64;
using TestHost::V;

using TestHost::DataPtr;

DataPtr Json(const std::map<std::string, std::string> &strings, const std::map<std::string, long long> &ints = {})
{
	DataPtr data(obs_data_create());
	for (const auto &entry : strings)
		obs_data_set_string(data.get(), entry.first.c_str(), entry.second.c_str());
	for (const auto &entry : ints)
		obs_data_set_int(data.get(), entry.first.c_str(), entry.second);
	return data;
}

std::vector<uint8_t> ReadFile(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program's temporary folder ($TMPDIR), made before the host starts (so the variable never
// changes while host threads run) and removed at exit. Every test must leave it empty: no
// payload file may outlive its resource's constructor.
struct TempFolder {
	fs::path path;
	~TempFolder()
	{
		std::error_code ec;
		if (!path.empty())
			fs::remove_all(path, ec);
	}
};
TempFolder g_temp;

class ResourceTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Plugin::Module::SetPointer(TestHost::Host::Get()->Module());
		ASSERT_FALSE(g_temp.path.empty());
		ASSERT_EQ(fs::path(std::getenv("TMPDIR")), g_temp.path);
		TestHost::Host::Get()->ClearLog();
	}
	void TearDown() override { EXPECT_TRUE(TempFolderEmpty()) << "a temporary payload file was left behind"; }
	// The host's own runtime folder lives there too; anything else is a payload file.
	bool TempFolderEmpty() const
	{
		const fs::path runtime = TestHost::Host::Get()->RuntimeDir();
		for (const auto &entry : fs::directory_iterator(g_temp.path))
			if (!fs::equivalent(entry.path(), runtime))
				return false;
		return true;
	}
	// Lines our code wrote (the host's own lines carry no prefix).
	size_t OwnLines() const { return TestHost::Host::Get()->LogCount("[Morvane]"); }

	// Builds a resource inside the graphics context, as the mask thread does.
	template <class T, class... Args> std::shared_ptr<T> Make(Args &&...args)
	{
		obs_enter_graphics();
		try {
			auto made = std::make_shared<T>(std::forward<Args>(args)...);
			obs_leave_graphics();
			return made;
		} catch (...) {
			obs_leave_graphics();
			throw;
		}
	}
};

// Runs `make`, expecting std::logic_error with `text`; returns whether it came.
template <class F> ::testing::AssertionResult FailsWith(F make, const std::string &text)
{
	try {
		make();
	} catch (const std::logic_error &e) {
		if (e.what() == text)
			return ::testing::AssertionSuccess();
		return ::testing::AssertionFailure() << "logic_error \"" << e.what() << "\"";
	} catch (const std::exception &e) {
		return ::testing::AssertionFailure() << "other error \"" << e.what() << "\"";
	}
	return ::testing::AssertionFailure() << "no error";
}

// ---- drawing through an effect ---------------------------------------------------------

constexpr uint32_t kTarget = 8;

struct Light {
	int type;
	vec3 position, direction, attenuation, ambient, diffuse, specular;
	float angle;
};

void SetVec3(gs_effect_t *effect, const std::string &name, const vec3 &value)
{
	gs_effect_set_vec3(gs_effect_get_param_by_name(effect, name.c_str()), &value);
}

// Draws a quad covering a kTarget x kTarget target (pixel coordinates, facing the camera: its
// normal points to -z, towards the viewer) with the effect's "Draw" technique, the texture
// bound to "image", and reads the target back.
Pixels DrawQuad(GS::Effect &effect, const std::shared_ptr<GS::Texture> &texture, const std::vector<Light> &lights,
		float alpha = 1.0f, const std::function<void(gs_effect_t *)> &extra = {})
{
	std::vector<GS::Vertex> corners(4);
	const float xy[4][2] = {{0, 0}, {float(kTarget), 0}, {0, float(kTarget)}, {float(kTarget), float(kTarget)}};
	for (size_t i = 0; i < 4; ++i) {
		vec3_set(&corners[i].position, xy[i][0], xy[i][1], 0.0f);
		vec3_set(&corners[i].normal, 0.0f, 0.0f, -1.0f);
		vec4_set(&corners[i].uv[0], xy[i][0] / kTarget, xy[i][1] / kTarget, 0.0f, 1.0f);
	}
	const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};

	obs_enter_graphics();
	Pixels pixels;
	{
		GS::VertexBuffer vb(corners.data(), corners.size());
		GS::IndexBuffer ib(indices, 6);
		pixels = TestHost::DrawBuffers(effect, "Draw", vb.Update(), ib.Update(), kTarget, kTarget, [&] {
			gs_effect_t *e = effect.GetObject();
			gs_effect_set_texture(gs_effect_get_param_by_name(e, "image"), texture->GetObject());
			gs_effect_set_float(gs_effect_get_param_by_name(e, "alpha"), alpha);
			for (size_t i = 0; i < lights.size(); ++i) {
				const std::string p = "light" + std::to_string(i);
				gs_effect_set_int(gs_effect_get_param_by_name(e, (p + "Type").c_str()), lights[i].type);
				SetVec3(e, p + "Position", lights[i].position);
				SetVec3(e, p + "Direction", lights[i].direction);
				SetVec3(e, p + "Attenuation", lights[i].attenuation);
				SetVec3(e, p + "Ambient", lights[i].ambient);
				SetVec3(e, p + "Diffuse", lights[i].diffuse);
				SetVec3(e, p + "Specular", lights[i].specular);
				gs_effect_set_float(gs_effect_get_param_by_name(e, (p + "Angle").c_str()), lights[i].angle);
			}
			if (!lights.empty())
				gs_effect_set_int(gs_effect_get_param_by_name(e, "numLights"), int(lights.size()));
			if (extra)
				extra(e);
		});
	}
	obs_leave_graphics();
	return pixels;
}

::testing::AssertionResult AllPixels(const Pixels &pixels, int r, int g, int b, int a, int tolerance = 2)
{
	if (pixels.rgba.empty())
		return ::testing::AssertionFailure() << "nothing read back";
	const int want[4] = {r, g, b, a};
	for (uint32_t y = 0; y < pixels.height; ++y)
		for (uint32_t x = 0; x < pixels.width; ++x)
			for (int c = 0; c < 4; ++c)
				if (std::abs(int(pixels.At(x, y)[c]) - want[c]) > tolerance)
					return ::testing::AssertionFailure()
					       << "pixel " << x << "," << y << " is " << int(pixels.At(x, y)[0]) << ","
					       << int(pixels.At(x, y)[1]) << "," << int(pixels.At(x, y)[2]) << ","
					       << int(pixels.At(x, y)[3]) << ", expected " << r << "," << g << "," << b
					       << "," << a;
	return ::testing::AssertionSuccess();
}

std::shared_ptr<GS::Texture> SolidTexture(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
	const uint8_t pixel[4] = {r, g, b, a};
	const uint8_t *levels[1] = {pixel};
	return std::make_shared<GS::Texture>(1, 1, GS_RGBA, 1, levels, 0);
}

} // namespace

// ---- built-in resources ------------------------------------------------------------------

TEST_F(ResourceTest, EveryBuiltInImageLoadsWithItsColour)
{
	const std::map<std::string, std::vector<int>> colours = {
		{"imageNull", {0, 0, 0, 0}},           {"imageWhite", {255, 255, 255, 255}},
		{"imageBlack", {0, 0, 0, 255}},        {"imageRed", {255, 0, 0, 255}},
		{"imageGreen", {0, 255, 0, 255}},      {"imageBlue", {0, 0, 255, 255}},
		{"imageYellow", {255, 255, 0, 255}},   {"imageMagenta", {255, 0, 255, 255}},
		{"imageCyan", {0, 255, 255, 255}},
	};
	ASSERT_EQ(Mask::Resource::DefaultImages.size(), colours.size());
	for (const auto &entry : Mask::Resource::DefaultImages) {
		SCOPED_TRACE(entry.first);
		obs_enter_graphics();
		std::shared_ptr<IBase> resource = IBase::LoadDefault(nullptr, entry.first);
		obs_leave_graphics();
		ASSERT_TRUE(resource);
		EXPECT_EQ(resource->GetType(), Mask::Resource::Type::Image);
		EXPECT_EQ(resource->name, entry.first);
		auto image = std::dynamic_pointer_cast<Image>(resource);
		ASSERT_TRUE(image);
		std::shared_ptr<GS::Texture> texture = image->GetTexture();
		ASSERT_TRUE(texture && texture->GetObject());
		const Pixels pixels = TestHost::ReadBack(texture->GetObject());
		EXPECT_EQ(pixels.width, 4u);
		EXPECT_EQ(pixels.height, 4u);
		const std::vector<int> &c = colours.at(entry.first);
		EXPECT_TRUE(AllPixels(pixels, c[0], c[1], c[2], c[3], 0));
		obs_enter_graphics();
		texture.reset();
		image.reset();
		resource.reset();
		obs_leave_graphics();
	}
	EXPECT_EQ(OwnLines(), 0u);
}

TEST_F(ResourceTest, EveryBuiltInEffectOffersDrawAndTheMaskParameters)
{
	const std::vector<std::pair<std::string, Kind>> common = {
		{"TexMat", Kind::Matrix}, {"alpha", Kind::Float}, {"image", Kind::Texture}};
	std::vector<std::pair<std::string, Kind>> lit = {{"World", Kind::Matrix}, {"numLights", Kind::Integer}};
	for (int i = 0; i < 8; ++i) {
		const std::string p = "light" + std::to_string(i);
		lit.push_back({p + "Type", Kind::Integer});
		for (const char *v : {"Position", "Direction", "Attenuation", "Ambient", "Diffuse", "Specular"})
			lit.push_back({p + v, Kind::Float3});
		lit.push_back({p + "Angle", Kind::Float});
	}

	ASSERT_EQ(Mask::Resource::DefaultEffects.size(), 3u);
	for (const auto &entry : Mask::Resource::DefaultEffects) {
		SCOPED_TRACE(entry.first);
		obs_enter_graphics();
		std::shared_ptr<IBase> resource = IBase::LoadDefault(nullptr, entry.first);
		obs_leave_graphics();
		ASSERT_TRUE(resource);
		EXPECT_EQ(resource->GetType(), Mask::Resource::Type::Effect);
		auto effect = std::dynamic_pointer_cast<Effect>(resource);
		ASSERT_TRUE(effect);
		std::shared_ptr<GS::Effect> gs = effect->GetEffect();
		ASSERT_TRUE(gs && gs->GetObject());
		EXPECT_TRUE(gs_effect_get_technique(gs->GetObject(), "Draw"));
		std::vector<std::pair<std::string, Kind>> wanted = common;
		if (entry.first != "effectDefault")
			wanted.insert(wanted.end(), lit.begin(), lit.end());
		for (const auto &param : wanted)
			EXPECT_EQ(gs->GetParameterByName(param.first).GetType(), param.second) << param.first;
		obs_enter_graphics();
		gs.reset();
		effect.reset();
		resource.reset();
		obs_leave_graphics();
	}
}

namespace {

std::shared_ptr<GS::Effect> BuiltInEffect(const std::string &name)
{
	obs_enter_graphics();
	std::shared_ptr<IBase> resource = IBase::LoadDefault(nullptr, name);
	obs_leave_graphics();
	auto effect = std::dynamic_pointer_cast<Effect>(resource);
	return effect ? effect->GetEffect() : nullptr;
}

Light Directional(vec3 direction, vec3 ambient, vec3 diffuse)
{
	return {1, V(0, 0, 0), direction, V(1, 0, 0), ambient, diffuse, V(0, 0, 0), 0.0f};
}

Light Ambient(float level)
{
	return {0, V(0, 0, 0), V(0, 0, 0), V(1, 0, 0), V(level, level, level), V(0, 0, 0), V(0, 0, 0), 0.0f};
}

// A point (type 2) or spot (type 3) light 4 units in front of the quad's centre, shining at
// it, at half strength (constant attenuation 2).
Light InFront(int type, float angle)
{
	return {type, V(4, 4, -4), V(0, 0, 1), V(2, 0, 0), V(0, 0, 0), V(1, 1, 1), V(0, 0, 0), angle};
}

} // namespace

TEST_F(ResourceTest, DefaultEffectDrawsItsTextureThroughTexMatWithAlpha)
{
	std::shared_ptr<GS::Effect> effect = BuiltInEffect("effectDefault");
	ASSERT_TRUE(effect);
	// Two texels: red on the left, green on the right.
	const uint8_t texels[8] = {255, 0, 0, 255, 0, 255, 0, 255};
	const uint8_t *levels[1] = {texels};
	auto sheet = std::make_shared<GS::Texture>(2, 1, GS_RGBA, 1, levels, 0);

	Pixels plain = DrawQuad(*effect, sheet, {});
	ASSERT_FALSE(plain.rgba.empty());
	EXPECT_EQ(plain.At(0, 4)[0], 255);
	EXPECT_EQ(plain.At(kTarget - 1, 4)[1], 255);

	// Rows x and y carry (u, v, 0, 1), offsets in their fourth components: u' = 0.75 picks
	// the green texel's centre everywhere.
	matrix4 texMat;
	matrix4_identity(&texMat);
	vec4_set(&texMat.x, 0.0f, 0.0f, 0.0f, 0.75f);
	Pixels shifted = DrawQuad(*effect, sheet, {}, 0.5f, [&](gs_effect_t *e) {
		gs_effect_set_matrix4(gs_effect_get_param_by_name(e, "TexMat"), &texMat);
	});
	EXPECT_TRUE(AllPixels(shifted, 0, 255, 0, 128));

	obs_enter_graphics();
	sheet.reset();
	effect.reset();
	obs_leave_graphics();
}

TEST_F(ResourceTest, PhongEffectsLightTheirTexture)
{
	for (const char *name : {"effectPhong", "effectOldPhong"}) {
		SCOPED_TRACE(name);
		std::shared_ptr<GS::Effect> effect = BuiltInEffect(name);
		ASSERT_TRUE(effect);
		auto white = SolidTexture(255, 255, 255, 255);
		TestHost::Host::Get()->ClearLog();

		// No lights: the texture as it is.
		EXPECT_TRUE(AllPixels(DrawQuad(*effect, white, {}), 255, 255, 255, 255));
		// A directional light shining along +z hits the quad head on: ambient + diffuse.
		EXPECT_TRUE(AllPixels(DrawQuad(*effect, white,
					       {Directional(V(0, 0, 1), V(0.1f, 0.1f, 0.1f), V(0.5f, 0.25f, 0))}),
				      153, 89, 26, 255));
		// From behind: ambient only. Alpha scales the texture's alpha.
		EXPECT_TRUE(AllPixels(DrawQuad(*effect, white,
					       {Directional(V(0, 0, -1), V(0.1f, 0.1f, 0.1f), V(0.5f, 0.25f, 0))},
					       0.5f),
				      26, 26, 26, 128));
		// Every one of the eight light slots counts.
		EXPECT_TRUE(AllPixels(DrawQuad(*effect, white, std::vector<Light>(8, Ambient(0.1f))), 204, 204, 204, 255));
		EXPECT_TRUE(AllPixels(DrawQuad(*effect, white, std::vector<Light>(3, Ambient(0.1f))), 77, 77, 77, 255));

		// A point light close in front: per pixel the centre faces it squarely (about
		// 0.985 x 0.5); per vertex every corner sees it at 54.7 degrees (0.577 x 0.5).
		const Pixels point = DrawQuad(*effect, white, {InFront(2, 0.0f)});
		ASSERT_FALSE(point.rgba.empty());
		const int centre = point.At(3, 3)[0];
		if (std::string(name) == "effectPhong")
			EXPECT_NEAR(centre, 126, 3);
		else
			EXPECT_NEAR(centre, 74, 3);

		// Parameters left unset (the lights not found, and no light count at all in the
		// first draw) keep the back end quiet: every one has a value to upload.
		EXPECT_EQ(TestHost::Host::Get()->LogCount("invalid size"), 0u);
		EXPECT_EQ(TestHost::Host::Get()->LogCount("does not match"), 0u);

		obs_enter_graphics();
		white.reset();
		effect.reset();
		obs_leave_graphics();
	}
}

TEST_F(ResourceTest, PhongSpotLightLightsOnlyItsCone)
{
	std::shared_ptr<GS::Effect> effect = BuiltInEffect("effectPhong");
	ASSERT_TRUE(effect);
	auto white = SolidTexture(255, 255, 255, 255);
	// Half angle 20 degrees from 4 units: a disc of about 1.5 pixels round the centre.
	const Pixels spot = DrawQuad(*effect, white, {InFront(3, 20.0f)});
	ASSERT_FALSE(spot.rgba.empty());
	EXPECT_NEAR(spot.At(3, 3)[0], 126, 3);
	EXPECT_NEAR(spot.At(4, 4)[0], 126, 3);
	EXPECT_EQ(spot.At(0, 0)[0], 0);
	EXPECT_EQ(spot.At(7, 0)[0], 0);
	EXPECT_EQ(spot.At(0, 7)[0], 0);
	obs_enter_graphics();
	white.reset();
	effect.reset();
	obs_leave_graphics();
}

// ---- embedded payloads -------------------------------------------------------------------

TEST_F(ResourceTest, EmbeddedPngGivesItsTextureAndLeavesNoTemporaryFile)
{
	TestHost::Image picture;
	picture.width = 8;
	picture.height = 4;
	for (uint32_t y = 0; y < picture.height; ++y)
		for (uint32_t x = 0; x < picture.width; ++x)
			picture.rgba.insert(picture.rgba.end(),
					    {uint8_t(x * 30), uint8_t(y * 60), uint8_t(200), uint8_t(255)});
	const fs::path png = fs::path(TestHost::Host::Get()->RuntimeDir()) / "embedded.png";
	std::string error;
	ASSERT_TRUE(TestHost::WritePng(png.string(), picture, &error)) << error;
	DataPtr json = Json({{"type", "image"}, {"data", Base64(ReadFile(png))}});
	fs::remove(png);

	obs_enter_graphics();
	std::shared_ptr<IBase> resource = IBase::Load(nullptr, "embedded", json.get());
	obs_leave_graphics();
	ASSERT_TRUE(resource);
	auto image = std::dynamic_pointer_cast<Image>(resource);
	ASSERT_TRUE(image);
	const Pixels pixels = TestHost::ReadBack(image->GetTexture()->GetObject());
	ASSERT_EQ(pixels.width, 8u);
	ASSERT_EQ(pixels.height, 4u);
	EXPECT_EQ(std::vector<uint8_t>(pixels.At(5, 2), pixels.At(5, 2) + 4), (std::vector<uint8_t>{150, 120, 200, 255}));
	EXPECT_TRUE(TempFolderEmpty());
	EXPECT_EQ(OwnLines(), 0u);
	obs_enter_graphics();
	image.reset();
	resource.reset();
	obs_leave_graphics();
}

TEST_F(ResourceTest, EmbeddedEffectCompilesFromMemory)
{
	const std::string source = R"(
uniform float4x4 ViewProj;
uniform float4 color = {1.0, 0.5, 0.25, 1.0};
struct V { float4 pos : POSITION; };
V VSMain(V v_in) { V v_out; v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj); return v_out; }
float4 PSMain(V v_in) : TARGET { return color; }
technique Draw { pass { vertex_shader = VSMain(v_in); pixel_shader = PSMain(v_in); } }
)";
	DataPtr json = Json({{"type", "effect"}, {"data", Base64(source)}});
	obs_enter_graphics();
	std::shared_ptr<IBase> resource = IBase::Load(nullptr, "embedded", json.get());
	obs_leave_graphics();
	auto effect = std::dynamic_pointer_cast<Effect>(resource);
	ASSERT_TRUE(effect);
	EXPECT_EQ(effect->GetType(), Mask::Resource::Type::Effect);
	EXPECT_TRUE(gs_effect_get_technique(effect->GetEffect()->GetObject(), "Draw"));
	EXPECT_EQ(effect->GetEffect()->GetParameterByName("color").GetType(), Kind::Float4);
	EXPECT_TRUE(TempFolderEmpty());
	EXPECT_EQ(OwnLines(), 0u);
	obs_enter_graphics();
	effect.reset();
	resource.reset();
	obs_leave_graphics();
}

// A payload that is refused fails the resource with its own line and error before anything
// reaches the disk or the host's loaders.
TEST_F(ResourceTest, RefusedPayloadsFailBeforeAnyFileOrHostObject)
{
	// A binary PPM: the host's decoder would happily probe and read it.
	const std::string ppm = std::string("P6\n1 1\n255\n") + std::string("\xff\x00\x00", 3);
	const struct {
		const char *type;
		std::string payload;
		const char *error;
		const char *line;
	} cases[] = {
		{"image", ppm, "Image data is not a known image format.",
		 "[Morvane] Image 'refused' data is not an image file of a known format."},
		{"image", "just some text", "Image data is not a known image format.",
		 "[Morvane] Image 'refused' data is not an image file of a known format."},
		{"effect", "#include \"/etc/passwd\"\ntechnique Draw { pass { } }\n", "Effect uses #include.",
		 "[Morvane] Effect 'refused' uses #include, which effects in masks may not."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.error);
		TestHost::Host::Get()->ClearLog();
		DataPtr json = Json({{"type", c.type}, {"data", Base64(c.payload)}});
		std::shared_ptr<IBase> resource;
		obs_enter_graphics();
		EXPECT_TRUE(FailsWith([&] { resource = IBase::Load(nullptr, "refused", json.get()); }, c.error));
		obs_leave_graphics();
		EXPECT_FALSE(resource);
		EXPECT_TRUE(TempFolderEmpty());
		EXPECT_EQ(OwnLines(), 1u);
		EXPECT_EQ(TestHost::Host::Get()->LogCount(c.line), 1u);
	}
	// The host had nothing to report either: no decoder or compiler ran.
	EXPECT_EQ(TestHost::Host::Get()->Log().size(), 1u);
}

// A payload that passes the checks but that the host cannot load still leaves no file.
TEST_F(ResourceTest, PayloadsTheHostRejectsStillLeaveNoTemporaryFile)
{
	std::vector<uint8_t> brokenPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3, 4, 5, 6, 7, 8};
	DataPtr image = Json({{"type", "image"}, {"data", Base64(brokenPng)}});
	obs_enter_graphics();
	try {
		IBase::Load(nullptr, "broken", image.get());
		ADD_FAILURE() << "no error";
	} catch (const Plugin::io_error &e) {
		EXPECT_STREQ(e.what(), "Failed to load texture.");
	}
	obs_leave_graphics();
	EXPECT_TRUE(TempFolderEmpty());
	EXPECT_EQ(TestHost::Host::Get()->LogCount("[Morvane] Image 'broken' could not be loaded: Failed to load texture."),
		  1u);

	DataPtr effect = Json({{"type", "effect"}, {"data", Base64(std::string("technique Draw { pass { oops } }"))}});
	obs_enter_graphics();
	EXPECT_TRUE(FailsWith([&] { IBase::Load(nullptr, "broken", effect.get()); },
			      "Effect refused by the effect check."));
	obs_leave_graphics();
	EXPECT_TRUE(TempFolderEmpty());
	EXPECT_EQ(TestHost::Host::Get()->LogCount(
			  "[Morvane] Effect 'broken' is refused: it did not compile in the effect check"),
		  1u);
	// One line for each, nothing else of ours.
	EXPECT_EQ(OwnLines(), 2u);
}

// An 8-bit RGBA PNG of one colour, as the bytes of its file.
std::vector<uint8_t> PngBytes(uint32_t width, uint32_t height)
{
	TestHost::Image picture;
	picture.width = width;
	picture.height = height;
	picture.rgba.assign(size_t(width) * height * 4, 200);
	const fs::path png = fs::path(TestHost::Host::Get()->RuntimeDir()) / "sized.png";
	std::string error;
	EXPECT_TRUE(TestHost::WritePng(png.string(), picture, &error)) << error;
	std::vector<uint8_t> bytes = ReadFile(png);
	fs::remove(png);
	return bytes;
}

// A small file whose header declares a huge picture fails before the host's decoder allocates
// it, with one line naming the resource and the size; the limits themselves still load.
TEST_F(ResourceTest, ImageFilesDeclaringTooManyPixelsFailBeforeTheyAreDecoded)
{
	const struct {
		uint32_t width, height;
	} refused[] = {{100000, 100000}, {16385, 1}, {1, 16385}, {8193, 8192}};
	for (const auto &c : refused) {
		SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
		TestHost::Host::Get()->ClearLog();
		// A one-pixel PNG whose header says otherwise (IHDR width and height, big-endian).
		std::vector<uint8_t> png = PngBytes(1, 1);
		for (int i = 0; i < 4; ++i) {
			png[16 + i] = uint8_t(c.width >> (24 - 8 * i));
			png[20 + i] = uint8_t(c.height >> (24 - 8 * i));
		}
		const std::string message = "The image is " + std::to_string(c.width) + " x " + std::to_string(c.height) +
					    " pixels; an image file may have at most 16384 on a side and 67108864 in all.";
		DataPtr json = Json({{"type", "image"}, {"data", Base64(png)}});
		obs_enter_graphics();
		try {
			IBase::Load(nullptr, "huge", json.get());
			ADD_FAILURE() << "no error";
		} catch (const Plugin::io_error &e) {
			EXPECT_EQ(e.what(), message);
		}
		obs_leave_graphics();
		EXPECT_EQ(TestHost::Host::Get()->LogCount("[Morvane] Image 'huge' could not be loaded: " + message), 1u);
		EXPECT_EQ(OwnLines(), 1u);
		EXPECT_TRUE(TempFolderEmpty());
	}

	TestHost::Host::Get()->ClearLog();
	DataPtr json = Json({{"type", "image"}, {"data", Base64(PngBytes(16384, 1))}});
	obs_enter_graphics();
	std::shared_ptr<IBase> resource = IBase::Load(nullptr, "wide", json.get());
	obs_leave_graphics();
	auto image = std::dynamic_pointer_cast<Image>(resource);
	ASSERT_TRUE(image);
	EXPECT_EQ(OwnLines(), 0u);
	obs_enter_graphics();
	EXPECT_EQ(gs_texture_get_width(image->GetTexture()->GetObject()), 16384u);
	image.reset();
	resource.reset();
	obs_leave_graphics();
}

// The decoded pixels of an image file (4 bytes each) count against the document's budget of
// decoded payload bytes, although the file itself is a few hundred bytes.
TEST_F(ResourceTest, DecodedImagePixelsCountAgainstTheDocumentsPayloadBudget)
{
	const struct {
		uint32_t side;
		bool loaded;
	} cases[] = {{32, true}, {64, false}}; // 4096 and 16384 bytes of pixels against 8192
	for (const auto &c : cases) {
		SCOPED_TRACE(c.side);
		TestHost::Host::Get()->ClearLog();
		const std::vector<uint8_t> png = PngBytes(c.side, c.side);
		ASSERT_LT(png.size(), 1024u);
		TestHost::TempFile file(R"({"parts": {"p": {"resource": "pic"}}, "resources": {"pic": {"type": "image",
			"data": ")" + Base64(png) + R"("}}})");
		Mask::DocumentLimits limits;
		limits.payloadBytes = 8192;
		auto mask = std::make_unique<Mask::MaskData>(limits);
		obs_enter_graphics();
		mask->Load(file.Path());
		obs_leave_graphics();
		EXPECT_EQ(mask->Resources().count("pic"), c.loaded ? 1u : 0u);
		const size_t budgetLines = TestHost::Host::Get()->LogCount(
			"[Morvane] Mask '" + file.Path() +
			"' decodes more than 8192 bytes of embedded data in all; the data past that is not loaded.");
		EXPECT_EQ(budgetLines, c.loaded ? 0u : 1u);
		EXPECT_EQ(TestHost::Host::Get()->LogCount("[Morvane] Image 'pic' could not be loaded: Embedded data "
							  "passes the mask's limit on decoded bytes."),
			  c.loaded ? 0u : 1u);
		obs_enter_graphics();
		mask.reset();
		obs_leave_graphics();
	}
}

// A payload that cannot be decoded fails its resource with one line naming it.
TEST_F(ResourceTest, UndecodablePayloadsAreLoggedWithTheirResource)
{
	const std::string tooShort = Base64(std::string("\x78\x9c\x01\x02", 4));
	const struct {
		DataPtr json;
		const char *line;
	} cases[] = {
		{Json({{"type", "image"}, {"data", tooShort}}),
		 "[Morvane] Image 'bad' has bad data: Compressed payload is too short."},
		{Json({{"type", "image"}, {"mip-data-0", tooShort}}, {{"width", 1}, {"height", 1}, {"bpp", 4}, {"mip-levels", 1}}),
		 "[Morvane] Image 'bad' has bad data: Compressed payload is too short."},
		{Json({{"type", "effect"}, {"data", tooShort}}),
		 "[Morvane] Effect 'bad' has bad data: Compressed payload is too short."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		TestHost::Host::Get()->ClearLog();
		obs_enter_graphics();
		EXPECT_THROW(IBase::Load(nullptr, "bad", c.json.get()), std::runtime_error);
		obs_leave_graphics();
		EXPECT_EQ(TestHost::Host::Get()->LogCount(c.line), 1u);
		EXPECT_EQ(OwnLines(), 1u);
	}
}

// ---- raw levels --------------------------------------------------------------------------

namespace {

// Samples one mip level of an R8 texture (every level one value) over a small target; returns the red
// channel read back.
int SampleLevel(const std::shared_ptr<GS::Texture> &texture, float lod)
{
	static const char *const source = R"(
uniform float4x4 ViewProj;
uniform texture2d image;
uniform float lod;
sampler_state pointSampler { Filter = Point; AddressU = Clamp; AddressV = Clamp; };
struct V { float4 pos : POSITION; float4 uv : TEXCOORD0; };
V VSMain(V v_in) { V v_out; v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj); v_out.uv = v_in.uv; return v_out; }
float4 PSMain(V v_in) : TARGET { return image.SampleLevel(pointSampler, v_in.uv.xy, lod); }
technique Draw { pass { vertex_shader = VSMain(v_in); pixel_shader = PSMain(v_in); } }
)";
	GS::Effect effect(GS::Effect::FromMemory, source);
	const Pixels pixels = DrawQuad(effect, texture, {}, 1.0f, [&](gs_effect_t *e) {
		gs_effect_set_float(gs_effect_get_param_by_name(e, "lod"), lod);
	});
	return pixels.rgba.empty() ? -1 : pixels.At(4, 4)[0];
}

} // namespace

TEST_F(ResourceTest, RawLevelsGiveTextureOfTheirSizeAndLevels)
{
	// 4 x 4 grey, three levels of 16, 4 and 1 bytes, each level its own value.
	DataPtr grey = Json({{"type", "image"},
			     {"mip-data-0", Base64(std::vector<uint8_t>(16, 10))},
			     {"mip-data-1", Base64(std::vector<uint8_t>(4, 20))},
			     {"mip-data-2", Base64(std::vector<uint8_t>(1, 30))}},
			    {{"width", 4}, {"height", 4}, {"bpp", 1}, {"mip-levels", 3}});
	obs_enter_graphics();
	std::shared_ptr<IBase> resource = IBase::Load(nullptr, "grey", grey.get());
	obs_leave_graphics();
	auto image = std::dynamic_pointer_cast<Image>(resource);
	ASSERT_TRUE(image);
	gs_texture_t *texture = image->GetTexture()->GetObject();
	obs_enter_graphics();
	EXPECT_EQ(gs_texture_get_width(texture), 4u);
	EXPECT_EQ(gs_texture_get_height(texture), 4u);
	EXPECT_EQ(gs_texture_get_color_format(texture), GS_R8);
	obs_leave_graphics();
	EXPECT_EQ(SampleLevel(image->GetTexture(), 0.0f), 10);
	EXPECT_EQ(SampleLevel(image->GetTexture(), 1.0f), 20);
	EXPECT_EQ(SampleLevel(image->GetTexture(), 2.0f), 30);
	// Three levels and no more: a deeper look stays at the last one.
	EXPECT_EQ(SampleLevel(image->GetTexture(), 3.0f), 30);

	// 5 x 3 colour, one level: any size, the pixels as given.
	std::vector<uint8_t> rgba;
	for (uint8_t i = 0; i < 15; ++i)
		rgba.insert(rgba.end(), {uint8_t(i * 10), uint8_t(255 - i), uint8_t(i), 255});
	DataPtr colour = Json({{"type", "image"}, {"mip-data-0", Base64(rgba)}},
			      {{"width", 5}, {"height", 3}, {"bpp", 4}, {"mip-levels", 1}});
	obs_enter_graphics();
	std::shared_ptr<IBase> second = IBase::Load(nullptr, "colour", colour.get());
	obs_leave_graphics();
	auto image2 = std::dynamic_pointer_cast<Image>(second);
	ASSERT_TRUE(image2);
	const Pixels pixels = TestHost::ReadBack(image2->GetTexture()->GetObject());
	EXPECT_EQ(pixels.width, 5u);
	EXPECT_EQ(pixels.height, 3u);
	EXPECT_EQ(pixels.rgba, rgba);
	EXPECT_EQ(OwnLines(), 0u);

	obs_enter_graphics();
	image.reset();
	resource.reset();
	image2.reset();
	second.reset();
	obs_leave_graphics();
}

TEST_F(ResourceTest, NonSquareChainsSizeLevelsAtLeastOnePixel)
{
	// 8 x 2: levels 8x2, 4x1, 2x1, 1x1 (16, 4, 2, 1 bytes); halving alone would ask for 0.
	DataPtr json = Json({{"type", "image"},
			     {"mip-data-0", Base64(std::vector<uint8_t>(16, 1))},
			     {"mip-data-1", Base64(std::vector<uint8_t>(4, 2))},
			     {"mip-data-2", Base64(std::vector<uint8_t>(2, 3))},
			     {"mip-data-3", Base64(std::vector<uint8_t>(1, 4))}},
			    {{"width", 8}, {"height", 2}, {"bpp", 1}, {"mip-levels", 4}});
	obs_enter_graphics();
	std::shared_ptr<IBase> resource = IBase::Load(nullptr, "strip", json.get());
	obs_leave_graphics();
	auto image = std::dynamic_pointer_cast<Image>(resource);
	ASSERT_TRUE(image);
	EXPECT_EQ(SampleLevel(image->GetTexture(), 2.0f), 3);
	EXPECT_EQ(SampleLevel(image->GetTexture(), 3.0f), 4);
	obs_enter_graphics();
	image.reset();
	resource.reset();
	obs_leave_graphics();
}

TestHost::Host::Options HostTestOptions()
{
	std::string pattern = (fs::temp_directory_path() / "imgfx-test-XXXXXX").string();
	if (mkdtemp(pattern.data())) {
		g_temp.path = pattern;
		setenv("TMPDIR", pattern.c_str(), 1);
	}
	TestHost::Host::Options options;
	options.echoLog = std::getenv("IMGFX_ECHO") != nullptr;
	return options;
}
