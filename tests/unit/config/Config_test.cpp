/*
 * Pins down the settings registry: which keys exist, in what order, with which kind, default,
 * bounds, step and label, and how its getters and SetBool() behave. The tests share the single
 * Config::Instance(), so a value changed in one is seen by the next. The defaults test therefore
 * relies on the others leaving the settings as they found them, which the threaded test does by
 * setting its flag back at the end.
 */
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "face/Config.h"

using Plugin::Config;

namespace {

// One row of the table below. A double holds the default of all three kinds: 0 or 1 for a boolean,
// a whole number for an integer. The position of a row counts as well, since it is compared with
// the registration order.
struct Expected {
	const char *key;
	Config::EntryType kind;
	double value;
};

// Every key with its default, read through the getter of its kind.
const Expected kDefaults[] = {
	{"toggleFDSettings", Config::EntryType::Bool, 0},
	{"kalmanFilteringEnable", Config::EntryType::Bool, 1},
	{"faceDetectWidth", Config::EntryType::Int, 500},
	{"faceDetectCropWidth", Config::EntryType::Double, 0.6},
	{"faceDetectCropHeight", Config::EntryType::Double, 0.8},
	{"faceDetectCropX", Config::EntryType::Double, 0.0},
	{"faceDetectCropY", Config::EntryType::Double, 0.0},
	{"faceDetectFrequency", Config::EntryType::Int, 5},
	{"faceDetectRecheckFrequency", Config::EntryType::Int, 30},
	{"trackingWidth", Config::EntryType::Int, 420},
	{"trackingCropWidth", Config::EntryType::Double, 0.6},
	{"trackingCropHeight", Config::EntryType::Double, 0.8},
	{"trackingCropX", Config::EntryType::Double, 0.0},
	{"trackingCropY", Config::EntryType::Double, 0.0},
	{"trackingFrequency", Config::EntryType::Int, 3},
	{"trackingThreshold", Config::EntryType::Double, 8.0},
	{"solvePNPmethod", Config::EntryType::Int, 0},
	{"solvePNPiterations", Config::EntryType::Int, 1},
	{"useThreadedMemcpy", Config::EntryType::Bool, 1},
	{"makeCaptureTexCopy", Config::EntryType::Bool, 0},
	{"makeDetectTexCopy", Config::EntryType::Bool, 1},
	{"makeTrackTexCopy", Config::EntryType::Bool, 1},
	{"detectSpeedLimit", Config::EntryType::Int, 33},
	{"faceDetectEnable", Config::EntryType::Bool, 1},
	{"trackingEnable", Config::EntryType::Bool, 1},
	{"landmarksEnable", Config::EntryType::Bool, 1},
	{"posesEnable", Config::EntryType::Bool, 1},
	{"fixedRectWidth", Config::EntryType::Double, 0.2},
	{"fixedRectX", Config::EntryType::Double, 0.0},
	{"fixedRectY", Config::EntryType::Double, 0.0},
	{"inTestMode", Config::EntryType::Bool, 0},
};

} // namespace

TEST(ConfigTest, EveryKeyReadsItsDefaultThroughItsKind)
{
	Config &config = Config::Instance();
	// Fatal on purpose: the loop indexes Keys() by the table's positions, so the two lengths must
	// agree first. A key added to the registry needs a row here.
	ASSERT_EQ(config.Keys().size(), std::size(kDefaults));
	for (size_t i = 0; i < std::size(kDefaults); i++) {
		const Expected &e = kDefaults[i];
		SCOPED_TRACE(e.key);
		EXPECT_EQ(config.Keys()[i], e.key) << "registration order";
		const Config::Entry *entry = config.Find(e.key);
		ASSERT_NE(entry, nullptr);
		EXPECT_EQ(entry->kind, e.kind);
		EXPECT_DOUBLE_EQ(entry->defaultValue, e.value);
		// The recorded default was checked above; this checks that the live value agrees, through
		// the getter that fits the kind. For "trackingThreshold" that is GetDouble() giving 8.0.
		switch (e.kind) {
		case Config::EntryType::Bool:
			EXPECT_EQ(config.GetBool(e.key), e.value != 0);
			break;
		case Config::EntryType::Int:
			EXPECT_EQ(config.GetInt(e.key), static_cast<int>(e.value));
			break;
		case Config::EntryType::Double:
			EXPECT_DOUBLE_EQ(config.GetDouble(e.key), e.value);
			break;
		}
	}
}

// A wrong getter reports no error, it just returns another value. Numbers pass between integer and
// double, with the fraction lost one way (0.6 gives 0) and nothing lost the other (500 gives
// 500.0), but a number read as a boolean is false even when it is not zero.
TEST(ConfigTest, AWrongKindReadsWrong)
{
	// The host's settings object does not convert: the getter must match the key's kind.
	Config &config = Config::Instance();
	EXPECT_EQ(config.GetInt("faceDetectCropWidth"), 0) << "0.6 read as an integer truncates";
	EXPECT_FALSE(config.GetBool("faceDetectWidth")) << "a number read as a boolean";
	EXPECT_DOUBLE_EQ(config.GetDouble("faceDetectWidth"), 500.0);
}

TEST(ConfigTest, RecordedBoundsLabelsAndSteps)
{
	Config &config = Config::Instance();
	const Config::Entry *speed = config.Find("detectSpeedLimit");
	ASSERT_NE(speed, nullptr);
	EXPECT_EQ(speed->maximum, 528.0);
	EXPECT_STREQ(speed->label, "Face Detection Speed Limit (in ms)");
	EXPECT_EQ(config.Find("trackingThreshold")->step, 1.0);
	EXPECT_EQ(config.Find("faceDetectCropX")->step, 0.01);
	EXPECT_EQ(config.Find("faceDetectCropX")->minimum, -1.0);
	// These four keys have no wording of their own: the label is the key itself.
	for (const char *key : {"faceDetectEnable", "trackingEnable", "landmarksEnable", "posesEnable"})
		EXPECT_STREQ(config.Find(key)->label, key);
	// A boolean has no range, so its bounds and step are all zero.
	const Config::Entry *flag = config.Find("useThreadedMemcpy");
	EXPECT_EQ(flag->minimum, 0.0);
	EXPECT_EQ(flag->maximum, 0.0);
	EXPECT_EQ(flag->step, 0.0);
	EXPECT_EQ(config.Find("noSuchKey"), nullptr);
}

TEST(ConfigTest, SetBoolIsSeenFromAnotherThread)
{
	Config &config = Config::Instance();
	// The flag has to start out true, or the change to false below would prove nothing.
	ASSERT_TRUE(config.GetBool("makeDetectTexCopy"));
	config.SetBool("makeDetectTexCopy", false);
	// Neither answer of the thread is -1, so a read that never stored its result cannot pass for
	// one.
	std::atomic<int> seen{-1};
	std::thread([&] { seen = config.GetBool("makeDetectTexCopy") ? 1 : 0; }).join();
	EXPECT_EQ(seen, 0);

	// Writers and readers on several threads never tear or deadlock.
	std::atomic<bool> stop{false};
	std::thread reader([&] {
		while (!stop)
			(void)config.GetBool("makeDetectTexCopy");
	});
	// The last round, i = 1999, is odd and writes false. The write of true after the join is thus
	// a real change, and the final check sees that it arrived.
	for (int i = 0; i < 2000; i++)
		config.SetBool("makeDetectTexCopy", i % 2 == 0);
	// Must come before the join, as the reader loops until it sees the flag.
	stop = true;
	reader.join();
	// Also puts the default back for other tests in the same process.
	config.SetBool("makeDetectTexCopy", true);
	std::thread([&] { seen = config.GetBool("makeDetectTexCopy") ? 1 : 0; }).join();
	EXPECT_EQ(seen, 1);
}
