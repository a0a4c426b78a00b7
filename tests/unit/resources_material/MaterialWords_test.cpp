// The material's word tables and the typed value parameters it reads from a mask.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Json.h"
#include "mask/resources/Material.h"
#include "mask/resources/MaterialWords.h"

namespace {

namespace Words = Mask::Resource::MaterialWords;
using Mask::Resource::Material;
using TestHost::DataPtr;
using TestHost::Json;
using PType = Words::Parameter::Type;
using Role = Words::ParameterKind::Role;

// Every word of a table with its host value, then words that must fall back to the default.
struct WordCase {
	const char *word;
	// Held as int so that one struct serves the enums of all four word tables; the parsers'
	// results are cast to int before the comparison.
	int value;
};

// Near misses that catch a parser which trims or folds case: "wrap\t" would give GS_ADDRESS_WRAP
// if white space were stripped. Some are near misses of words from the other tables.
const char *const kStrangers[] = {"", "Clamp", "BACK", " less", "linear ", "anisotropic\n", "wrap\t", "-1", "2"};

TEST(MaterialWords, AddressModes)
{
	// The expected values are the graphics constants themselves, so the enumerators behind the
	// words must keep the same numbers as the GS_ enums.
	const WordCase cases[] = {{"clamp", GS_ADDRESS_CLAMP},   {"wrap", GS_ADDRESS_WRAP},
				  {"mirror", GS_ADDRESS_MIRROR}, {"border", GS_ADDRESS_BORDER},
				  {"mirroronce", GS_ADDRESS_MIRRORONCE}};
	for (const WordCase &c : cases) {
		EXPECT_EQ(static_cast<int>(Words::ParseAddressMode(c.word)), c.value) << c.word;
		// Material's own entry point has to agree with the table on each word.
		EXPECT_EQ(static_cast<int>(Material::ParseAddressMode(c.word)), c.value) << c.word;
	}
	for (const char *word : kStrangers)
		EXPECT_EQ(static_cast<int>(Words::ParseAddressMode(word)), GS_ADDRESS_CLAMP) << word;
	// Other tables hyphenate their words, this one does not, so "mirror-once" is a stranger and
	// gets the default.
	EXPECT_EQ(Words::ParseAddressMode("mirror-once"), Words::AddressMode::Clamp);
}

TEST(MaterialWords, CullModes)
{
	const WordCase cases[] = {{"back", GS_BACK}, {"front", GS_FRONT}, {"neither", GS_NEITHER}};
	for (const WordCase &c : cases)
		EXPECT_EQ(static_cast<int>(Words::ParseCullMode(c.word)), c.value) << c.word;
	// The match is exact: trimmed or lower-cased, "front " and "Front" would give GS_FRONT instead
	// of the default GS_BACK.
	for (const char *word : {"front ", "Front", "none", "both", ""})
		EXPECT_EQ(static_cast<int>(Words::ParseCullMode(word)), GS_BACK) << word;
}

TEST(MaterialWords, DepthFunctions)
{
	const WordCase cases[] = {{"never", GS_NEVER},	       {"less", GS_LESS},
				  {"less-equal", GS_LEQUAL},   {"equal", GS_EQUAL},
				  {"greater-equal", GS_GEQUAL}, {"greater", GS_GREATER},
				  {"not-equal", GS_NOTEQUAL},   {"always", GS_ALWAYS}};
	for (const WordCase &c : cases)
		EXPECT_EQ(static_cast<int>(Words::ParseDepthFunction(c.word)), c.value) << c.word;
	// The fallback is GS_LESS; "Always" and "always " would show up as GS_ALWAYS if case or spaces
	// were forgiven.
	for (const char *word : {"lequal", "less_equal", "Always", "always ", ""})
		EXPECT_EQ(static_cast<int>(Words::ParseDepthFunction(word)), GS_LESS) << word;
}

TEST(MaterialWords, FilterModes)
{
	const WordCase cases[] = {
		{"point", GS_FILTER_POINT},
		{"linear", GS_FILTER_LINEAR},
		{"anisotropic", GS_FILTER_ANISOTROPIC},
		{"min-mag-point-mip-linear", GS_FILTER_MIN_MAG_POINT_MIP_LINEAR},
		{"min-point-mag-linear-mip-point", GS_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT},
		{"min-point-mag-mip-linear", GS_FILTER_MIN_POINT_MAG_MIP_LINEAR},
		{"min-linear-mag-mip-point", GS_FILTER_MIN_LINEAR_MAG_MIP_POINT},
		{"min-linear-mag-point-mip-linear", GS_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR},
		{"min-mag-linear-mip-point", GS_FILTER_MIN_MAG_LINEAR_MIP_POINT},
	};
	for (const WordCase &c : cases)
		EXPECT_EQ(static_cast<int>(Words::ParseFilterMode(c.word)), c.value) << c.word;
	// The fallback is anisotropic rather than point or linear. "min-mag-point" is the start of a
	// longer word in the table, so a match by prefix would fail here.
	for (const char *word : {"Point", "bilinear", "trilinear", "min-mag-point", ""})
		EXPECT_EQ(static_cast<int>(Words::ParseFilterMode(word)), GS_FILTER_ANISOTROPIC) << word;
}

TEST(MaterialWords, ParameterKinds)
{
	struct Case {
		const char *word;
		Role role;
		PType type;
	};
	// Three words map to the one texture type. Array kinds such as "float[]" are ignored like
	// unknown words, and an ignored word comes with the type Unknown.
	const Case cases[] = {
		{"texture", Role::Texture, PType::Texture}, {"image", Role::Texture, PType::Texture},
		{"sequence", Role::Texture, PType::Texture}, {"integer", Role::Value, PType::Integer},
		{"integer2", Role::Value, PType::Integer2}, {"integer3", Role::Value, PType::Integer3},
		{"integer4", Role::Value, PType::Integer4}, {"float", Role::Value, PType::Float},
		{"float2", Role::Value, PType::Float2},     {"float3", Role::Value, PType::Float3},
		{"float4", Role::Value, PType::Float4},     {"matrix", Role::Value, PType::Matrix},
		{"integer[]", Role::Ignored, PType::Unknown}, {"float[]", Role::Ignored, PType::Unknown},
		{"int", Role::Ignored, PType::Unknown},     {"Float", Role::Ignored, PType::Unknown},
		{"float5", Role::Ignored, PType::Unknown},  {"bool", Role::Ignored, PType::Unknown},
		{"texture ", Role::Ignored, PType::Unknown}, {"", Role::Ignored, PType::Unknown},
	};
	for (const Case &c : cases) {
		const Words::ParameterKind kind = Words::ParseParameterKind(c.word);
		EXPECT_EQ(kind.role, c.role) << c.word;
		EXPECT_EQ(kind.type, c.type) << c.word;
	}
}

TEST(MaterialWords, ValueParametersReadTheirComponents)
{
	// Each case fills just one of the two lists, so the sum of their sizes is the number of
	// components the type has.
	struct Case {
		PType type;
		const char *entry;
		std::vector<float> floats; // expected cells, when the type holds floats
		std::vector<int32_t> ints; // expected cells, when it holds integers
	};
	// A scalar is read from "value" itself, a vector from its members x, y, z and w; what is
	// missing or of the wrong shape becomes zero. For integers, 4294967298 is 2^32 + 2 and gives
	// 2, 2147483648 is 2^31 and gives INT32_MIN, and 4294967295 gives -1. A fraction is cut off,
	// so 2.9 gives 2.
	const Case cases[] = {
		{PType::Float, R"({"value": 0.1})", {0.1f}, {}},
		{PType::Float, R"({"value": -7})", {-7.0f}, {}},
		{PType::Float, R"({"value": {"x": 1}})", {0.0f}, {}},
		{PType::Float2, R"({"value": {"x": 1.5, "y": -2}})", {1.5f, -2.0f}, {}},
		{PType::Float3, R"({"value": {"x": 1, "z": 3}})", {1.0f, 0.0f, 3.0f}, {}},
		{PType::Float4, R"({"value": {"x": 1, "y": 2, "z": 3, "w": 4}})", {1, 2, 3, 4}, {}},
		{PType::Float4, R"({"value": [1, 2, 3, 4]})", {0, 0, 0, 0}, {}},
		{PType::Float2, R"({"value": 5})", {0, 0}, {}},
		{PType::Integer, R"({"value": 42})", {}, {42}},
		{PType::Integer, R"({"value": -3})", {}, {-3}},
		// The low 32 bits of the host's 64-bit integer.
		{PType::Integer, R"({"value": 4294967298})", {}, {2}},
		{PType::Integer, R"({"value": 2147483648})", {}, {INT32_MIN}},
		{PType::Integer, R"({"value": 2.9})", {}, {2}},
		{PType::Integer2, R"({"value": {"x": 7, "y": -8}})", {}, {7, -8}},
		{PType::Integer3, R"({"value": {"x": 1, "y": 2}})", {}, {1, 2, 0}},
		{PType::Integer4, R"({"value": {"x": 1, "y": 2, "z": 3, "w": 4294967295}})", {}, {1, 2, 3, -1}},
		{PType::Integer4, R"({"value": "1 2 3 4"})", {}, {0, 0, 0, 0}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.entry);
		DataPtr entry = Json(c.entry);
		ASSERT_TRUE(entry);
		std::optional<Words::Parameter> p = Words::ReadParameterValue(c.type, entry.get());
		// A value of the wrong shape still gives a parameter, filled with zeros; an empty result
		// is kept for types that hold no value.
		ASSERT_TRUE(p);
		EXPECT_EQ(p->type, c.type);
		for (size_t i = 0; i < c.floats.size(); ++i)
			EXPECT_FLOAT_EQ(p->Float(i), c.floats[i]) << i;
		for (size_t i = 0; i < c.ints.size(); ++i)
			EXPECT_EQ(p->Int(i), c.ints[i]) << i;
		// Cells beyond the type's components stay zero.
		for (size_t i = c.floats.size() + c.ints.size(); i < 16; ++i)
			EXPECT_EQ(p->cells[i], 0u) << i;
	}
}

TEST(MaterialWords, MatrixRowsFillInOrder)
{
	// Each member of "value" is a row and each member of a row a column. Row z leaves out its w,
	// which is cell 2 * 4 + 3 = 11, the one zero among the expected numbers.
	DataPtr entry = Json(R"({"value": {
		"x": {"x": 1, "y": 2, "z": 3, "w": 4},
		"y": {"x": 5, "y": 6, "z": 7, "w": 8},
		"z": {"x": 9, "y": 10, "z": 11},
		"w": {"x": 13, "y": 14, "z": 15, "w": 16}}})");
	std::optional<Words::Parameter> p = Words::ReadParameterValue(PType::Matrix, entry.get());
	ASSERT_TRUE(p);
	const float expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 13, 14, 15, 16};
	for (size_t i = 0; i < 16; ++i)
		EXPECT_FLOAT_EQ(p->Float(i), expected[i]) << i;

	// Missing rows and members, and a value that is no object, read as zeros.
	struct Case {
		const char *text;
		float yy; // row 2, column 2
	};
	for (const Case &c : {Case{R"({"value": {"y": {"y": 2}}})", 2.0f}, Case{R"({"value": 1})", 0.0f}}) {
		entry = Json(c.text);
		p = Words::ReadParameterValue(PType::Matrix, entry.get());
		ASSERT_TRUE(p) << c.text;
		// Row y, column y is cell 1 * 4 + 1 = 5; the other fifteen must be zero.
		for (size_t i = 0; i < 16; ++i)
			EXPECT_FLOAT_EQ(p->Float(i), i == 5 ? c.yy : 0.0f) << c.text << " " << i;
	}
}

TEST(MaterialWords, KindsThatHoldNoValueReadNothing)
{
	// A number that Float or Integer would read, so the refusal below comes from the type and not
	// from the entry.
	DataPtr entry = Json(R"({"value": 1})");
	for (PType type : {PType::Unknown, PType::Boolean, PType::Texture})
		EXPECT_FALSE(Words::ReadParameterValue(type, entry.get())) << static_cast<int>(type);
}

} // namespace
