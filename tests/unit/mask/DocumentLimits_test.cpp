// Document-wide limits: a mask past one is refused whole, with one line naming the file and the
// limit, before the host's settings object spends time or memory on it; one at the limit loads.
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../resources_animation/AnimationTestSupport.h"
#include "BigMasks.h"
#include "LogCatcher.h"
#include "MaskTestSupport.h"
#include "TempFile.h"
#include "mask/DocumentLimits.h"
#include "mask/JsonShape.h"
#include "mask/MaskData.h"

namespace {

using Mask::DocumentLimits;
using Mask::JsonShape;
using Mask::MaskData;

struct Loaded {
	bool refused = false;
	size_t parts = 0;     // besides the filter's three
	size_t animations = 0;
	std::vector<std::string> errors;
	std::string path;
};

Loaded LoadWith(const DocumentLimits &limits, const std::string &json)
{
	TestHost::LogCatcher log;
	TestHost::TempFile file(json);
	Loaded result;
	result.path = file.Path();
	MaskData mask(limits);
	MaskTest::BuiltInParts builtIns{mask};
	try {
		mask.Load(file.Path());
	} catch (const std::ios_base::failure &) {
		result.refused = true;
	}
	result.parts = mask.Parts().size() - 3;
	result.animations = mask.Animations().size();
	result.errors = log.Texts(LOG_ERROR);
	return result;
}

std::string Resources(int count)
{
	std::string json = "{\"parts\": {}, \"resources\": {";
	for (int i = 0; i < count; ++i)
		json += (i ? ", \"" : "\"") + TestHost::NumberedName("r", i) + "\": {\"type\": \"light\"}";
	return json + "}}";
}

DocumentLimits With(uint64_t DocumentLimits::*limit, uint64_t value)
{
	DocumentLimits limits;
	limits.*limit = value;
	return limits;
}

TEST(DocumentLimits, EachLimitRefusesTheDocumentPastItWithOneLineAndLoadsOneAtIt)
{
	struct Case {
		const char *what;
		DocumentLimits limits;
		std::string atLimit, pastLimit;
		std::string line; // after "[Morvane] Mask '<path>' "
	};
	// PartChainMask(n) is 36 + 27n bytes (the first part has no parent), holds 3 + 2n - 1 values
	// and its "parts" object n members, n(n-1)/2 comparisons with the two top-level members.
	const std::string ten = TestHost::PartChainMask(10), eleven = TestHost::PartChainMask(11);
	const Case cases[] = {
		{"file size", With(&DocumentLimits::fileBytes, ten.size()), ten, eleven,
		 "is larger than the " + std::to_string(ten.size()) + " bytes a mask may have; it is not loaded."},
		{"values", With(&DocumentLimits::values, 22), ten, eleven,
		 "has more than the 22 JSON values a mask may have; it is not loaded."},
		{"comparisons", With(&DocumentLimits::memberComparisons, 46), ten, eleven,
		 "has objects with too many members: reading them would take more than the 46 member-name "
		 "comparisons a mask may need; it is not loaded."},
		{"parts", With(&DocumentLimits::parts, 10), ten, eleven,
		 "has 11 parts, more than the 10 a mask may have; it is not loaded."},
		{"resources", With(&DocumentLimits::resources, 2), Resources(2), Resources(3),
		 "has 3 resources, more than the 2 a mask may have; it is not loaded."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const Loaded fits = LoadWith(c.limits, c.atLimit);
		EXPECT_FALSE(fits.refused);
		EXPECT_TRUE(fits.errors.empty()) << fits.errors.front();

		const Loaded past = LoadWith(c.limits, c.pastLimit);
		EXPECT_TRUE(past.refused);
		EXPECT_EQ(past.parts, 0u) << "nothing of a refused document is built";
		ASSERT_EQ(past.errors.size(), 1u);
		EXPECT_EQ(past.errors[0], "[Morvane] Mask '" + past.path + "' " + c.line);
	}
	EXPECT_EQ(LoadWith({}, ten).parts, 10u);
}

TEST(DocumentLimits, PayloadsPastTheDocumentsBudgetAreRefusedWithOneLine)
{
	// Two animations of 100 floats each: 400 decoded bytes apiece.
	std::string json = "{\"parts\": {}, \"resources\": {";
	for (int i = 0; i < 3; ++i)
		json += std::string(i ? ", " : "") + "\"walk" + std::to_string(i) +
			"\": {\"type\": \"animation\", \"duration\": 1, \"fps\": 30, \"channels\": {\"c\": " +
			AnimationTest::ChannelJson("arm", "part-pos-x", std::vector<float>(100, 1.0f)) + "}}";
	json += "}}";
	const Loaded loaded = LoadWith(With(&DocumentLimits::payloadBytes, 1000), json);
	EXPECT_FALSE(loaded.refused) << "the document loads without what does not fit";
	EXPECT_EQ(loaded.animations, 2u);
	size_t lines = 0;
	for (const std::string &line : loaded.errors)
		lines += line == "[Morvane] Mask '" + loaded.path +
				  "' decodes more than 1000 bytes of embedded data in all; the data past that is not loaded.";
	EXPECT_EQ(lines, 1u);
	EXPECT_EQ(LoadWith({}, json).animations, 3u);
}

TEST(DocumentLimits, TheDefaultsLoadTheLargestPartListAndRefuseTwoHundredThousandParts)
{
	const Loaded largest = LoadWith({}, TestHost::PartChainMask(int(DocumentLimits{}.parts)));
	EXPECT_FALSE(largest.refused);
	EXPECT_EQ(largest.parts, DocumentLimits{}.parts);

	// The host's settings object would look up each of its members among all the others.
	const Loaded huge = LoadWith({}, TestHost::PartChainMask(200000));
	EXPECT_TRUE(huge.refused);
	ASSERT_EQ(huge.errors.size(), 1u);
	EXPECT_NE(huge.errors[0].find("member-name comparisons"), std::string::npos) << huge.errors[0];
}

// The limits promised to mask authors, as docs/mask-format.md states them: written out here,
// not read from the defaults, so a default that drifts from the document fails.
TEST(DocumentLimits, TheDocumentedLimitsHoldForADocumentLoadedWithTheDefaults)
{
	// One array of `numbers` zeros: with the document and its "parts", numbers + 3 values.
	const auto values = [](int numbers) {
		std::string json = "{\"parts\": {}, \"v\": [";
		json.reserve(size_t(numbers) * 2 + 32);
		for (int i = 0; i < numbers; ++i)
			json += i ? ",0" : "0";
		return json + "]}";
	};
	// One object of `members` members besides "parts": the top level's two members take one
	// comparison, the object members(members - 1) / 2.
	const auto members = [](int count) {
		std::string json = "{\"parts\": {}, \"o\": {";
		for (int i = 0; i < count; ++i)
			json += (i ? ", \"" : "\"") + TestHost::NumberedName("m", i) + "\": 0";
		return json + "}}";
	};
	// Exactly `bytes` bytes: a document padded with a string.
	const auto sized = [](size_t bytes) {
		const std::string head = "{\"parts\": {}, \"pad\": \"", tail = "\"}";
		return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
	};
	struct Case {
		const char *what;
		std::string atLimit, pastLimit;
		std::string line; // after "[Morvane] Mask '<path>' "
	};
	const Case cases[] = {
		{"parts", TestHost::PartChainMask(4096), TestHost::PartChainMask(4097),
		 "has 4097 parts, more than the 4096 a mask may have; it is not loaded."},
		{"resources", Resources(4096), Resources(4097),
		 "has 4097 resources, more than the 4096 a mask may have; it is not loaded."},
		{"values", values(1048576 - 3), values(1048576 - 2),
		 "has more than the 1048576 JSON values a mask may have; it is not loaded."},
		{"comparisons", members(8192), members(8193),
		 "has objects with too many members: reading them would take more than the 33554432 member-name "
		 "comparisons a mask may need; it is not loaded."},
		{"file size", sized(67108864), sized(67108865),
		 "is larger than the 67108864 bytes a mask may have; it is not loaded."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TestHost::LogCatcher log;
		{
			TestHost::TempFile file(c.atLimit);
			MaskData mask;
			MaskTest::BuiltInParts builtIns{mask};
			EXPECT_NO_THROW(mask.Load(file.Path()));
			const std::vector<std::string> errors = log.Texts(LOG_ERROR);
			EXPECT_TRUE(errors.empty()) << errors.front();
		}
		log.Clear();
		TestHost::TempFile file(c.pastLimit);
		MaskData mask;
		MaskTest::BuiltInParts builtIns{mask};
		EXPECT_THROW(mask.Load(file.Path()), std::ios_base::failure);
		EXPECT_EQ(mask.Parts().size(), 3u) << "nothing of a refused document is built";
		EXPECT_EQ(log.Texts(LOG_ERROR),
			  std::vector<std::string>{"[Morvane] Mask '" + file.Path() + "' " + c.line});
	}
	// The parts at the limit are all built.
	EXPECT_EQ(LoadWith({}, TestHost::PartChainMask(4096)).parts, 4096u);
}

TEST(DocumentLimits, AByteOrderMarkIsSkippedAsTheHostSkipsIt)
{
	const Loaded loaded = LoadWith({}, "\xEF\xBB\xBF" + TestHost::PartChainMask(2));
	EXPECT_FALSE(loaded.refused) << (loaded.errors.empty() ? "" : loaded.errors[0]);
	EXPECT_EQ(loaded.parts, 2u);
}

TEST(JsonShape, CountsValuesAndMemberComparisonsOutsideStrings)
{
	struct Case {
		std::string text;
		uint64_t values, comparisons;
	};
	const Case cases[] = {
		{"{}", 1, 0},
		{"[[[]]]", 3, 0},
		{R"({"a": 1, "b": [1, -2.5e+3, {"c": "x"}], "d": null})", 8, 3},
		// Braces, brackets, commas and escaped quotes inside strings are text.
		{R"({"a\"{,": "}],\\", "b": true, "c": {"d\\": "\"", "e": 0}})", 6, 4},
		{R"(["{", "[", {"x": [], "y": {}, "z": []}])", 7, 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		const JsonShape shape = JsonShape::Measure(c.text, 1000, 1000);
		EXPECT_EQ(shape.values, c.values);
		EXPECT_EQ(shape.memberComparisons, c.comparisons);
	}
	// It stops once a bound is passed.
	const JsonShape cut = JsonShape::Measure(TestHost::PartChainMask(100000), 1u << 30, 100);
	EXPECT_GT(cut.memberComparisons, 100u);
	EXPECT_LT(cut.memberComparisons, 200u);
}

} // namespace
