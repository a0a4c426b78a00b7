#include "mask/resources/EffectCheck.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <obs-module.h>

#include "platform/BinaryPath.h"
#include "platform/ChildProcess.h"

namespace Mask::Resource::EffectCheck {

namespace {

constexpr const char *kProgramName = "morvane-effect-check";
// Starting a graphics context takes well under a second here; this leaves room for a loaded
// machine, and bounds how long a hostile text can keep the mask thread.
constexpr std::chrono::milliseconds kTimeout{10000};
constexpr size_t kMaxOutput = 4096;
constexpr size_t kMaxDetail = 200;
// The verdicts are keyed by the whole text (so no crafted hash collision can borrow another
// text's verdict); beyond this many bytes of text they are forgotten and start again.
constexpr size_t kCacheBytes = 64u << 20;

// The check's exit statuses.
constexpr int kCompiled = 0;
constexpr int kDidNotCompile = 1;
constexpr int kInputRefused = 2;
constexpr int kNoGraphics = 3;

struct State {
	std::mutex mutex;
	std::unordered_map<std::string, Result> verdicts;
	size_t bytes = 0;
	size_t runs = 0;
	std::string testProgram;
	std::chrono::milliseconds timeout = kTimeout;
};

State &Shared()
{
	static State state;
	return state;
}

std::string Folder(const std::string &path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The compiler's first line, printable characters only: it quotes text from a mask file.
std::string FirstLine(const std::string &output)
{
	std::string line;
	for (char c : output) {
		if (c == '\n' || line.size() >= kMaxDetail)
			break;
		line.push_back(c >= 0x20 && c < 0x7f ? c : '?');
	}
	return line.empty() ? "no message" : line;
}

std::string SignalName(int signal)
{
	const char *name = sigabbrev_np(signal);
	return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

Result Judge(const Platform::ChildOutcome &outcome)
{
	using End = Platform::ChildOutcome::End;
	switch (outcome.end) {
	case End::Exited:
		switch (outcome.code) {
		case kCompiled:
			return {Verdict::Compiles, {}};
		case kDidNotCompile:
			return {Verdict::Refused, FirstLine(outcome.output)};
		case kInputRefused:
			return {Verdict::Refused, "the check refused the text"};
		case kNoGraphics:
			return {Verdict::Unavailable, "it could not make a graphics context"};
		default:
			return {Verdict::Crashed, "exit status " + std::to_string(outcome.code)};
		}
	case End::Signalled:
		return {Verdict::Crashed, SignalName(outcome.code)};
	case End::TimedOut:
		return {Verdict::TimedOut, {}};
	case End::Stopped:
		return {Verdict::Stopped, {}};
	case End::NotStarted:
	default:
		return {Verdict::Unavailable, outcome.output};
	}
}

} // namespace

bool IsShipped(const std::string &maskFile)
{
	obs_module_t *module = obs_current_module();
	const char *data = module ? obs_get_module_data_path(module) : nullptr;
	if (maskFile.empty() || !data || !*data)
		return false;
	std::error_code error;
	const std::filesystem::path file = std::filesystem::canonical(maskFile, error);
	if (error)
		return false;
	const std::filesystem::path folder = std::filesystem::canonical(data, error);
	if (error)
		return false;
	// Inside the folder, component by component (so "data-other/x" is not "data/x").
	auto mismatch = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
	return mismatch.first == folder.end() && mismatch.second != file.end();
}

std::string ProgramPath()
{
	// The module's own path as the host knows it; else the binary holding this code (the
	// module itself, or a program the code is linked into).
	std::string binary;
	if (obs_module_t *module = obs_current_module())
		if (const char *path = obs_get_module_binary_path(module))
			binary = path;
	if (binary.empty())
		binary = Platform::ThisBinaryPath();
	const std::string folder = Folder(binary);
	return folder.empty() ? std::string() : folder + kProgramName;
}

Result Check(const std::string &source, const std::atomic<bool> *stop)
{
	State &state = Shared();
	std::string program;
	std::chrono::milliseconds timeout;
	{
		std::lock_guard<std::mutex> lock(state.mutex);
		auto found = state.verdicts.find(source);
		if (found != state.verdicts.end())
			return found->second;
		program = state.testProgram;
		timeout = state.timeout;
		++state.runs;
	}
	if (program.empty())
		program = ProgramPath();
	if (program.empty())
		return {Verdict::Unavailable, "the module's folder is not known"};

	// No lock while it runs: other texts are checked meanwhile. Two threads with the same
	// new text both run it and reach the same verdict.
	const Result result = Judge(Platform::RunChild(program, {}, source, timeout, kMaxOutput, stop));
	if (result.verdict == Verdict::Unavailable)
		return {Verdict::Unavailable, program + ": " + result.detail};
	if (result.verdict == Verdict::Stopped)
		return result; // says nothing about the text

	std::lock_guard<std::mutex> lock(state.mutex);
	if (state.bytes + source.size() > kCacheBytes) {
		state.verdicts.clear();
		state.bytes = 0;
	}
	if (state.verdicts.emplace(source, result).second)
		state.bytes += source.size();
	return result;
}

void SetProgramForTesting(const std::string &path, std::chrono::milliseconds timeout)
{
	State &state = Shared();
	std::lock_guard<std::mutex> lock(state.mutex);
	state.testProgram = path;
	state.timeout = path.empty() ? kTimeout : timeout;
}

size_t RunsForTesting()
{
	State &state = Shared();
	std::lock_guard<std::mutex> lock(state.mutex);
	return state.runs;
}

void ClearCacheForTesting()
{
	State &state = Shared();
	std::lock_guard<std::mutex> lock(state.mutex);
	state.verdicts.clear();
	state.bytes = 0;
}

} // namespace Mask::Resource::EffectCheck
