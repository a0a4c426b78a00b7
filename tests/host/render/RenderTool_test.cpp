// morvane-render, run as a user runs it.
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "TestHost.h"

namespace {

using TestHost::Host;
namespace fs = std::filesystem;

struct RunResult {
	int exitCode = -1;
	std::string output; // stdout and stderr together
};

RunResult RunTool(const std::string &arguments)
{
	RunResult result;
	std::string command = std::string(MORVANE_RENDER_TOOL) + " " + arguments + " 2>&1";
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return result;
	char buffer[4096];
	size_t got;
	while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		result.output.append(buffer, got);
	int status = pclose(pipe);
	result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return result;
}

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

fs::path Scratch(const std::string &name)
{
	return fs::path(Host::Get()->RuntimeDir()) / name;
}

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
	RunResult run = RunTool("--input " + input + " --output " + output.string() +
				" --frames 10 --set deactivated=true --set Mask=3 --log " + log.string());
	ASSERT_EQ(run.exitCode, 0) << run.output;
	ASSERT_TRUE(fs::exists(output));
	EXPECT_GT(fs::file_size(log), 0u);

	TestHost::Image original = RenderFile(input);
	TestHost::Image filtered = RenderFile(output.string());
	ASSERT_EQ(original.width, 512u);
	ASSERT_EQ(filtered.width, original.width);
	ASSERT_EQ(filtered.height, original.height);
	size_t differing = 0;
	for (size_t i = 0; i < original.rgba.size(); i++)
		differing += original.rgba[i] != filtered.rgba[i];
	EXPECT_EQ(differing, 0u) << "bytes that differ from the source picture";
}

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
		RunResult run = RunTool(c.arguments);
		EXPECT_NE(run.exitCode, 0);
		EXPECT_EQ(CountLines(run.output), 1u) << run.output;
		EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
	}
	EXPECT_FALSE(fs::exists(Scratch("x.png")));
}

TEST(RenderToolTest, HelpDocumentsEveryOption)
{
	RunResult run = RunTool("--help");
	EXPECT_EQ(run.exitCode, 0);
	for (const char *option : {"--input", "--output", "--frames", "--fps", "--set", "--messages", "--log"})
		EXPECT_NE(run.output.find(option), std::string::npos) << option;
}
