/*
 * Stop signals are blocked and then collected with sigwait on a detached thread, so the callback
 * runs as ordinary code. Faults take another path: a real signal handler, which works only from
 * two atomics set before it is installed.
 */
#include "platform/StopSignals.h"

#include <atomic>
#include <csignal>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace Platform {

namespace {

std::atomic<int> g_faultCode{1};
std::atomic<pid_t> g_endingThread{0};

// A faulting thread other than the ending one sleeps until the process ends.
void OnFault(int)
{
	if (gettid() == g_endingThread.load())
		_exit(g_faultCode.load());
	for (;;)
		pause();
}

sigset_t StopSet()
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	sigaddset(&set, SIGHUP);
	return set;
}

const char *SignalName(int signal)
{
	switch (signal) {
	case SIGINT:
		return "SIGINT";
	case SIGTERM:
		return "SIGTERM";
	case SIGHUP:
		return "SIGHUP";
	default:
		return "a signal";
	}
}

} // namespace

bool StopSignals::Catch(void (*onSignal)(int signal, const char *name))
{
	sigset_t set = StopSet(), previous;
	if (pthread_sigmask(SIG_BLOCK, &set, &previous) != 0)
		return false;
	try {
		// The new thread inherits the blocked mask, which sigwait relies on; the set is captured
		// by value because Catch returns while the thread runs on.
		std::thread([set, onSignal] {
			for (;;) {
				int signal = 0;
				if (sigwait(&set, &signal) == 0)
					onSignal(signal, SignalName(signal));
			}
		}).detach();
	} catch (const std::system_error &) {
		pthread_sigmask(SIG_SETMASK, &previous, nullptr);
		return false;
	}
	return true;
}

void StopSignals::EndOnFault(int code)
{
	// Stored before the handlers go in: with the initial id 0, even the ending thread would sleep.
	g_faultCode.store(code);
	g_endingThread.store(gettid());
	struct sigaction end {};
	end.sa_handler = OnFault;
	sigemptyset(&end.sa_mask);
	for (int signal : {SIGSEGV, SIGBUS, SIGABRT})
		sigaction(signal, &end, nullptr);
}

} // namespace Platform
