/*
 * Feeds small JSON documents to Sequence and checks the exception text, the logged lines and the
 * values read. The image checks go through the constructor, which needs a MaskData holding
 * candidate resources; the sheet keys and the mode go straight to ReadSettings, which takes no
 * mask, so those documents name no image. Each LogCatcher is created before the call it observes
 * and counts lines for that case alone.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <obs-data.h>

#include "../mask/MaskTestSupport.h"
#include "Json.h"
#include "LogCatcher.h"
#include "mask/MaskData.h"
#include "mask/resources/Sequence.h"
#include "mask/resources/Type.h"

namespace {

using Mask::Resource::Sequence;
using Mode = Sequence::Mode;

using TestHost::DataPtr;
using TestHost::ValidJson;

TEST(SequenceReader, ImageMustNameAnImageResource)
{
	struct Case {
		const char *what;
		std::string json;
		std::string line;
		std::string error;
	};
	const Case cases[] = {
		{"no image", R"({"rows": 1, "cols": 1, "first": 0, "last": 0})", "[Morvane] Sequence 'seq' has no image.",
		 "Sequence has no image."},
		{"unknown image", R"({"image": "nothing", "rows": 1, "cols": 1, "first": 0, "last": 0})",
		 "[Morvane] <Sequence 'seq'> Dependency on image 'nothing' could not be resolved.",
		 "Sequence depends on non-existing image."},
		// A resource that says it is an image but is not one counts as unresolved.
		{"impostor", R"({"image": "impostor", "rows": 1, "cols": 1, "first": 0, "last": 0})",
		 "[Morvane] <Sequence 'seq'> Dependency on image 'impostor' could not be resolved.",
		 "Sequence depends on non-existing image."},
		{"a mesh", R"({"image": "mesh", "rows": 1, "cols": 1, "first": 0, "last": 0})",
		 "[Morvane] <Sequence 'seq'> Dependency on image 'mesh' could not be resolved.",
		 "Sequence depends on non-existing image."},
		// The image is checked before the sheet keys.
		{"no image and no sheet", R"({"mode": "bad"})", "[Morvane] Sequence 'seq' has no image.",
		 "Sequence has no image."},
	};
	// Every case gets its own mask, journal and catcher, so the count of exactly one line cannot
	// include output from an earlier case.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Mask::MaskData mask;
		std::vector<MaskTest::Call> journal;
		// Both recorders exist under the names the cases ask for, so a lookup by name alone would
		// succeed. This one also reports Type::Image, so checking the reported type is not enough
		// to reject it either.
		mask.AddResource("impostor", std::make_shared<MaskTest::Recorder>(&mask, "impostor", &journal,
										   Mask::Resource::Type::Image));
		mask.AddResource("mesh", std::make_shared<MaskTest::Recorder>(&mask, "mesh", &journal,
									       Mask::Resource::Type::Mesh));
		TestHost::LogCatcher log;
		DataPtr data = ValidJson(c.json);
		try {
			Sequence sequence(&mask, "seq", data.get());
			// Records the failure without leaving the loop body, so the log checks below still
			// run.
			ADD_FAILURE() << "no error";
		} catch (const std::logic_error &e) {
			// The handler also matches classes derived from std::logic_error, such as
			// std::invalid_argument, so the text is what tells the errors apart.
			EXPECT_EQ(e.what(), c.error);
		}
		// ASSERT ends the test here on a mismatch, because indexing an empty list on the next line
		// would be undefined.
		ASSERT_EQ(log.Lines().size(), 1u);
		EXPECT_EQ(log.Lines()[0].text, c.line);
		EXPECT_EQ(log.Lines()[0].level, LOG_ERROR);
	}

	// An empty name is the document's argument error, passed on without a line of ours.
	Mask::MaskData mask;
	TestHost::LogCatcher log;
	DataPtr data = ValidJson(R"({"image": "", "rows": 1, "cols": 1, "first": 0, "last": 0})");
	try {
		Sequence sequence(&mask, "seq", data.get());
		ADD_FAILURE() << "no error";
	} catch (const std::invalid_argument &e) {
		EXPECT_STREQ(e.what(), "name must be at least one character long");
	}
	EXPECT_EQ(log.CountContaining("Sequence"), 0u);
}

TEST(SequenceReader, SheetKeysAreRequiredInOrder)
{
	struct Case {
		const char *what;
		std::string json;
		std::string line;
		std::string error;
	};
	// Each of the first four documents lacks one key. The "nothing" case also carries a bad mode,
	// yet the rows error is expected: required keys are checked before the mode. A mode of the
	// wrong JSON type reads as an empty string, hence the '' in its line.
	const Case cases[] = {
		{"no rows", R"({"cols": 1, "first": 0, "last": 0})", "[Morvane] Sequence 'seq' has no rows value.",
		 "Sequence has no rows value."},
		{"no cols", R"({"rows": 1, "first": 0, "last": 0})", "[Morvane] Sequence 'seq' has no cols value.",
		 "Sequence has no cols value."},
		{"no first", R"({"rows": 1, "cols": 1, "last": 0})", "[Morvane] Sequence 'seq' has no first value.",
		 "Sequence has no first value."},
		{"no last", R"({"rows": 1, "cols": 1, "first": 0})", "[Morvane] Sequence 'seq' has no last value.",
		 "Sequence has no last value."},
		{"nothing", R"({"mode": "Repeat"})", "[Morvane] Sequence 'seq' has no rows value.",
		 "Sequence has no rows value."},
		{"capital R", R"({"rows": 1, "cols": 1, "first": 0, "last": 0, "mode": "Repeat"})",
		 "[Morvane] Sequence 'seq' has invalid mode 'Repeat'.", "Sequence has bad mode."},
		{"mode not a string", R"({"rows": 1, "cols": 1, "first": 0, "last": 0, "mode": 3})",
		 "[Morvane] Sequence 'seq' has invalid mode ''.", "Sequence has bad mode."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TestHost::LogCatcher log;
		DataPtr data = ValidJson(c.json);
		try {
			Sequence::ReadSettings("seq", data.get());
			ADD_FAILURE() << "no error";
		} catch (const std::logic_error &e) {
			EXPECT_EQ(e.what(), c.error);
		}
		ASSERT_EQ(log.Lines().size(), 1u);
		EXPECT_EQ(log.Lines()[0].text, c.line);
	}
}

TEST(SequenceReader, ReadsValuesAndDefaults)
{
	TestHost::LogCatcher log;
	// Only the four required keys: repeat at 4 frames per second, no pause, no random start.
	DataPtr plain = ValidJson(R"({"rows": 2, "cols": 4, "first": 1, "last": 6})");
	Sequence::Settings s = Sequence::ReadSettings("seq", plain.get());
	EXPECT_EQ(s.rows, 2);
	EXPECT_EQ(s.cols, 4);
	EXPECT_EQ(s.first, 1);
	EXPECT_EQ(s.last, 6);
	EXPECT_EQ(s.rate, 4.0f);
	EXPECT_EQ(s.delay, 0.0f);
	EXPECT_EQ(s.mode, Mode::Repeat);
	EXPECT_FALSE(s.randomStart);

	// Integers keep their low 32 bits; numbers are narrowed to float.
	DataPtr full = ValidJson(R"({"rows": 4294967298, "cols": 4294967295, "first": -3, "last": 2147483648,
		"rate": 0.1, "delay": 1.5, "random-start": true, "mode": "bounce-delay"})");
	s = Sequence::ReadSettings("seq", full.get());
	// 4294967298 is 2^32 + 2, which leaves 2. Below, 4294967295 has all 32 low bits set and
	// becomes -1, and 2147483648 is 2^31, which becomes INT32_MIN.
	EXPECT_EQ(s.rows, 2);
	EXPECT_EQ(s.cols, -1);
	EXPECT_EQ(s.first, -3);
	EXPECT_EQ(s.last, INT32_MIN);
	// The f suffix matters: 0.1 as a double differs from the narrowed value, and this comparison
	// is exact.
	EXPECT_EQ(s.rate, 0.1f);
	EXPECT_EQ(s.delay, 1.5f);
	EXPECT_TRUE(s.randomStart);
	EXPECT_EQ(s.mode, Mode::BounceDelay);
	// Covers both reads: neither defaults nor wrapped integers are reported.
	EXPECT_EQ(log.Lines().size(), 0u);
}

} // namespace
