// The soak tool, run briefly as a user runs it: its samples and summary, the warnings it
// collects from the host's log, and bad input.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "RenderTool.h"
#include "TestHost.h"

namespace {

namespace fs = std::filesystem;

using SoakRun = TestHost::ToolRun;

// The build's soak tool (beside morvane-render), with the arguments.
SoakRun Soak(const std::string &arguments)
{
	const std::string tool = (fs::path(MORVANE_RENDER_TOOL).parent_path() / "soak").string();
	return TestHost::RunCommand(tool + " " + arguments + " 2>&1");
}

size_t Count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

// A masks folder holding only mask1.json and mask2.json: choosing any other is a warning.
fs::path TwoMasks()
{
	const fs::path folder = fs::path(TestHost::Host::Get()->RuntimeDir()) / "two-masks";
	fs::create_directories(folder);
	fs::copy_file(TestHost::TestFile("masks/plugin-red.json"), folder / "mask1.json",
		      fs::copy_options::overwrite_existing);
	fs::copy_file(TestHost::TestFile("masks/plugin-green.json"), folder / "mask2.json",
		      fs::copy_options::overwrite_existing);
	return folder;
}

} // namespace

TEST(SoakTool, SamplesSummarisesAndReportsTheHostsWarnings)
{
	const fs::path masks = TwoMasks();
	// Three setting steps: Mask 1, Mask 2 and Mask 3, which the folder lacks.
	const SoakRun run = Soak("--input " + TestHost::TestFile("videos/astronaut-pan-720p30.mp4") +
			     " --video-minutes 0.1 --fps 30 --step 1.2 --sample 1 --warmup-minutes 0 --masks " +
			     masks.string());
	EXPECT_EQ(run.exitCode, 1) << run.output;
	EXPECT_GE(Count(run.output, "sample real"), 3u) << run.output;
	// 180 frames at least: the run ends at the first check after them.
	for (const char *line : {"video time      0.1 min (", " frames at 30 fps", "rss growth", " kB  heap ", "threads ",
				 "descriptors ", "longest pause ", "shutdown ", "detections "})
		EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
	EXPECT_NE(run.output.find("masks " + masks.string() + " (2 of 10 present)"), std::string::npos) << run.output;
	// The missing third mask is the host log's warning, reported as it came and at the end. The
	// steps follow real time, so a slow machine runs more of them: count each report at least once.
	const std::string warning = "[Morvane] Mask file masks/mask3.json not found.";
	const size_t summary = run.output.find("warning/error ");
	ASSERT_NE(summary, std::string::npos) << run.output;
	EXPECT_NE(run.output.rfind("log: [", run.output.find(warning)), std::string::npos) << run.output;
	EXPECT_LT(run.output.find(warning), summary) << "reported as it came\n" << run.output;
	EXPECT_NE(run.output.find(warning, summary), std::string::npos) << "reported at the end\n" << run.output;
	EXPECT_NE(run.output.find("verdict         FAIL"), std::string::npos) << run.output;
	EXPECT_NE(run.output.find("(log lines)"), std::string::npos) << run.output;
	fs::remove_all(masks);
}

// Two seconds with no frame from the host's video thread fail the run, though the video goes
// on afterwards: the whole process is stopped for them, as a long draw would hold the video.
TEST(SoakTool, FailsWhenTheVideoIsHeldForASecondOrMore)
{
	const std::string tool = (fs::path(MORVANE_RENDER_TOOL).parent_path() / "soak").string();
	const std::string out = (fs::path(TestHost::Host::Get()->RuntimeDir()) / "soak-held.txt").string();
	// Stopped once the run samples (its loop has begun), a second later; waits at most two
	// minutes for that.
	const std::string command =
		tool + " --input " + TestHost::TestFile("videos/astronaut-pan-720p30.mp4") +
		" --video-minutes 0.2 --fps 30 --step 5 --sample 5 --warmup-minutes 0 > " + out + " 2>&1 & pid=$!; n=0; " +
		"until grep -q 'sample real' " + out + " || [ $n -ge 600 ]; do sleep 0.2; n=$((n+1)); done; " +
		"sleep 1; kill -STOP $pid; sleep 2; kill -CONT $pid; wait $pid; code=$?; cat " + out + "; exit $code";
	const SoakRun run = TestHost::RunCommand(command);
	EXPECT_EQ(run.exitCode, 1) << run.output;
	EXPECT_NE(run.output.find("soak: the host's video thread ran no frame for "), std::string::npos) << run.output;
	// At least this hold (a slow build may add one of its own).
	EXPECT_NE(run.output.find(" of 1 s or more"), std::string::npos) << run.output;
	EXPECT_EQ(run.output.find("; 0 of 1 s or more"), std::string::npos) << run.output;
	EXPECT_NE(run.output.find("verdict         FAIL (video held)"), std::string::npos) << run.output;
	fs::remove(out);
}

TEST(SoakTool, FailsCleanlyOnBadInput)
{
	const struct {
		std::string arguments;
		const char *says;
	} cases[] = {
		{"", "--input VIDEO is required"},
		{"--input /no/such/video.mp4", "cannot read /no/such/video.mp4"},
		{"--input " + TestHost::TestFile("videos/astronaut-pan-720p30.mp4") + " --fps 0", "--fps wants a number"},
		{"--input " + TestHost::TestFile("videos/astronaut-pan-720p30.mp4") + " --hours 5", "unknown option --hours"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.arguments);
		const SoakRun run = Soak(c.arguments);
		EXPECT_EQ(run.exitCode, 2);
		EXPECT_EQ(Count(run.output, "\n"), 1u) << run.output;
		EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
	}
	const SoakRun help = Soak("--help");
	EXPECT_EQ(help.exitCode, 0);
	for (const char *option : {"--input", "--video-minutes", "--fps", "--stream-fps", "--step", "--sample",
				   "--warmup-minutes", "--masks", "--demo-folder", "--real-minutes-limit"})
		EXPECT_NE(help.output.find(option), std::string::npos) << option;
}
