#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace Platform {

// How a child program ended.
struct ChildOutcome {
	enum class End {
		Exited,     // `code` is its exit status
		Signalled,  // `code` is the signal that ended it (a crash)
		TimedOut,   // killed when its time was up
		Stopped,    // killed because the caller's stop flag was set
		NotStarted, // `output` says why
	};
	End end = End::NotStarted;
	int code = 0;
	// The first bytes it wrote to its standard output (at most the cap asked for).
	std::string output;
};

// Runs `program` (an absolute path; no shell, no PATH search) with `args`, the bytes of
// `input` as its standard input and its standard error discarded. The child gets the
// caller's environment and no other open descriptor. Its standard output is read up to
// `maxOutput` bytes (the rest is drained and dropped). When `timeout` passes first it is
// killed and reaped. Blocks the calling thread until the child is gone. With `stop`, the child
// is also killed and reaped (or not started) once *stop is set: the caller waits for that a
// few milliseconds at most, not for the rest of the timeout.
ChildOutcome RunChild(const std::string &program, const std::vector<std::string> &args, const std::string &input,
		      std::chrono::milliseconds timeout, size_t maxOutput, const std::atomic<bool> *stop = nullptr);

} // namespace Platform
