#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>

#include "TimeScale.h"

namespace TestHost {

struct ToolRun {
	int exitCode = -1;
	std::string output; // stdout and stderr together
};

// Runs a shell command line and collects what it writes (append " 2>&1" to have stderr too)
// and how it exited: -1 when it could not be started or did not exit by itself.
inline ToolRun RunCommand(const std::string &command)
{
	ToolRun result;
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return result;
	char buffer[4096];
	size_t got;
	while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		result.output.append(buffer, got);
	const int status = pclose(pipe);
	result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return result;
}

// Runs the build's morvane-render with the arguments, as a user runs it from a shell. Under a
// stretched time scale (TimeScale.h) a run that names no bound of its own gets a minute per
// unit of the scale instead of the tool's default.
inline ToolRun RunRenderTool(const std::string &arguments)
{
	std::string bound;
	if (TimeScale() > 1.0 && arguments.find("--timeout") == std::string::npos)
		bound = " --timeout " + std::to_string(static_cast<long long>(60.0 * TimeScale()));
	return RunCommand(std::string(MORVANE_RENDER_TOOL) + " " + arguments + bound + " 2>&1");
}

} // namespace TestHost
