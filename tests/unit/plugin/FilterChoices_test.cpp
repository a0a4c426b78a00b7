// The mask-choice table, the performance presets, their log line and where each has the grey
// images made.
#include <climits>

#include <gtest/gtest.h>

#include "face/Config.h"
#include "plugin/FilterChoices.h"

namespace {

TEST(FilterChoicesTest, MaskChoiceTable)
{
	for (int32_t i = 0; i < 10; ++i)
		EXPECT_EQ(std::string(Plugin::MaskFileForChoice(i)),
			  "masks/mask" + std::to_string(i + 1) + ".json");
	for (int32_t other : {10, 11, -1, INT_MIN, INT_MAX})
		EXPECT_STREQ(Plugin::MaskFileForChoice(other), "masks/mask1.json") << other;
}

class PerfSettingTest : public testing::Test {
protected:
	void TearDown() override
	{
		// Back to the registry's own defaults for the tests that follow.
		Plugin::ApplyPerfSetting(1, config);
	}
	Plugin::Config &config = Plugin::Config::Instance();
};

TEST_F(PerfSettingTest, PresetsSetTheThreeCopySwitches)
{
	struct Case {
		int32_t setting;
		bool capture, detect, track;
		const char *line;
	};
	const Case cases[] = {
		{0, true, true, true, "perf:  1 1 1"},
		{1, false, true, true, "perf:  0 1 1"},
		{2, false, false, true, "perf:  0 0 1"},
		{3, false, false, false, "perf:  0 0 0"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Plugin::ApplyPerfSetting(c.setting, config), c.line) << c.setting;
		EXPECT_EQ(config.GetBool("makeCaptureTexCopy"), c.capture) << c.setting;
		EXPECT_EQ(config.GetBool("makeDetectTexCopy"), c.detect) << c.setting;
		EXPECT_EQ(config.GetBool("makeTrackTexCopy"), c.track) << c.setting;
	}
}

TEST_F(PerfSettingTest, AnUnknownSettingChangesNothingAndReportsTheSwitches)
{
	for (int32_t other : {4, 7, -1, INT_MIN}) {
		Plugin::ApplyPerfSetting(2, config);
		EXPECT_EQ(Plugin::ApplyPerfSetting(other, config), "perf:  0 0 1") << other;
		EXPECT_FALSE(config.GetBool("makeDetectTexCopy")) << other;
		EXPECT_TRUE(config.GetBool("makeTrackTexCopy")) << other;
	}
	Plugin::PerfPreset preset{true, true, true};
	EXPECT_FALSE(Plugin::PerfPresetFor(4, &preset));
	EXPECT_TRUE(preset.captureCopy); // untouched
}

// The GPU's share of the grey images grows with the setting; the default ("Moderate GPU")
// leaves them to the CPU on a software rasterizer only, and a value outside the list to the CPU.
TEST(PerfSettingWork, EachSettingHasTheGreyImagesMadeWhereItSays)
{
	using Plugin::GreyWork;
	struct Case {
		int32_t setting;
		GreyWork hardware, software;
	};
	const Case cases[] = {
		{0, GreyWork::Cpu, GreyWork::Cpu},
		{1, GreyWork::GpuLuma, GreyWork::Cpu},
		{2, GreyWork::GpuLuma, GreyWork::GpuLuma},
		{3, GreyWork::Gpu, GreyWork::Gpu},
		{4, GreyWork::Cpu, GreyWork::Cpu},
		{-1, GreyWork::Cpu, GreyWork::Cpu},
		{INT_MAX, GreyWork::Cpu, GreyWork::Cpu},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Plugin::GreyWorkFor(c.setting, false), c.hardware) << c.setting;
		EXPECT_EQ(Plugin::GreyWorkFor(c.setting, true), c.software) << c.setting;
	}
}

} // namespace
