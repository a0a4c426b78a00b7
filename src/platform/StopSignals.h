#pragma once

namespace Platform {

// Turns the signals that ask a program to stop (SIGINT, SIGTERM, SIGHUP) into a call on a
// thread of its own. There the program may tidy up as it likes (take locks, write files),
// which a signal handler may not.
class StopSignals {
public:
	// Blocks the signals in the calling thread, and so in every thread it starts afterwards,
	// and starts the thread that waits for them: call it from main before any other thread
	// exists. `onSignal` gets the signal's number and its name ("SIGINT"); it runs once for
	// each signal that arrives. False when the thread cannot be started (the signals then
	// keep their default action).
	static bool Catch(void (*onSignal)(int signal, const char *name));

	// For a process that is ending on the calling thread: its libraries' threads may fault
	// while it takes away what they use (a display), and the process must still finish its
	// tidying up and end with its own exit code. From now on a thread that faults (SIGSEGV,
	// SIGBUS, SIGABRT) sleeps until the process ends; should the calling thread fault, the
	// process ends at once with `code`.
	static void EndOnFault(int code);
};

} // namespace Platform
