// morvane-render, run as a user runs it.
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "RenderTool.h"
#include "TestHost.h"
#include "TimeScale.h"

namespace {

using TestHost::Host;
namespace fs = std::filesystem;

// Puts a picture file through the live host as an unfiltered source. A source that cannot be made
// records a failure and gives an empty image, so the caller has to check the size before it reads
// pixels.
TestHost::Image RenderFile(const std::string &file)
{
	std::string error;
	obs_source_t *source = Host::Get()->MakeSource(file, &error);
	EXPECT_NE(source, nullptr) << error;
	if (!source)
		return {};
	TestHost::Image image = Host::Get()->Render(source);
	obs_source_release(source);
	return image;
}

// Only builds the path and creates nothing, so the same name gives the same file wherever it is
// used.
fs::path Scratch(const std::string &name)
{
	return fs::path(Host::Get()->RuntimeDir()) / name;
}

// Counts newline characters, so an unterminated last line is left out: "a\nb" counts as 1.
size_t CountLines(const std::string &text)
{
	size_t lines = 0;
	for (char c : text)
		lines += c == '\n';
	return lines;
}

} // namespace

TEST(RenderToolTest, DeactivatedPassesThePictureThroughUnchanged)
{
	const std::string input = TestHost::TestFile("photos/astronaut.png");
	const fs::path output = Scratch("deactivated.png");
	const fs::path log = Scratch("deactivated.log");
	// A mask is chosen as well, so the picture can only stay unchanged if deactivation wins over
	// that choice.
	TestHost::ToolRun run = TestHost::RunRenderTool("--input " + input + " --output " + output.string() +
				" --frames 10 --set deactivated=true --set Mask=3 --log " + log.string());
	ASSERT_EQ(run.exitCode, 0) << run.output;
	ASSERT_TRUE(fs::exists(output));
	EXPECT_GT(fs::file_size(log), 0u);

	// Both pictures take the same path through the host, so any change that path makes is the same
	// on both sides.
	TestHost::Image original = RenderFile(input);
	TestHost::Image filtered = RenderFile(output.string());
	// The fixed width rules out an empty image, since two empty ones would compare as equal. The
	// matching sizes keep the index below inside both buffers.
	ASSERT_EQ(original.width, 512u);
	ASSERT_EQ(filtered.width, original.width);
	ASSERT_EQ(filtered.height, original.height);
	size_t differing = 0;
	for (size_t i = 0; i < original.rgba.size(); i++)
		differing += original.rgba[i] != filtered.rgba[i];
	EXPECT_EQ(differing, 0u) << "bytes that differ from the source picture";
}

// Each bad command line has to end with a non-zero exit code and exactly one line of output that
// contains the expected words.
TEST(RenderToolTest, FailsCleanlyOnBadInput)
{
	const std::string photo = TestHost::TestFile("photos/chelsea.png");
	struct Case {
		const char *what;
		std::string arguments;
		const char *says;
	} const cases[] = {
		{"missing file", "--input /no/such/picture.png --output " + Scratch("x.png").string(),
		 "cannot read /no/such/picture.png"},
		{"no input", "--output " + Scratch("x.png").string(), "--input FILE is required"},
		{"unknown setting", "--input " + photo + " --set NoSuchKey=1", "unknown setting 'NoSuchKey'"},
		{"mistyped setting", "--input " + photo + " --set Mask=many", "wants an integer"},
		{"bad boolean", "--input " + photo + " --set drawfaces=maybe", "wants true or false"},
		{"unknown option", "--input " + photo + " --colour red", "unknown option --colour"},
		{"bad frame count", "--input " + photo + " --frames 0", "--frames wants a positive"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TestHost::ToolRun run = TestHost::RunRenderTool(c.arguments);
		EXPECT_NE(run.exitCode, 0);
		EXPECT_EQ(CountLines(run.output), 1u) << run.output;
		EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
	}
	// Two of the cases name this output file, and neither may leave it behind.
	EXPECT_FALSE(fs::exists(Scratch("x.png")));
}

TEST(RenderToolTest, MessagesFileHoldsTheTestMessagesOneALine)
{
	const fs::path output = Scratch("messages.png");
	const fs::path messages = Scratch("messages.txt");
	// Two seconds of video, longer in a slow build, where the detection takes longer.
	const int frames = static_cast<int>(60 * TestHost::TimeScale());
	// The frame count follows the time scale: a scale of 1 asks for 60 frames, 2.5 for 150.
	TestHost::ToolRun run = TestHost::RunRenderTool("--input " + TestHost::TestFile("photos/astronaut.png") +
							" --output " + output.string() + " --frames " +
							std::to_string(frames) + " --messages " + messages.string());
	ASSERT_EQ(run.exitCode, 0) << run.output;
	std::ifstream in(messages);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	ASSERT_FALSE(lines.empty());
	// Whole lines are compared, so "11 faces detected" would not pass for one face.
	EXPECT_NE(std::find(lines.begin(), lines.end(), "1 faces detected"), lines.end())
		<< "the portrait's face is found within the run";
	// The filter's destruction ends the list, in its order.
	const std::vector<std::string> ending = {"stopping threads", "threads stopped", "filter destroyed",
						 "Shutting down test server"};
	auto first = std::find(lines.begin(), lines.end(), ending[0]);
	ASSERT_NE(first, lines.end());
	// Everything from the first ending message to the end of the file is compared, so an extra,
	// repeated or swapped message fails.
	EXPECT_EQ(std::vector<std::string>(first, lines.end()), ending);
}

TEST(RenderToolTest, HelpDocumentsEveryOption)
{
	TestHost::ToolRun run = TestHost::RunRenderTool("--help");
	EXPECT_EQ(run.exitCode, 0);
	// The list is kept by hand: an option added to the tool is checked only once it is named here.
	for (const char *option : {"--input", "--output", "--frames", "--fps", "--set", "--messages", "--log"})
		EXPECT_NE(run.output.find(option), std::string::npos) << option;
}
