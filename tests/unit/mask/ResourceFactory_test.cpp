/*
 * Checks how a resource's JSON type word and its name decide what gets made. The first test pins
 * the name hash, the next ones the lookup of kinds by word and by enum value, then what
 * IBase::Load does when the type is unknown or missing. The last three cover the built-in tables,
 * the exact match of reserved names and the error for a module file that isn't found. Each test
 * builds its own state, so their order doesn't matter.
 */
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <obs-data.h>

#include "Json.h"
#include "LogCatcher.h"
#include "mask/MaskData.h"
#include "mask/resources/BuiltIns.h"
#include "mask/resources/Factory.h"
#include "mask/resources/IBase.h"
#include "utils/Errors.h"

namespace {

using Mask::Resource::IBase;
using Mask::Resource::Type;
namespace Factory = Mask::Resource::Factory;

using TestHost::DataPtr;

TEST(ResourceNameHash, IsSixtyFourBitFnv1a)
{
	struct Vector {
		const char *text;
		uint64_t hash;
	};
	// Published FNV-1a 64-bit test vectors.
	const Vector vectors[] = {
		{"", UINT64_C(0xcbf29ce484222325)},
		{"a", UINT64_C(0xaf63dc4c8601ec8c)},
		{"b", UINT64_C(0xaf63df4c8601f1a5)},
		{"foo", UINT64_C(0xdcb27518fed9d577)},
		{"foobar", UINT64_C(0x85944171f73967e8)},
	};
	for (const Vector &v : vectors)
		EXPECT_EQ(IBase::HashName(v.text), v.hash) << '"' << v.text << '"';

	// Bytes above 127 count as unsigned values, and an embedded zero byte counts too.
	EXPECT_EQ(IBase::HashName("\xff"), (UINT64_C(0xcbf29ce484222325) ^ 0xff) * UINT64_C(0x100000001b3));
	// The explicit length 3 keeps the zero byte and the b; built from the bare literal, the string
	// would end after the a.
	EXPECT_NE(IBase::HashName(std::string("a\0b", 3)), IBase::HashName("ab"));
}

TEST(ResourceFactory, TheNineWordsNameTheirKinds)
{
	struct Row {
		const char *word;
		Type type;
		// The number is written out beside the enumerator so that renumbering the enum fails here
		// even if the words still match.
		int value;
	};
	const Row rows[] = {
		{"image", Type::Image, 0},     {"sequence", Type::Sequence, 1}, {"effect", Type::Effect, 2},
		{"material", Type::Material, 3}, {"mesh", Type::Mesh, 4},       {"model", Type::Model, 5},
		{"emitter", Type::Emitter, 7}, {"light", Type::Light, 8},       {"animation", Type::Animation, 9},
	};
	for (const Row &row : rows) {
		const Factory::Kind *kind = Factory::FindKind(row.word);
		// ASSERT, not EXPECT, because the lines below dereference kind.
		ASSERT_NE(kind, nullptr) << row.word;
		EXPECT_EQ(kind->type, row.type) << row.word;
		EXPECT_EQ(static_cast<int>(kind->type), row.value) << row.word;
		// Compares addresses: lookup by word and lookup by type must give the same Kind object,
		// not just equal ones.
		EXPECT_EQ(Factory::FindKind(row.type), kind) << row.word;
		// Only the kinds with built-in resources are ever made from a module data file.
		const bool hasBuiltIns = row.type == Type::Image || row.type == Type::Mesh || row.type == Type::Effect;
		if (!hasBuiltIns) {
			EXPECT_EQ(kind->fromFile, nullptr) << row.word;
		}
	}
	// 6 is the gap in the rows above, between model at 5 and emitter at 7, and must stay without a
	// kind.
	EXPECT_EQ(Factory::FindKind(static_cast<Type>(6)), nullptr);
}

TEST(ResourceFactory, WordsCompareWholeAndCaseSensitive)
{
	for (const char *word : {"Image", "image ", " image", "", "images", "imag", "IMAGE", "6", "particles"})
		EXPECT_EQ(Factory::FindKind(word), nullptr) << '"' << word << '"';
}

// A type that is present but matches no word, even a number or an object, yields an empty result
// in silence; only a missing one throws.
TEST(ResourceFactory, AnUnknownTypeGivesNoResourceAndNoLine)
{
	TestHost::LogCatcher log;
	Mask::MaskData mask;
	for (const char *json : {R"({"type": "Image"})", R"({"type": "image "})", R"({"type": ""})",
				 R"({"type": 0})", R"({"type": {"x": 1}})"}) {
		DataPtr data(obs_data_create_from_json(json));
		ASSERT_TRUE(data) << json;
		EXPECT_FALSE(IBase::Load(&mask, "thing", data.get())) << json;
	}
	EXPECT_TRUE(log.Lines().empty());
}

TEST(ResourceFactory, AMissingTypeIsLoggedAndThrown)
{
	TestHost::LogCatcher log;
	Mask::MaskData mask;
	// A JSON null is dropped by the host, so it counts as missing.
	for (const char *json : {R"({"file": "x"})", R"({"type": null})"}) {
		DataPtr data(obs_data_create_from_json(json));
		ASSERT_TRUE(data);
		try {
			IBase::Load(&mask, "brick", data.get());
			// ADD_FAILURE lets the loop go on to the second input, where FAIL would leave the
			// test.
			ADD_FAILURE() << "no error for " << json;
		} catch (const std::logic_error &e) {
			EXPECT_STREQ(e.what(), "Resource is missing type.");
		}
	}
	// One line for each of the two inputs; the ASSERT also guards the index into Lines below.
	ASSERT_EQ(log.Count("[Morvane] Resource 'brick' is missing type."), 2u);
	EXPECT_EQ(log.Lines()[0].level, LOG_ERROR);
}

TEST(BuiltInResources, TablesHoldTheTwentyOneReservedNames)
{
	using Mask::Resource::DefaultEffects;
	using Mask::Resource::DefaultImages;
	using Mask::Resource::DefaultMeshes;
	EXPECT_EQ(DefaultImages.size(), 9u);
	EXPECT_EQ(DefaultMeshes.size(), 9u);
	EXPECT_EQ(DefaultEffects.size(), 3u);
	EXPECT_EQ(DefaultImages.at("imageNull"), "resources/null.png");
	EXPECT_EQ(DefaultImages.at("imageMagenta"), "resources/magenta.png");
	EXPECT_EQ(DefaultMeshes.at("meshHead"), "resources/head.obj");
	EXPECT_EQ(DefaultMeshes.at("meshCylinder"), "resources/cylinder.obj");
	EXPECT_EQ(DefaultEffects.at("effectOldPhong"), "effects/oldphong.effect");
	EXPECT_EQ(DefaultEffects.at("effectPhong"), "effects/phong.effect");

	std::set<std::string> names;
	// The braced list of pointers compiles only while the three tables share one type.
	for (const auto *table : {&DefaultImages, &DefaultMeshes, &DefaultEffects})
		for (const auto &entry : *table) {
			// insert reports false in second for a name already in the set, so a clash between
			// tables is caught here and would also leave the final size below 9 + 9 + 3 = 21.
			EXPECT_TRUE(names.insert(entry.first).second) << entry.first << " is in two tables";
			EXPECT_TRUE(Mask::Resource::IsReserved(entry.first));
		}
	EXPECT_EQ(names.size(), 21u);
}

TEST(BuiltInResources, OnlyExactNamesAreReserved)
{
	Mask::MaskData mask;
	// Near misses: wrong case, a stray space at either end, a bare prefix and the empty name.
	// LoadDefault must return empty for them rather than throw.
	for (const char *name : {"imagewhite", "ImageWhite", "imageWhite ", " meshCube", "image", "mesh", "effect", ""}) {
		EXPECT_FALSE(Mask::Resource::IsReserved(name)) << '"' << name << '"';
		EXPECT_FALSE(IBase::LoadDefault(&mask, name)) << '"' << name << '"';
	}
}

TEST(BuiltInResources, AModuleFileTheHostCannotFindIsAFileNotFoundError)
{
	// No module pointer here, so the host finds nothing.
	try {
		Mask::Resource::FindModuleFile("resources/white.png");
		// FAIL returns from the test instead of throwing, so the handler below can't swallow it.
		FAIL() << "no error";
	} catch (const Plugin::file_not_found_error &e) {
		// The error carries the path as it was asked for.
		EXPECT_EQ(e.path, "resources/white.png");
		EXPECT_NE(std::string(e.what()).find("resources/white.png"), std::string::npos);
	}
}

} // namespace
