// Running a child program: its input, capped output, exit, crash and timeout, and no
// descriptor of ours leaking into it.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ChildProcess.h"

namespace {

using Platform::ChildOutcome;
using Platform::RunChild;
using namespace std::chrono_literals;

ChildOutcome Shell(const std::string &script, const std::string &input = {}, size_t maxOutput = 1024,
		   std::chrono::milliseconds timeout = 10s)
{
	return RunChild("/bin/sh", {"-c", script}, input, timeout, maxOutput);
}

TEST(ChildProcess, GetsItsInputAndGivesItsOutputAndStatus)
{
	const std::string input = std::string("line\0with a NUL\n", 16) + std::string(200000, 'x');
	ChildOutcome copied = RunChild("/bin/cat", {}, input, 10s, input.size());
	EXPECT_EQ(copied.end, ChildOutcome::End::Exited);
	EXPECT_EQ(copied.code, 0);
	EXPECT_EQ(copied.output, input);

	// Output beyond the cap is dropped, and the child still runs to its end.
	ChildOutcome capped = Shell("head -c 100000 /dev/zero; echo done >&2; exit 4", {}, 10);
	EXPECT_EQ(capped.end, ChildOutcome::End::Exited);
	EXPECT_EQ(capped.code, 4);
	EXPECT_EQ(capped.output, std::string(10, '\0'));

	// The arguments arrive as they are, no shell between.
	ChildOutcome args = RunChild("/bin/echo", {"$HOME", "a b;c"}, {}, 10s, 100);
	EXPECT_EQ(args.output, "$HOME a b;c\n");
}

TEST(ChildProcess, CrashTimeoutAndMissingProgramAreTold)
{
	ChildOutcome crashed = Shell("kill -SEGV $$");
	EXPECT_EQ(crashed.end, ChildOutcome::End::Signalled);
	EXPECT_EQ(crashed.code, SIGSEGV);

	// Killed when the time is up, even while it holds its output open.
	ChildOutcome hung = Shell("echo started; exec sleep 600", {}, 100, 300ms);
	EXPECT_EQ(hung.end, ChildOutcome::End::TimedOut);
	ChildOutcome silent = Shell("exec sleep 600 >/dev/null", {}, 100, 300ms);
	EXPECT_EQ(silent.end, ChildOutcome::End::TimedOut);

	ChildOutcome missing = RunChild("/nonexistent/program", {}, {}, 10s, 100);
	EXPECT_EQ(missing.end, ChildOutcome::End::NotStarted);
	EXPECT_FALSE(missing.output.empty());
}

TEST(ChildProcess, AStopEndsAChildThatHangsAndReapsIt)
{
	// Whether it holds its output open or not, the child is killed once the flag is set, long
	// before its time is up, and nothing of it is left: the caller waits only a poll.
	for (const char *script : {"echo $$; exec sleep 600", "echo $$; exec sleep 600 >/dev/null"}) {
		SCOPED_TRACE(script);
		std::atomic<bool> stop{false};
		std::thread stopper([&] {
			std::this_thread::sleep_for(200ms);
			stop = true;
		});
		const auto start = std::chrono::steady_clock::now();
		ChildOutcome stopped = RunChild("/bin/sh", {"-c", script}, {}, 60s, 100, &stop);
		const auto took = std::chrono::steady_clock::now() - start;
		stopper.join();
		EXPECT_EQ(stopped.end, ChildOutcome::End::Stopped);
		EXPECT_LT(took, 5s);
		const long pid = std::stol("0" + stopped.output);
		ASSERT_GT(pid, 0) << stopped.output;
		errno = 0;
		EXPECT_EQ(kill(pid_t(pid), 0), -1) << "the child is still there";
		EXPECT_EQ(errno, ESRCH);
	}

	// Set before: nothing is started.
	std::atomic<bool> stop{true};
	ChildOutcome refused = RunChild("/bin/sh", {"-c", "exit 0"}, {}, 10s, 100, &stop);
	EXPECT_EQ(refused.end, ChildOutcome::End::Stopped);

	// An unset flag changes nothing: the child runs to its end.
	std::atomic<bool> go{false};
	ChildOutcome ran = RunChild("/bin/sh", {"-c", "sleep 0.1; exit 5"}, {}, 10s, 100, &go);
	EXPECT_EQ(ran.end, ChildOutcome::End::Exited);
	EXPECT_EQ(ran.code, 5);
}

TEST(ChildProcess, InheritsNoOtherDescriptor)
{
	// Not close-on-exec: only the spawn's own closing keeps it from the child.
	const int fd = fcntl(STDERR_FILENO, F_DUPFD, 300);
	ASSERT_GE(fd, 300);
	ChildOutcome listed = Shell("ls /proc/$$/fd");
	close(fd);
	EXPECT_EQ(listed.end, ChildOutcome::End::Exited);
	EXPECT_NE(listed.output.find("0\n"), std::string::npos);
	EXPECT_EQ(listed.output.find(std::to_string(fd)), std::string::npos) << listed.output;
}

} // namespace
