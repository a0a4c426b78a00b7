#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace TestHost {

struct ToolRun {
	int exitCode = -1;
	std::string output; // stdout and stderr together
};

// Runs the build's morvane-render with the arguments, as a user runs it from a shell.
inline ToolRun RunRenderTool(const std::string &arguments)
{
	ToolRun result;
	const std::string command = std::string(MORVANE_RENDER_TOOL) + " " + arguments + " 2>&1";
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

} // namespace TestHost
