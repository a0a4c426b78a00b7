// Reading an emitter from its JSON object: the constructor's faults, the settings with their
// defaults and ordered ranges, the particle-count limits and the factory's emitter row.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EmitterTestSupport.h"
#include "Json.h"
#include "LogCatcher.h"
#include "StubResource.h"
#include "Thrown.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/Factory.h"
#include "mask/resources/IBase.h"

namespace {

using namespace EmitterTest;
using TestHost::DataPtr;
using TestHost::Json;
using TestHost::LogCatcher;
using TestHost::LogLine;
using TestHost::Thrown;
using Mask::MaskData;
using Mask::Resource::Type;
using Stub = TestHost::StubResource;

// Compared whole with the exception's text, so it has to match letter for letter. The rows for an
// empty model name and for a model given as a number both expect it.
const char *const kEmptyName = "name must be at least one character long";

// One faulty input and its outcome: the JSON text, the kind of exception and its exact message. A
// test further down declares a local struct of the same name, which hides this one there.
struct Case {
	const char *json;
	Thrown thrown;
	std::string message;
	// The one error line expected; none when empty.
	std::string line;
};

// Runs `read` on the case's JSON and checks what it throws and logs.
template <class Read> void Check(const Case &c, Read &&read)
{
	SCOPED_TRACE(c.json);
	DataPtr data = Json(c.json);
	// A fatal assertion leaves only this function, so after JSON that does not parse the caller's
	// loop still goes on to its next row.
	ASSERT_TRUE(data);
	LogCatcher log;
	// The exception is turned into a kind and a text here, so both can be compared and the
	// remaining rows still run.
	const TestHost::Caught caught = TestHost::Catch([&] { read(data.get()); });
	EXPECT_EQ(caught.kind, c.thrown);
	EXPECT_EQ(caught.what, c.message);
	// Only lines carrying the plugin's tag count; anything else logged meanwhile is ignored.
	std::vector<std::string> lines;
	for (const LogLine &line : log.Lines())
		if (line.text.find("[Morvane]") != std::string::npos)
			lines.push_back(line.text);
	if (c.line.empty()) {
		// The streamed part is evaluated only when the expectation fails, which means there is a
		// line, so front() is never called on an empty vector.
		EXPECT_TRUE(lines.empty()) << lines.front();
	} else {
		// Fatal, because the next check indexes the first element.
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_EQ(lines[0], c.line);
		// The level is taken from the last line captured, tagged or not, so the error must also be
		// the last thing logged during the read.
		EXPECT_EQ(log.Lines().back().level, LOG_ERROR);
	}
}

TEST(EmitterErrors, TheModelIsResolvedFirst)
{
	MaskData mask;
	// Kinds other than a model, under known names; "shape" claims to be a model but is not one.
	mask.AddResource("picture", std::make_shared<Stub>(&mask, "picture", Type::Image));
	mask.AddResource("shape", std::make_shared<Stub>(&mask, "shape", Type::Model));
	// Ends inside the opening quote: each row appends the model name, the closing quote and the
	// rest of the sentence.
	const std::string unresolved = "[Morvane] <Emitter 'it'> Dependency on model '";
	// A number under "model" reads as an empty string, so 7 ends in the same exception as an empty
	// name.
	const Case cases[] = {
		{R"({"type": "emitter"})", Thrown::Logic, "Emitter has no model.", "[Morvane] Emitter 'it' has no model."},
		// Nothing else is looked at before the model.
		{R"({"lifetime": 1, "num-particles": -4})", Thrown::Logic, "Emitter has no model.",
		 "[Morvane] Emitter 'it' has no model."},
		{R"({"model": "nowhere", "lifetime": 1, "num-particles": 4})", Thrown::Logic,
		 "Emitter depends on non-existing model.", unresolved + "nowhere' could not be resolved."},
		{R"({"model": "picture"})", Thrown::Logic, "Emitter depends on non-existing model.",
		 unresolved + "picture' could not be resolved."},
		{R"({"model": "shape"})", Thrown::Logic, "Emitter depends on non-existing model.",
		 unresolved + "shape' could not be resolved."},
		// The document refuses an empty name; the emitter adds no line of its own.
		{R"({"model": ""})", Thrown::InvalidArgument, kEmptyName, ""},
		{R"({"model": 7})", Thrown::InvalidArgument, kEmptyName, ""},
	};
	for (const Case &c : cases)
		Check(c, [&](obs_data_t *data) { Emitter emitter(&mask, "it", data); });
}

// Calls the settings reader directly, so no document is needed and the rows can leave out the
// model that the constructor would demand first.
TEST(EmitterErrors, RequiredSettingsAndTheParticleCount)
{
	const std::string range = "[Morvane] Emitter 'it' asks for ";
	const char *const outOfRange = "Emitter has an out-of-range num-particles value.";
	// The range rows all give a lifetime, so that the count is what fails. -1 and 100001 lie just
	// outside the limits. The last row is the negative counterpart of the 2^32 case: -4294967295
	// cut to 32 bits would be 1 and pass.
	const Case cases[] = {
		{R"({"num-particles": 4})", Thrown::Logic, "Emitter has no lifetime value.",
		 "[Morvane] Emitter 'it' has no lifetime value."},
		{R"({"lifetime": 2, "rate": 3})", Thrown::Logic, "Emitter has no num-particles value.",
		 "[Morvane] Emitter 'it' has no num-particles value."},
		{R"({"lifetime": 2, "num-particles": -1})", Thrown::Logic, outOfRange,
		 range + "-1 particles; an emitter holds 0 to 100000."},
		{R"({"lifetime": 2, "num-particles": 100001})", Thrown::Logic, outOfRange,
		 range + "100001 particles; an emitter holds 0 to 100000."},
		// 2^32 + 5 would pass as 5 if it were cut to 32 bits first.
		{R"({"lifetime": 2, "num-particles": 4294967301})", Thrown::Logic, outOfRange,
		 range + "4294967301 particles; an emitter holds 0 to 100000."},
		{R"({"lifetime": 2, "num-particles": -4294967295})", Thrown::Logic, outOfRange,
		 range + "-4294967295 particles; an emitter holds 0 to 100000."},
	};
	for (const Case &c : cases)
		Check(c, [](obs_data_t *data) { Emitter::ReadSettings("it", data); });
}

TEST(EmitterSettings, DefaultsFillWhatIsNotGiven)
{
	// Just the two required keys, so every other value checked below is a default.
	DataPtr data = Json(R"({"lifetime": 2.5, "num-particles": 12})");
	const Emitter::Settings s = Emitter::ReadSettings("it", data.get());
	EXPECT_EQ(s.lifetime, 2.5f);
	EXPECT_EQ(s.numParticles, 12);
	EXPECT_EQ(s.rateMin, 4.0f);
	// With equal bounds the draw has no spread: 4 per second, an interval of 0.25 s.
	EXPECT_EQ(s.rateMax, 4.0f);
	// Friction multiplies the velocity once per tick, so 1 leaves it unchanged.
	EXPECT_EQ(s.frictionMin, 1.0f);
	EXPECT_EQ(s.frictionMax, 1.0f);
	EXPECT_EQ(s.scaleStart, 1.0f);
	EXPECT_EQ(s.scaleEnd, 1.0f);
	EXPECT_EQ(s.alphaStart, 1.0f);
	EXPECT_EQ(s.alphaEnd, 1.0f);
	for (const vec3 *v : {&s.forceMin, &s.forceMax, &s.velocityMin, &s.velocityMax}) {
		EXPECT_EQ(v->x, 0.0f);
		EXPECT_EQ(v->y, 0.0f);
		EXPECT_EQ(v->z, 0.0f);
	}
	EXPECT_TRUE(s.worldSpace);
	EXPECT_FALSE(s.inverseRate);
}

TEST(EmitterSettings, RangesAreReadAndPutInOrder)
{
	struct Case {
		const char *keys;
		float rateMin, rateMax, frictionMin, frictionMax;
	};
	// Ordering comes after the overrides: "rate" 3 with "rate-min" 7 gives 7 and 3, which swap to
	// 3 and 7. In the last row only the minimum is given, so the maximum stays at the default 4.
	const Case cases[] = {
		{R"("rate": 3, "friction": 0.5)", 3, 3, 0.5f, 0.5f},
		{R"("rate-min": 8, "rate-max": 2, "friction-min": 0.9, "friction-max": 0.1)", 2, 8, 0.1f, 0.9f},
		// The single key sets both bounds, then each bound key overrides its own.
		{R"("rate": 3, "rate-max": 5, "friction": 0.5, "friction-min": 0.25)", 3, 5, 0.25f, 0.5f},
		{R"("rate": 3, "rate-min": 7)", 3, 7, 1, 1},
		{R"("rate-min": 0)", 0, 4, 1, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.keys);
		// The required keys come first with a trailing comma, so each row supplies only the keys
		// it is about.
		DataPtr data = Json(std::string(R"({"lifetime": 1, "num-particles": 1, )") + c.keys + "}");
		ASSERT_TRUE(data);
		const Emitter::Settings s = Emitter::ReadSettings("it", data.get());
		EXPECT_FLOAT_EQ(s.rateMin, c.rateMin);
		EXPECT_FLOAT_EQ(s.rateMax, c.rateMax);
		EXPECT_FLOAT_EQ(s.frictionMin, c.frictionMin);
		EXPECT_FLOAT_EQ(s.frictionMax, c.frictionMax);
	}
}

TEST(EmitterSettings, VectorRangesAreOrderedComponentByComponent)
{
	DataPtr data = Json(R"({"lifetime": 1, "num-particles": 1,
		"force-min": {"x": 1}, "force-max": {"y": -2, "z": 3},
		"initial-velocity": {"x": 1, "y": 2, "z": 3}, "initial-velocity-max": {"x": 4, "y": 0, "z": 3}})");
	ASSERT_TRUE(data);
	const Emitter::Settings s = Emitter::ReadSettings("it", data.get());
	// A missing member reads as 0: x forces between 0 and 1.
	EXPECT_EQ(s.forceMin.x, 0.0f);
	EXPECT_EQ(s.forceMax.x, 1.0f);
	// The minimum has no y and reads as 0, the maximum says -2, so the two swap. z is already in
	// order with 0 and 3 and stays.
	EXPECT_EQ(s.forceMin.y, -2.0f);
	EXPECT_EQ(s.forceMax.y, 0.0f);
	EXPECT_EQ(s.forceMin.z, 0.0f);
	EXPECT_EQ(s.forceMax.z, 3.0f);
	// "initial-velocity" sets both bounds to (1, 2, 3), then the maximum becomes (4, 0, 3). Only y
	// is out of order, 2 against 0, and is swapped alone; swapping whole vectors would spoil x.
	EXPECT_EQ(s.velocityMin.x, 1.0f);
	EXPECT_EQ(s.velocityMax.x, 4.0f);
	EXPECT_EQ(s.velocityMin.y, 0.0f);
	EXPECT_EQ(s.velocityMax.y, 2.0f);
	EXPECT_EQ(s.velocityMin.z, 3.0f);
	EXPECT_EQ(s.velocityMax.z, 3.0f);
	EXPECT_EQ(s.velocityMin.w, 0.0f);

	// A vector key whose value is not an object leaves the range as it was.
	data = Json(R"({"lifetime": 1, "num-particles": 1, "force": {"x": 1, "y": 2, "z": 3}, "force-min": 5})");
	ASSERT_TRUE(data);
	const Emitter::Settings kept = Emitter::ReadSettings("it", data.get());
	// Had the 5 been read as a zero vector, this minimum would be 0 instead of the 2 set by
	// "force".
	EXPECT_EQ(kept.forceMin.y, 2.0f);
	EXPECT_EQ(kept.forceMax.z, 3.0f);
}

TEST(EmitterSettings, ScalarsFlagsAndTheCount)
{
	DataPtr data = Json(R"({"lifetime": 0.1, "num-particles": 2.9, "scale-start": 2, "scale-end": 0.5,
		"alpha-start": 0.75, "alpha-end": 0, "world-space": false, "inverse-rate": true})");
	ASSERT_TRUE(data);
	const Emitter::Settings s = Emitter::ReadSettings("it", data.get());
	EXPECT_EQ(s.lifetime, 0.1f); // the double narrowed
	// The fraction is cut off, not rounded: 2.9 gives 2.
	EXPECT_EQ(s.numParticles, 2);
	EXPECT_EQ(s.scaleStart, 2.0f);
	EXPECT_EQ(s.scaleEnd, 0.5f);
	EXPECT_EQ(s.alphaStart, 0.75f);
	// An explicit 0 must win over the default of 1, so the reader has to go by whether the key is
	// present, not by its value.
	EXPECT_EQ(s.alphaEnd, 0.0f);
	// Both flags are given the opposite of their defaults, so a key that was ignored would show.
	EXPECT_FALSE(s.worldSpace);
	EXPECT_TRUE(s.inverseRate);

	data = Json(R"({"lifetime": 1, "num-particles": 0})");
	// Both limits are inclusive: 0 and 100000 are accepted, while -1 and 100001 are refused.
	EXPECT_EQ(Emitter::ReadSettings("it", data.get()).numParticles, 0);
	data = Json(R"({"lifetime": 1, "num-particles": 100000})");
	EXPECT_EQ(Emitter::ReadSettings("it", data.get()).numParticles, 100000);
}

TEST(EmitterFactory, TheEmitterWordReachesTheEmitterReader)
{
	const Mask::Resource::Factory::Kind *kind = Mask::Resource::Factory::FindKind("emitter");
	// Fatal, because the pointer is dereferenced next.
	ASSERT_NE(kind, nullptr);
	EXPECT_EQ(kind->type, Type::Emitter);
	EXPECT_NE(kind->fromJson, nullptr);
	// An emitter has no file reader; it can be made from JSON only.
	EXPECT_EQ(kind->fromFile, nullptr);

	MaskData mask;
	// The model is left out on purpose: the emitter's own complaint about it proves that the
	// factory passed the object to the right reader.
	DataPtr data = Json(R"({"type": "emitter", "lifetime": 1})");
	LogCatcher log;
	// Caught by hand so the message can be checked too; without an exception the line after the
	// call records the failure.
	try {
		Mask::Resource::IBase::Load(&mask, "sparks", data.get());
		ADD_FAILURE() << "no error";
	} catch (const std::logic_error &e) {
		EXPECT_EQ(std::string(e.what()), "Emitter has no model.");
	}
	ASSERT_FALSE(log.Lines().empty());
	// The name in the line shows that the one given to Load reached the emitter.
	EXPECT_EQ(log.Lines().back().text, "[Morvane] Emitter 'sparks' has no model.");
}

} // namespace
