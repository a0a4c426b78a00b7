// morvane-render run where no display is set, as on a server: it runs a private virtual X
// server for itself, and every way out (done, failed, gave up, stopped by a signal) leaves the
// messages and the log behind, and neither that server nor its files.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include <gtest/gtest.h>

#include "RenderTool.h"
#include "TestHost.h"

namespace {

namespace fs = std::filesystem;

using Outcome = TestHost::ToolRun;

// Runs the tool with DISPLAY unset (or set to `display`, when given) and its temporary
// folder in `scratch`/tmp; with `stopAfter` > 0 it is sent SIGTERM after that many seconds.
Outcome RunHeadless(const fs::path &scratch, const std::string &arguments, int stopAfter,
		    const std::string &display)
{
	fs::create_directories(scratch / "tmp");
	std::string command = "cd " + scratch.string() + " && env -u DISPLAY -u XAUTHORITY TMPDIR=" +
			      (scratch / "tmp").string() + " ";
	if (!display.empty())
		command += "DISPLAY=" + display + " ";
	if (stopAfter > 0)
		command += "timeout --preserve-status -s TERM " + std::to_string(stopAfter) + " ";
	command += std::string(MORVANE_RENDER_TOOL) + " " + arguments + " 2>&1";
	return TestHost::RunCommand(command);
}

// Ids of the running X servers whose command line names `folder` (the tool's server is told
// its cookie file there): servers of other runs on this machine do not count.
std::vector<std::string> ServersNaming(const fs::path &folder)
{
	std::vector<std::string> pids;
	DIR *proc = opendir("/proc");
	if (!proc)
		return pids;
	while (dirent *entry = readdir(proc)) {
		const std::string pid = entry->d_name;
		if (pid.find_first_not_of("0123456789") != std::string::npos)
			continue;
		std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
		const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		const std::string program = cmdline.substr(0, cmdline.find('\0'));
		if (fs::path(program).filename() == "Xvfb" && cmdline.find(folder.string()) != std::string::npos)
			pids.push_back(pid);
	}
	closedir(proc);
	return pids;
}

std::vector<std::string> ReadLines(const fs::path &path)
{
	std::vector<std::string> lines;
	std::ifstream in(path);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

bool AnyLineHas(const std::vector<std::string> &lines, const std::string &text)
{
	for (const auto &line : lines)
		if (line.find(text) != std::string::npos)
			return true;
	return false;
}

// Width and height from a PNG's header; zero when the file is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	unsigned char head[24] = {};
	in.read(reinterpret_cast<char *>(head), sizeof(head));
	if (!in || head[1] != 'P' || head[2] != 'N' || head[3] != 'G' || std::string(head + 12, head + 16) != "IHDR")
		return {0, 0};
	auto word = [&](int at) {
		return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
	};
	return {word(16), word(20)};
}

} // namespace

TEST(RenderToolExitsTest, EveryWayOutLeavesTheEvidenceAndNoDisplayBehind)
{
	const std::string photo = TestHost::TestFile("photos/astronaut.png");
	const fs::path root = fs::path(TestHost::Host::Get()->RuntimeDir()) / "exits";
	const std::string evidence = " --output out.png --log run.log --messages run.txt";
	struct Case {
		const char *way;
		std::string arguments;
		const char *display; // DISPLAY, or unset when empty
		int stopAfter;
		int exitCode;
		std::string says; // the tool's last line starts so
		bool picture;
	} const cases[] = {
		{"done", "--input " + photo + " --frames 30" + evidence, "", 0, 0, "wrote out.png (512x512, 30 frames)",
		 true},
		// A display that cannot be opened counts as none.
		{"dead-display", "--input " + photo + " --frames 30" + evidence, ":4999", 0, 0,
		 "wrote out.png (512x512, 30 frames)", true},
		// A folder opens as a file but is no picture: the host refuses it once it runs.
		{"failed", "--input " + root.string() + evidence, "", 0, 1, "morvane-render: " + root.string() + " is a folder",
		 false},
		// Long enough, on a loaded machine too, for the run to be waiting for its frames.
		{"gave-up", "--input " + photo + " --frames 100000 --timeout 20" + evidence, "", 0, 1,
		 "morvane-render: gave up after 20 s waiting for ", false},
		{"stopped", "--input " + photo + " --frames 100000" + evidence, "", 15, 128 + SIGTERM,
		 "morvane-render: stopped by SIGTERM while waiting for ", false},
	};
	const std::string frames = "the host's video thread to run 100000 frames (";
	const std::vector<std::string> stages = {"the host to start", "the host to open " + photo,
						 "the host to make the filter", "the first frame of " + photo,
						 frames};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.way);
		const fs::path scratch = root / c.way;
		const Outcome run = RunHeadless(scratch, c.arguments, c.stopAfter, c.display);
		EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
		const size_t last = run.output.rfind('\n', run.output.size() - 2);
		const std::string line = run.output.substr(last == std::string::npos ? 0 : last + 1);
		EXPECT_EQ(line.rfind(c.says, 0), 0u) << run.output;

		if (c.picture) {
			EXPECT_EQ(PngSize(scratch / "out.png"), std::make_pair(512u, 512u));
		} else {
			EXPECT_FALSE(fs::exists(scratch / "out.png"));
		}
		// The host's own log, as far as it got, and the filter's test messages.
		EXPECT_TRUE(AnyLineHas(ReadLines(scratch / "run.log"), "Loading module: obs-morvane-plugin.so"));
		EXPECT_TRUE(fs::exists(scratch / "run.txt"));
		const std::vector<std::string> messages = ReadLines(scratch / "run.txt");
		if (c.exitCode == 0) {
			EXPECT_TRUE(AnyLineHas(messages, "filter destroyed"));
		}

		// Given up or stopped, the line names what the run was waiting for; once frames
		// have run for a few seconds the filter has reported the face it found.
		const size_t waiting = line.find("waiting for ");
		if (waiting != std::string::npos) {
			const std::string stage = line.substr(waiting + 12);
			bool known = false;
			for (const auto &s : stages)
				known = known || stage.rfind(s, 0) == 0;
			EXPECT_TRUE(known) << stage;
			if (stage.rfind(frames, 0) == 0 && std::atoi(stage.c_str() + frames.size()) >= 90) {
				EXPECT_TRUE(AnyLineHas(messages, "faces detected")) << stage;
			}
		}

		// Its server is gone once it has returned (a moment's grace for a server killed by
		// the kernel when its owner died), and so are the cookie and the host's folder.
		std::vector<std::string> left = ServersNaming(scratch);
		for (int waited = 0; !left.empty() && waited < 20; waited++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			left = ServersNaming(scratch);
		}
		EXPECT_TRUE(left.empty()) << "X servers left running: " << left.size();
		for (const auto &entry : fs::directory_iterator(scratch / "tmp"))
			ADD_FAILURE() << "left in the temporary folder: " << entry.path().filename();
	}
}
