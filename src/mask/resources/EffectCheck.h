#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace Mask::Resource::EffectCheck {

// Whether effect source may reach the host's compiler. The host's effect parser and shader
// translator read out of bounds on malformed text, so source from a mask file is compiled
// first by the check program ("morvane-effect-check", beside the module) in a process of
// its own; only source that compiled there is compiled here.
enum class Verdict {
	Compiles,
	Refused,     // did not compile; `detail` holds the compiler's first line
	Crashed,     // the check died of a signal; `detail` names it
	TimedOut,    // the check ran out of time and was killed
	Unavailable, // the check could not run; `detail` says why
	Stopped,     // the caller stopped waiting: the check was ended (or never started)
};

struct Result {
	Verdict verdict = Verdict::Unavailable;
	std::string detail;
};

// The verdict on `source`, from the process-wide cache or from a new run of the check.
// Thread-safe. Every verdict but Unavailable and Stopped is kept for the life of the process.
// Once *stop is set (when given) a run still going is killed and reaped at once, so a caller
// that is being torn down never waits out the check's time limit.
Result Check(const std::string &source, const std::atomic<bool> *stop = nullptr);

// Whether a mask file is one the module ships (it lies in the module's data folder): its
// effects are trusted as the module's own effect files are, without the check.
bool IsShipped(const std::string &maskFile);

// Full path of the check program: beside the module's binary.
std::string ProgramPath();

// Test hooks: run another program (empty: the real one) with another time limit, count the
// runs, forget the verdicts.
void SetProgramForTesting(const std::string &path, std::chrono::milliseconds timeout);
size_t RunsForTesting();
void ClearCacheForTesting();

} // namespace Mask::Resource::EffectCheck
