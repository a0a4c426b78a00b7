// GS::Effect and its parameter handles, compiled by the real host.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "GsTestSupport.h"
#include "TestHost.h"
#include "gs/Effect.h"
#include "gs/Texture.h"

namespace {

using GS::Effect;
using Kind = GS::Effect::Parameter::Type;
namespace fs = std::filesystem;

// The bytes that the host holds for a parameter right now.
std::vector<uint8_t> HostValue(const Effect::Parameter &param)
{
	// Yields the current value as raw bytes. The host hands out a copy that the caller must free
	// with bfree, and null when there is no value, which becomes an empty vector here.
	const size_t size = gs_effect_get_val_size(param.GetObject());
	void *value = gs_effect_get_val(param.GetObject());
	std::vector<uint8_t> bytes;
	if (value)
		bytes.assign(static_cast<uint8_t *>(value), static_cast<uint8_t *>(value) + size);
	bfree(value);
	return bytes;
}

template <typename T> std::vector<uint8_t> BytesOf(std::initializer_list<T> values)
{
	// T is spelled out by the caller, so BytesOf<float>({1, 0}) converts the integers to floats
	// and gives 8 bytes.
	std::vector<uint8_t> bytes(values.size() * sizeof(T));
	std::memcpy(bytes.data(), values.begin(), bytes.size());
	return bytes;
}

fs::path Scratch(const std::string &name)
{
	return fs::path(TestHost::Host::Get()->RuntimeDir()) / name;
}

class EffectTest : public ::testing::Test {
protected:
	// A new effect for each test, so a value set in one test cannot be seen in the next.
	void SetUp() override { m_effect = std::make_unique<Effect>(Effect::FromMemory, GsTest::ProbeEffect); }
	void TearDown() override
	{
		// Releasing inside the context covers the nested case for each test of this fixture.
		// Parameter handles are locals of the test body and are gone by now.
		obs_enter_graphics();
		m_effect.reset();
		obs_leave_graphics();
	}
	std::unique_ptr<Effect> m_effect;
};

} // namespace

TEST_F(EffectTest, ParametersByNameAndKind)
{
	const struct {
		const char *name;
		Kind kind;
	} cases[] = {
		{"ViewProj", Kind::Matrix}, {"World", Kind::Matrix},   {"color", Kind::Float4},
		{"f1", Kind::Float},        {"f2", Kind::Float2},      {"f3", Kind::Float3},
		{"i1", Kind::Integer},      {"i2", Kind::Integer2},    {"i3", Kind::Integer3},
		{"i4", Kind::Integer4},     {"flag", Kind::Boolean},   {"image", Kind::Texture},
	};
	for (const auto &c : cases) {
		const Effect::Parameter param = m_effect->GetParameterByName(c.name);
		EXPECT_EQ(param.GetType(), c.kind) << c.name;
		EXPECT_STREQ(param.GetName(), c.name);
		// The handle wraps the host's own parameter, so a value set through it is seen by any
		// other handle of the same name.
		EXPECT_EQ(param.GetObject(), gs_effect_get_param_by_name(m_effect->GetObject(), c.name));
	}
	// The stored kind values.
	EXPECT_EQ(static_cast<int>(Kind::Integer), 6);
	// These numbers are fixed: a new kind inserted ahead of them would shift them and fail here.
	EXPECT_EQ(static_cast<int>(Kind::Matrix), 10);
	EXPECT_EQ(static_cast<int>(Kind::Texture), 12);

	try {
		// An unknown name throws; the caller never gets an empty handle to test for.
		m_effect->GetParameterByName("missing");
		ADD_FAILURE() << "no exception";
	} catch (const std::invalid_argument &e) {
		EXPECT_STREQ(e.what(), "parameter with name not found");
	}
	try {
		Effect::Parameter param(nullptr);
		ADD_FAILURE() << "no exception";
	} catch (const std::invalid_argument &e) {
		EXPECT_STREQ(e.what(), "param is null");
	}
}

TEST_F(EffectTest, SettersHandTheHostTheirValues)
{
	// Held for the whole test, because the texture and the sampler are made and destroyed in it.
	obs_enter_graphics();
	auto param = [&](const char *name) { return m_effect->GetParameterByName(name); };

	auto p = param("f1");
	p.SetFloat(2.5f);
	// The comparison covers length as well as content: a float is 4 bytes, a float2 8.
	EXPECT_EQ(HostValue(p), BytesOf<float>({2.5f}));
	p = param("f2");
	p.SetFloat2(1.0f, -2.0f);
	EXPECT_EQ(HostValue(p), BytesOf<float>({1.0f, -2.0f}));
	p = param("f3");
	p.SetFloat3(1.0f, 2.0f, 3.0f);
	EXPECT_EQ(HostValue(p), BytesOf<float>({1.0f, 2.0f, 3.0f}));
	p = param("color");
	p.SetFloat4(0.1f, 0.2f, 0.3f, 0.4f);
	EXPECT_EQ(HostValue(p), BytesOf<float>({0.1f, 0.2f, 0.3f, 0.4f}));
	p = param("i1");
	p.SetInteger(-7);
	EXPECT_EQ(HostValue(p), BytesOf<int32_t>({-7}));
	p = param("i2");
	p.SetInteger2(4, -5);
	EXPECT_EQ(HostValue(p), BytesOf<int32_t>({4, -5}));
	p = param("i3");
	p.SetInteger3(1, 2, 3);
	EXPECT_EQ(HostValue(p), BytesOf<int32_t>({1, 2, 3}));
	p = param("i4");
	p.SetInteger4(9, 8, 7, 6);
	EXPECT_EQ(HostValue(p), BytesOf<int32_t>({9, 8, 7, 6}));

	matrix4 m;
	matrix4_identity(&m);
	// t is the fourth row of the matrix, so its x is element 12 of the 16 floats expected below.
	m.t.x = 5.0f;
	p = param("World");
	p.SetMatrix(m);
	EXPECT_EQ(HostValue(p), BytesOf<float>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}));

	const uint8_t pixel[4] = {1, 2, 3, 4};
	const uint8_t *levels[] = {pixel};
	auto texture = std::make_shared<GS::Texture>(1, 1, GS_RGBA, 1, levels, 0);
	p = param("image");
	p.SetTexture(texture);
	gs_sampler_info info{};
	info.filter = GS_FILTER_POINT;
	gs_samplerstate_t *sampler = gs_samplerstate_create(&info);
	// The sampler is handed over before the value is read, so the check below also shows that it
	// does not displace the texture.
	p.SetSampler(sampler);
	const std::vector<uint8_t> value = HostValue(p);
	gs_texture_t *held = nullptr;
	// The value of a texture parameter begins with the texture's pointer and may be longer, so
	// only that many bytes are compared.
	ASSERT_GE(value.size(), sizeof(held));
	std::memcpy(&held, value.data(), sizeof(held));
	EXPECT_EQ(held, texture->GetObject());
	// On a parameter of the right kind, null is an invalid argument. On one of another kind the
	// same call throws bad_cast, as the test of wrong kinds shows.
	EXPECT_THROW(p.SetTexture(nullptr), std::invalid_argument);

	// Both are released while the context is still held, and only after the last use of the
	// parameter.
	gs_samplerstate_destroy(sampler);
	texture.reset();
	obs_leave_graphics();
}

TEST_F(EffectTest, SetterOfAnotherKindThrowsAndLeavesTheValue)
{
	obs_enter_graphics();
	auto f2 = m_effect->GetParameterByName("f2");
	f2.SetFloat2(3.0f, 4.0f);
	const std::vector<uint8_t> before = HostValue(f2);
	try {
		// Two integers take the same 8 bytes as two floats, so a check of size alone would let
		// this through; the kind has to be compared.
		f2.SetInteger2(1, 2);
		ADD_FAILURE() << "no exception";
	} catch (const std::bad_cast &e) {
		EXPECT_STREQ(e.what(), "bad cast");
	}
	EXPECT_THROW(f2.SetFloat(1.0f), std::bad_cast);
	EXPECT_THROW(f2.SetFloat3(1, 2, 3), std::bad_cast);
	EXPECT_EQ(HostValue(f2), before);

	auto flag = m_effect->GetParameterByName("flag");
	const std::vector<uint8_t> flagBefore = HostValue(flag);
	matrix4 m;
	matrix4_identity(&m);
	// No numeric, matrix, sampler or texture setter accepts a Boolean parameter, so a single
	// parameter serves to try them all.
	EXPECT_THROW(flag.SetFloat(1.0f), std::bad_cast);
	EXPECT_THROW(flag.SetFloat2(1, 1), std::bad_cast);
	EXPECT_THROW(flag.SetFloat3(1, 1, 1), std::bad_cast);
	EXPECT_THROW(flag.SetFloat4(1, 1, 1, 1), std::bad_cast);
	EXPECT_THROW(flag.SetInteger(1), std::bad_cast);
	EXPECT_THROW(flag.SetInteger2(1, 1), std::bad_cast);
	EXPECT_THROW(flag.SetInteger3(1, 1, 1), std::bad_cast);
	EXPECT_THROW(flag.SetInteger4(1, 1, 1, 1), std::bad_cast);
	EXPECT_THROW(flag.SetMatrix(m), std::bad_cast);
	// The null arguments here still give bad_cast, which shows that the kind is checked before the
	// argument.
	EXPECT_THROW(flag.SetSampler(nullptr), std::bad_cast);
	EXPECT_THROW(flag.SetTexture(nullptr), std::bad_cast);
	EXPECT_EQ(HostValue(flag), flagBefore);

	// A texture parameter takes neither numbers nor matrices.
	auto image = m_effect->GetParameterByName("image");
	EXPECT_THROW(image.SetFloat4(0, 0, 0, 0), std::bad_cast);
	EXPECT_THROW(image.SetMatrix(m), std::bad_cast);
	obs_leave_graphics();
}

TEST_F(EffectTest, ParameterReachesTheShader)
{
	GS::Effect &effect = *m_effect;
	obs_enter_graphics();
	gs_vertbuffer_t *vb = nullptr;
	{
		// A bare host buffer: this test is about the effect, the buffer tests cover ours.
		gs_vb_data *data = gs_vbdata_create();
		data->num = 3;
		// Taken from the host's allocator because gs_vertexbuffer_create takes over the data and
		// its arrays and frees them itself.
		data->points = static_cast<vec3 *>(bzalloc(sizeof(vec3) * 3));
		vec3_set(&data->points[0], -10, -10, 0);
		// The long side runs along x + y = 90, and the far corner of the 16 by 16 picture has x +
		// y = 32, so the triangle covers every pixel.
		vec3_set(&data->points[1], 100, -10, 0);
		vec3_set(&data->points[2], -10, 100, 0);
		vb = gs_vertexbuffer_create(data, 0);
	}
	obs_leave_graphics();
	// Checked after the context is left, so a failure that ends the test does not leave it held.
	ASSERT_NE(vb, nullptr);

	// With no index buffer the three vertices are drawn in their order.
	const GsTest::Picture picture = GsTest::DrawBuffers(effect, "Solid", vb, nullptr, 16, 16, [&] {
		effect.GetParameterByName("color").SetFloat4(0.0f, 1.0f, 0.0f, 1.0f);
	});
	ASSERT_EQ(picture.rgba.size(), 16u * 16 * 4);
	const uint8_t *p = picture.At(4, 4);
	// The effect's default colour is white, so green can only have come from the setter.
	EXPECT_EQ(p[0], 0);
	EXPECT_EQ(p[1], 255);
	EXPECT_EQ(p[2], 0);
	EXPECT_EQ(p[3], 255);

	obs_enter_graphics();
	gs_vertexbuffer_destroy(vb);
	obs_leave_graphics();
}

TEST(EffectCompile, FailurePassesOnTheCompilersText)
{
	// The host's effect parser stops at line 3: a uniform without a name.
	const std::string broken = "uniform float4x4 ViewProj;\n"
				   "uniform float4 color;\n"
				   "uniform float4 = {1.0, 0.0, 0.0, 1.0};\n";
	try {
		Effect effect(Effect::FromMemory, broken);
		ADD_FAILURE() << "compiled";
	} catch (const std::runtime_error &e) {
		const std::string message = e.what();
		// The parser's text carries the position as (line, column); only the line is pinned, not
		// the column.
		EXPECT_NE(message.find("(3, "), std::string::npos) << message;
		EXPECT_NE(message.find("Expected"), std::string::npos) << message;
	}

	// The same from a file: the text names the file.
	const fs::path file = Scratch("broken.effect");
	// The temporary stream closes at the end of this statement, so the file is complete before the
	// effect reads it.
	std::ofstream(file) << broken;
	try {
		Effect effect(file.string());
		ADD_FAILURE() << "compiled";
	} catch (const std::runtime_error &e) {
		const std::string message = e.what();
		EXPECT_NE(message.find("broken.effect (3, "), std::string::npos) << message;
	}

	// Parsed, but the shader compiler refuses it. The host writes that compiler's text to its
	// own log and hands back none, so the message is empty; the effect is still refused.
	const std::string badShader = "uniform float4x4 ViewProj;\n"
				      "struct V { float4 pos : POSITION; };\n"
				      "V VS(V v) { V o; o.pos = mul(float4(v.pos.xyz, 1.0), ViewProj); return o; }\n"
				      "float4 PS(V v) : TARGET { return undefined_thing; }\n"
				      "technique Draw { pass { vertex_shader = VS(v); pixel_shader = PS(v); } }\n";
	EXPECT_THROW(Effect(Effect::FromMemory, badShader), std::runtime_error);
	// The name occurs only in the pixel shader above, so finding it in the log shows that the
	// source got as far as the shader compiler.
	EXPECT_GT(TestHost::Host::Get()->LogCount("undefined_thing"), 0u);

	// A file that does not exist: the host gives no text.
	try {
		Effect effect(Scratch("missing.effect").string());
		ADD_FAILURE() << "compiled";
	} catch (const std::runtime_error &e) {
		EXPECT_STREQ(e.what(), "");
	}
}

TEST(EffectCompile, TruncatedSourceIsRefusedWithoutHarm)
{
	// A line break inside a payload's base64 text cuts it short, so an embedded effect can
	// arrive cut anywhere. The host's parser crashes on a function body left open.
	const std::string open = "float4 PS(float4 p : POSITION) : TARGET { return p; \n";
	try {
		Effect effect(Effect::FromMemory, open);
		ADD_FAILURE() << "compiled";
	} catch (const std::runtime_error &e) {
		// This text comes from a check of the braces made before the host's parser sees the
		// source.
		EXPECT_STREQ(e.what(), "Effect source has unbalanced braces.");
	}
	// One source for each way to miscount: a nested block closed but not the function, a closing
	// brace in a line comment, one in a block comment, and a closing brace ahead of the opening
	// one. In the last the totals match, 1 and 1, so the order has to be checked too.
	for (const char *source : {"float4 PS(float4 p : POSITION) : TARGET { if (p.x > 0) { return p; }",
				   "float4 PS(float4 p : POSITION) : TARGET { return p; // }\n",
				   "float4 PS(float4 p : POSITION) : TARGET { return p; /* } */",
				   "} float4 PS(float4 p : POSITION) : TARGET { return p;"})
		EXPECT_THROW(Effect(Effect::FromMemory, source), std::runtime_error) << source;

	// Braces in comments and strings do not count.
	const std::string commented = std::string("// {\n/* { */\n") + GsTest::ProbeEffect;
	// Counting the two braces in the leading comments would leave the source two short of closing.
	EXPECT_NO_THROW(Effect(Effect::FromMemory, commented));

	// Every cut of a real effect is refused or compiled, and the host survives all of them.
	const std::string full = GsTest::ProbeEffect;
	// Starts with the empty source and stops one character short of the full one. A cut just after
	// a technique's closing brace is balanced and gets past the brace check, so both outcomes are
	// allowed; another type of exception would fail the test.
	for (size_t length = 0; length < full.size(); ++length) {
		try {
			Effect effect(Effect::FromMemory, full.substr(0, length));
		} catch (const std::runtime_error &) {
		}
	}
	// Compiling the whole source afterwards shows that the refused ones left the host in working
	// order.
	const Effect whole(Effect::FromMemory, full);
	EXPECT_EQ(whole.GetParameterByName("color").GetType(), Kind::Float4);
}

TEST(EffectCompile, FromFileAndNestedInTheContext)
{
	const fs::path file = Scratch("probe.effect");
	std::ofstream(file) << GsTest::ProbeEffect;

	// Made outside the context, and kept alive while a second effect is made from the same file.
	auto first = std::make_unique<Effect>(file.string());
	EXPECT_EQ(first->GetParameterByName("i3").GetType(), Kind::Integer3);

	// Made and released while the caller already holds the context.
	obs_enter_graphics();
	{
		Effect second(file.string());
		Effect third(Effect::FromMemory, GsTest::ProbeEffect);
		// An effect from memory has no file to be shared by, so it is an object of its own.
		EXPECT_NE(third.GetObject(), second.GetObject());
		EXPECT_EQ(third.GetParameterByName("color").GetType(), Kind::Float4);
	}
	obs_leave_graphics();

	// The host shares one effect per file; releasing one owner leaves the other usable.
	EXPECT_EQ(first->GetParameterByName("color").GetType(), Kind::Float4);
	// The last owner goes outside the context, so the wrapper has to enter it for the release;
	// otherwise the host would log the message counted below.
	first.reset();
	EXPECT_EQ(TestHost::Host::Get()->LogCount("not in a graphics context"), 0u);
}
