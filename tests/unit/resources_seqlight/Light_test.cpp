/*
 * Checks light resources from JSON text to the published record. A Light's constructor reads its
 * keys into light.data, in the light's own frame, or logs one error and throws. Update then takes
 * a part, carries position and direction through the part's globalMatrix, and writes the result to
 * a record in the mask's store, keyed by the hash of the light's name. The tests look that record
 * up again with FindData, first with parts and matrices set by hand, and at the end through a
 * whole document run with Load and Tick.
 */
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <graphics/matrix4.h>
#include <graphics/vec3.h>
#include <obs-data.h>

#include "Json.h"
#include "LogCatcher.h"
#include "TempFile.h"
#include "Vectors.h"
#include "mask/InstanceData.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/IBase.h"
#include "mask/resources/Light.h"

namespace {

using Mask::Resource::IBase;
using Mask::Resource::Light;
using Mask::Resource::LightInstanceData;

using TestHost::DataPtr;
using TestHost::Rows;
using TestHost::V;
using TestHost::ValidJson;

// A fragment with no outer braces and no comma at either end, so each user adds its own. The nine
// values all differ, which makes a swapped colour or component show up as a failure.
const std::string kColours = R"("ambient": {"x": 0.1, "y": 0.2, "z": 0.3},
	"diffuse": {"x": 0.4, "y": 0.5, "z": 0.6},
	"specular": {"x": 0.7, "y": 0.8, "z": 0.9})";

// The tolerance absorbs float rounding from parsing and matrix products. The what text is needed
// because a failure is reported at a line in this helper, which does not tell which vector was
// wrong.
void ExpectVec3(const vec3 &v, float x, float y, float z, const std::string &what)
{
	EXPECT_NEAR(v.x, x, 1e-5f) << what;
	EXPECT_NEAR(v.y, y, 1e-5f) << what;
	EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

TEST(LightReader, EveryFaultIsLoggedAndThrown)
{
	// The log line and the exception text are separate because they differ: where the log names
	// the light or quotes the bad word, the exception leaves that out.
	struct Case {
		const char *what;
		std::string json;
		std::string line;
		std::string error;
	};
	// Holds all a spot needs except angles and colours, and ends in a comma so that an angle key
	// can follow. The missing angle is then the sole fault in those rows.
	const std::string spotAim = R"("position": {"x": 0}, "att0": 1, "att1": 0, "att2": 0,
		"direction": {"z": 1}, "up": {"y": 1}, )";
	// Apart from the last row, each row has a single fault, so the expected message does not
	// depend on the order of the checks. A light-type of 2 counts as present but invalid: it gets
	// the error of an unknown word, not the one for a missing type.
	const Case cases[] = {
		{"no type", "{" + kColours + "}", "[Morvane] Light 'lamp' has no light-type value.",
		 "Light has no light-type value."},
		{"area", R"({"light-type": "area", )" + kColours + "}", "[Morvane] Area lights are not supported.",
		 "Area lights are not supported."},
		{"unknown word", R"({"light-type": "Point", )" + kColours + "}", "[Morvane] Light type 'Point' is invalid.",
		 "Light type is invalid."},
		{"type not a string", R"({"light-type": 2, )" + kColours + "}", "[Morvane] Light type '' is invalid.",
		 "Light type is invalid."},
		{"point without position", R"({"light-type": "point", "att0": 1, "att1": 0, "att2": 0, )" + kColours + "}",
		 "[Morvane] Light 'lamp' has no position value.", "Light has no position value."},
		{"point without att2", R"({"light-type": "point", "position": {"x": 1}, "att0": 1, "att1": 0, )" + kColours + "}",
		 "[Morvane] Light 'lamp' is missing attenuation values.", "Light is missing attenuation values."},
		{"spot without att0", R"({"light-type": "spot", "position": {"x": 1}, "att1": 0, "att2": 0, )" + kColours + "}",
		 "[Morvane] Light 'lamp' is missing attenuation values.", "Light is missing attenuation values."},
		{"directional without direction", R"({"light-type": "directional", "up": {"y": 1}, )" + kColours + "}",
		 "[Morvane] Light 'lamp' has no direction value.", "Light has no direction value."},
		{"directional without up", R"({"light-type": "directional", "direction": {"z": 1}, )" + kColours + "}",
		 "[Morvane] Light 'lamp' has no up value.", "Light has no up value."},
		{"no ambient", R"({"light-type": "ambient", "diffuse": {"x": 1}, "specular": {"x": 1}})",
		 "[Morvane] Light 'lamp' has no ambient color value.", "Light has no ambient color value."},
		{"no diffuse", R"({"light-type": "ambient", "ambient": {"x": 1}, "specular": {"x": 1}})",
		 "[Morvane] Light 'lamp' has no diffuse color value.", "Light has no diffuse color value."},
		{"no specular", R"({"light-type": "ambient", "ambient": {"x": 1}, "diffuse": {"x": 1}})",
		 "[Morvane] Light 'lamp' has no specular color value.", "Light has no specular color value."},
		{"spot without inner angle", R"({"light-type": "spot", )" + spotAim + R"("outer-angle": 0.5, )" + kColours + "}",
		 "[Morvane] Spot Light 'lamp' is missing angle value(s).", "Light is missing angle value(s)."},
		{"spot without outer angle", R"({"light-type": "spot", )" + spotAim + R"("inner-angle": 0.5, )" + kColours + "}",
		 "[Morvane] Spot Light 'lamp' is missing angle value(s).", "Light is missing angle value(s)."},
		// Keys are checked in a fixed order: the position comes before the colours.
		{"point with nothing", R"({"light-type": "point"})", "[Morvane] Light 'lamp' has no position value.",
		 "Light has no position value."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Created anew for each case, before the light, so that the count below covers this case's
		// messages alone.
		TestHost::LogCatcher log;
		Mask::MaskData mask;
		DataPtr data = ValidJson(c.json);
		try {
			Light light(&mask, "lamp", data.get());
			// Reached only if the constructor returns normally. The failure is not fatal, so the
			// log checks still run for this case.
			ADD_FAILURE() << "no error";
		} catch (const std::logic_error &e) {
			// One side is a std::string, so this compares the characters and not two pointers.
			EXPECT_EQ(e.what(), c.error);
		}
		// Must be an ASSERT: the next lines index the first entry, which does not exist if nothing
		// was logged.
		ASSERT_EQ(log.Lines().size(), 1u);
		EXPECT_EQ(log.Lines()[0].text, c.line);
		EXPECT_EQ(log.Lines()[0].level, LOG_ERROR);
	}
}

TEST(LightReader, EachTypeReadsOnlyItsKeys)
{
	// Every key given to every type: what a type does not read stays 0.
	const std::string all = R"("position": {"x": 1, "y": 2, "z": 3}, "att0": 0.5, "att1": 0.25, "att2": 0.125,
		"direction": {"x": 0, "y": 0, "z": -2}, "up": {"x": 0, "y": 1, "z": 0},
		"inner-angle": 0.3, "outer-angle": 0.6, )" + kColours;
	// The flags name groups of keys: placed covers position and attenuation, aimed covers
	// direction and up, spot covers the two angles. For "directional" only aimed is set, so
	// direction.z is expected to be -2 while att0 stays 0.
	struct Case {
		const char *word;
		Light::Type type;
		bool placed, aimed, spot;
	};
	const Case cases[] = {
		{"ambient", Light::Type::Ambient, false, false, false},
		{"directional", Light::Type::Directional, false, true, false},
		{"point", Light::Type::Point, true, false, false},
		{"spot", Light::Type::Spot, true, true, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.word);
		Mask::MaskData mask;
		DataPtr data = ValidJson(std::string(R"({"light-type": ")") + c.word + "\", " + all + "}");
		Light light(&mask, "lamp", data.get());
		const LightInstanceData &d = light.data;
		// The record stores the type as a plain int32_t, hence the cast of the enum value.
		EXPECT_EQ(d.type, static_cast<int32_t>(c.type));
		ExpectVec3(d.position, c.placed ? 1 : 0, c.placed ? 2 : 0, c.placed ? 3 : 0, "position");
		EXPECT_FLOAT_EQ(d.att0, c.placed ? 0.5f : 0.0f);
		EXPECT_FLOAT_EQ(d.att1, c.placed ? 0.25f : 0.0f);
		EXPECT_FLOAT_EQ(d.att2, c.placed ? 0.125f : 0.0f);
		// The length of -2 is kept: reading does not normalise the direction.
		ExpectVec3(d.direction, 0, 0, c.aimed ? -2 : 0, "direction");
		ExpectVec3(d.up, 0, c.aimed ? 1 : 0, 0, "up");
		ExpectVec3(d.ambient, 0.1f, 0.2f, 0.3f, "ambient");
		ExpectVec3(d.diffuse, 0.4f, 0.5f, 0.6f, "diffuse");
		ExpectVec3(d.specular, 0.7f, 0.8f, 0.9f, "specular");
		EXPECT_FLOAT_EQ(d.innerAngle, c.spot ? 0.3f : 0.0f);
		EXPECT_FLOAT_EQ(d.outerAngle, c.spot ? 0.6f : 0.0f);
		EXPECT_EQ(light.GetType(), Mask::Resource::Type::Light);
	}

	// The minimum each type needs.
	TestHost::LogCatcher log;
	Mask::MaskData mask;
	// The temporary that owns the JSON lives until the end of the full expression, so the raw
	// pointer from get() stays valid while the constructor runs.
	EXPECT_NO_THROW(Light(&mask, "a", ValidJson("{\"light-type\": \"ambient\", " + kColours + "}").get()));
	EXPECT_NO_THROW(Light(&mask, "d",
			      ValidJson(R"({"light-type": "directional", "direction": {"z": 1}, "up": {"y": 1}, )" + kColours + "}")
				      .get()));
	// Keys that a type does not need are not even warned about when they are absent, and neither
	// are the components left out of "direction" and "up".
	EXPECT_EQ(log.Lines().size(), 0u);
}

TEST(LightTypeWords, AreWholeCaseSensitiveWords)
{
	EXPECT_EQ(Light::ParseType("ambient"), Light::Type::Ambient);
	EXPECT_EQ(Light::ParseType("directional"), Light::Type::Directional);
	EXPECT_EQ(Light::ParseType("point"), Light::Type::Point);
	EXPECT_EQ(Light::ParseType("spot"), Light::Type::Spot);
	// "area" is a known word here although the constructor rejects it. That is how an area light
	// gets its own "not supported" message instead of "invalid".
	EXPECT_EQ(Light::ParseType("area"), Light::Type::Area);
	// Covers wrong case, a trailing space, a cut-off word and a longer word that begins with a
	// valid one, so neither prefix matching nor trimming would pass.
	for (const char *bad : {"", "Spot", "spot ", "spo", "spotlight", "AMBIENT"})
		EXPECT_FALSE(Light::ParseType(bad).has_value()) << bad;
}

// A spot light on a part: the record in the store follows the part's matrix.
class LightOnPart : public ::testing::Test {
protected:
	void SetUp() override
	{
		DataPtr data = ValidJson(R"({"light-type": "spot", "position": {"x": 1, "y": 0, "z": 0},
			"att0": 1, "att1": 0.5, "att2": 0.25, "direction": {"x": 0, "y": 1, "z": 0},
			"up": {"x": 0, "y": 0, "z": 1}, "inner-angle": 0.4, "outer-angle": 0.8, )" +
				    kColours + "}");
		// The JSON goes out of scope when SetUp returns, so the tests work on what the constructor
		// has already read.
		light = std::make_shared<Light>(&mask, "light0", data.get());
		part->mask = &mask;
		// Differs from the light's own key, so a record stored under the part's hash would not be
		// found by Record().
		part->hash = IBase::HashName("head");
	}

	// Looks up without creating. The result is null before the first Update, and also when the key
	// holds a record of another type.
	std::shared_ptr<LightInstanceData> Record() const
	{
		return mask.store.FindData<LightInstanceData>(IBase::HashName("light0"));
	}

	// Declared first so that it is destroyed last: the light and the part are both given its
	// address.
	Mask::MaskData mask;
	std::shared_ptr<Light> light;
	std::shared_ptr<Mask::Part> part = std::make_shared<Mask::Part>();
};

TEST_F(LightOnPart, PublishesWorldValuesUnderItsOwnName)
{
	// A quarter turn about z (x goes to y, y to -x) and a move to (10, 20, 30).
	part->globalMatrix = Rows(V(0, 1, 0), V(-1, 0, 0), V(0, 0, 1), V(10, 20, 30));
	// Constructing a light publishes nothing; the record appears with the first Update.
	EXPECT_EQ(Record(), nullptr);

	// Whatever the document has pushed, the light's record is keyed by its name alone.
	mask.store.Push(part->hash);
	light->Update(part.get(), 0.016f);
	mask.store.Pop();

	auto record = Record();
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->type, static_cast<int32_t>(Light::Type::Spot));
	// The local point (1, 0, 0) picks the matrix's first row, (0, 1, 0), and adding (10, 20, 30)
	// gives (10, 21, 30).
	ExpectVec3(record->position, 10, 21, 30, "position: turned, then moved");
	// The local direction (0, 1, 0) picks the second row, (-1, 0, 0). With the move added it would
	// be (9, 20, 30).
	ExpectVec3(record->direction, -1, 0, 0, "direction: turned, never moved");
	ExpectVec3(record->up, 0, 0, 1, "up stays as read");
	EXPECT_FLOAT_EQ(record->att0, 1.0f);
	EXPECT_FLOAT_EQ(record->att1, 0.5f);
	EXPECT_FLOAT_EQ(record->att2, 0.25f);
	EXPECT_FLOAT_EQ(record->innerAngle, 0.4f);
	EXPECT_FLOAT_EQ(record->outerAngle, 0.8f);
	ExpectVec3(record->diffuse, 0.4f, 0.5f, 0.6f, "diffuse");
	// The light's own values stay in its own frame.
	ExpectVec3(light->data.position, 1, 0, 0, "light's own position");
}

TEST_F(LightOnPart, FollowsThePartEveryTickButKeepsTheFirstCopyOfTheRest)
{
	part->globalMatrix = Rows(V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), V(0, 0, 0));
	light->Update(part.get(), 0.0f);
	auto record = Record();
	ASSERT_NE(record, nullptr);
	// Someone else's change to the record's other values is not overwritten again.
	vec3_set(&record->up, 5, 5, 5);

	// Scaled by 2 and moved: the direction doubles and ignores the move.
	part->globalMatrix = Rows(V(2, 0, 0), V(0, 2, 0), V(0, 0, 2), V(-3, 4, 7));
	light->Update(part.get(), 0.0f);
	// The same object is updated in place, so a pointer taken after the first Update keeps showing
	// the current values.
	EXPECT_EQ(Record(), record);
	// x is 1 * 2 - 3 = -1; y and z are 0 in the light's frame, so they take the move's 4 and 7.
	ExpectVec3(record->position, -1, 4, 7, "position");
	ExpectVec3(record->direction, 0, 2, 0, "direction is not normalised");
	// Still the value set by hand above: the second Update rewrote position and direction but did
	// not copy up again.
	ExpectVec3(record->up, 5, 5, 5, "up");
}

TEST(LightWorld, DirectionIsTransformedWithoutTranslation)
{
	LightInstanceData local;
	vec3_set(&local.position, 0, 0, 0);
	vec3_set(&local.direction, 0, 0, 1);
	LightInstanceData out;
	// A turn about x by 90 degrees (y to z, z to -y) and a large move.
	const matrix4 m = Rows(V(1, 0, 0), V(0, 0, 1), V(0, -1, 0), V(100, 200, 300));
	Light::PlaceInWorld(local, m, out);
	ExpectVec3(out.position, 100, 200, 300, "the zero point lands on the translation");
	// The direction (0, 0, 1) picks the third row, (0, -1, 0). Treated as a point it would come
	// out as (100, 199, 300).
	ExpectVec3(out.direction, 0, -1, 0, "direction");
	// PlaceInWorld touches only the position and the direction.
	EXPECT_EQ(out.type, LightInstanceData::kUnfilled);
}

TEST(LightWorld, AmbientLightGetsThePartsTranslationAndNoDirection)
{
	Mask::MaskData other;
	// An ambient light reads no position, so its local position is the zero point and the record
	// ends up at the part's translation.
	auto ambient = std::make_shared<Light>(&other, "light1", ValidJson("{\"light-type\": \"ambient\", " + kColours + "}").get());
	Mask::Part p;
	p.mask = &other;
	p.globalMatrix = Rows(V(0, 1, 0), V(-1, 0, 0), V(0, 0, 1), V(1, 2, 3));
	ambient->Update(&p, 0.0f);
	auto record = other.store.FindData<LightInstanceData>(IBase::HashName("light1"));
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->type, static_cast<int32_t>(Light::Type::Ambient));
	ExpectVec3(record->position, 1, 2, 3, "position");
	ExpectVec3(record->direction, 0, 0, 0, "direction");
}

TEST_F(LightOnPart, KeyHoldingAnotherRecordTypeIsLeftAlone)
{
	struct Other : Mask::InstanceData {
		int value = 7;
	};
	// Takes the light's key before its first Update, with a type that is not LightInstanceData.
	auto other = mask.store.GetData<Other>(IBase::HashName("light0"));
	light->Update(part.get(), 0.0f);
	EXPECT_EQ(Record(), nullptr);
	EXPECT_EQ(other->value, 7);
	// Still one record: Update neither replaced the other one nor added a second under the same
	// name.
	EXPECT_EQ(mask.store.RecordCount(), 1u);

	// A part outside any document does nothing either.
	Mask::Part loose;
	EXPECT_NO_THROW(light->Update(&loose, 0.0f));
	EXPECT_NO_THROW(light->Update(nullptr, 0.0f));
}

TEST(LightInDocument, TickPublishesEveryLightAndTheLastPartWins)
{
	// Two parts list the same light: parts tick in name order, so "b" places it.
	TestHost::TempFile file(R"({"parts": {
		"a": {"position": {"x": 1, "y": 0, "z": 0}, "resources": {"0": "light0", "1": "light3"}},
		"b": {"position": {"x": 0, "y": 5, "z": 0}, "resources": {"0": "light0"}}},
	"resources": {
		"light0": {"type": "light", "light-type": "point", "position": {"x": 0, "y": 0, "z": 1},
			"att0": 1, "att1": 0, "att2": 0, )" + kColours + R"(},
		"light3": {"type": "light", "light-type": "directional", "direction": {"x": 1, "y": 0, "z": 0},
			"up": {"x": 0, "y": 1, "z": 0}, )" + kColours + R"(}}})");
	// Set up before Load so that messages from reading the document are caught as well as those
	// from the tick.
	TestHost::LogCatcher log;
	Mask::MaskData mask;
	mask.Load(file.Path());
	ASSERT_EQ(mask.Parts().size(), 2u);
	// Load builds the lights but publishes no records; that waits for the tick.
	EXPECT_EQ(mask.store.FindData<LightInstanceData>(IBase::HashName("light0")), nullptr);

	mask.Tick(0.016f);
	auto light0 = mask.store.FindData<LightInstanceData>(IBase::HashName("light0"));
	auto light3 = mask.store.FindData<LightInstanceData>(IBase::HashName("light3"));
	ASSERT_NE(light0, nullptr);
	ASSERT_NE(light3, nullptr);
	EXPECT_EQ(light0->type, static_cast<int32_t>(Light::Type::Point));
	// Part "a" would give (1, 0, 1). Part "b" ticks later and overwrites the position with (0, 0,
	// 1) + (0, 5, 0) = (0, 5, 1).
	ExpectVec3(light0->position, 0, 5, 1, "light0 placed by part b");
	EXPECT_EQ(light3->type, static_cast<int32_t>(Light::Type::Directional));
	// A directional light has no position of its own, so the record shows where part "a" stands.
	ExpectVec3(light3->position, 1, 0, 0, "light3 at part a");
	ExpectVec3(light3->direction, 1, 0, 0, "a move does not turn a direction");
	// Counts only lines that contain "Light", so unrelated messages from Load or Tick do not fail
	// the test.
	EXPECT_EQ(log.CountContaining("Light"), 0u);
}

} // namespace
