#include "platform/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait on the child looks at the caller's stop flag.
constexpr int kStopPollMs = 5;

bool Stopping(const std::atomic<bool> *stop)
{
	return stop && stop->load();
}

// Closes a descriptor on every path out.
class Fd {
public:
	explicit Fd(int fd = -1) : m_fd(fd) {}
	~Fd() { Reset(); }
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	int Get() const { return m_fd; }
	void Reset(int fd = -1)
	{
		if (m_fd >= 0)
			close(m_fd);
		m_fd = fd;
	}

private:
	int m_fd;
};

ChildOutcome NotStarted(const char *what, int error)
{
	ChildOutcome outcome;
	outcome.end = ChildOutcome::End::NotStarted;
	outcome.output = std::string(what) + ": " + std::strerror(error);
	return outcome;
}

// An anonymous file holding `input`, read from its start. A file rather than a pipe, so the
// child can take its input at its own pace and writing can never block on it.
int InputFile(const std::string &input)
{
	const int fd = memfd_create("morvane-child-input", MFD_CLOEXEC);
	if (fd < 0)
		return -1;
	size_t done = 0;
	while (done < input.size()) {
		const ssize_t n = write(fd, input.data() + done, input.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			const int error = n < 0 ? errno : EIO;
			close(fd);
			errno = error;
			return -1;
		}
		done += static_cast<size_t>(n);
	}
	if (lseek(fd, 0, SEEK_SET) != 0) {
		const int error = errno;
		close(fd);
		errno = error;
		return -1;
	}
	return fd;
}

int RemainingMs(Clock::time_point deadline)
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
	return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads the child's output until it closes it or the time is up or the caller stops; false on
// timeout or stop.
bool ReadOutput(int fd, Clock::time_point deadline, size_t maxOutput, std::string &output,
		const std::atomic<bool> *stop)
{
	char buffer[4096];
	for (;;) {
		if (Stopping(stop))
			return false;
		pollfd entry{fd, POLLIN, 0};
		const int left = RemainingMs(deadline);
		const int ready = poll(&entry, 1, stop ? std::min(left, kStopPollMs) : left);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready == 0) {
			if (stop && left > 0)
				continue;
			return false;
		}
		if (ready < 0)
			return true; // cannot watch it: fall back to waiting for the exit
		const ssize_t n = read(fd, buffer, sizeof(buffer));
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (n <= 0)
			return true;
		const size_t room = maxOutput - std::min(maxOutput, output.size());
		output.append(buffer, std::min(room, static_cast<size_t>(n)));
	}
}

// Reaps the child if it ends before the deadline or the caller stops; false when it is still
// running.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int &status, const std::atomic<bool> *stop)
{
	for (;;) {
		const pid_t done = waitpid(pid, &status, WNOHANG);
		if (done == pid)
			return true;
		if (done < 0 && errno != EINTR) {
			status = -1; // reaped elsewhere (the host ignores SIGCHLD): no verdict
			return true;
		}
		if (Clock::now() >= deadline || Stopping(stop))
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

// Spawn attributes: default signal dispositions and an empty signal mask in the child, so
// nothing the host set up (ignored or blocked signals) carries over.
class SpawnAttributes {
public:
	SpawnAttributes() { m_ok = posix_spawnattr_init(&m_attr) == 0; }
	~SpawnAttributes()
	{
		if (m_ok)
			posix_spawnattr_destroy(&m_attr);
	}
	bool Set()
	{
		if (!m_ok)
			return false;
		sigset_t none, all;
		sigemptyset(&none);
		sigfillset(&all);
		return posix_spawnattr_setsigmask(&m_attr, &none) == 0 &&
		       posix_spawnattr_setsigdefault(&m_attr, &all) == 0 &&
		       posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
	}
	posix_spawnattr_t *Get() { return &m_attr; }

private:
	posix_spawnattr_t m_attr;
	bool m_ok = false;
};

class FileActions {
public:
	FileActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
	~FileActions()
	{
		if (m_ok)
			posix_spawn_file_actions_destroy(&m_actions);
	}
	bool Set(int in, int out, int err)
	{
		return m_ok && posix_spawn_file_actions_adddup2(&m_actions, in, STDIN_FILENO) == 0 &&
		       posix_spawn_file_actions_adddup2(&m_actions, out, STDOUT_FILENO) == 0 &&
		       posix_spawn_file_actions_adddup2(&m_actions, err, STDERR_FILENO) == 0 &&
		       posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1) == 0;
	}
	posix_spawn_file_actions_t *Get() { return &m_actions; }

private:
	posix_spawn_file_actions_t m_actions;
	bool m_ok = false;
};

} // namespace

ChildOutcome RunChild(const std::string &program, const std::vector<std::string> &args, const std::string &input,
		      std::chrono::milliseconds timeout, size_t maxOutput, const std::atomic<bool> *stop)
{
	const Clock::time_point deadline = Clock::now() + timeout;
	if (Stopping(stop)) {
		ChildOutcome outcome;
		outcome.end = ChildOutcome::End::Stopped;
		return outcome;
	}

	Fd in(InputFile(input));
	if (in.Get() < 0)
		return NotStarted("cannot hold the input", errno);
	int pipeEnds[2];
	if (pipe2(pipeEnds, O_CLOEXEC) != 0)
		return NotStarted("cannot make a pipe", errno);
	Fd readEnd(pipeEnds[0]);
	Fd writeEnd(pipeEnds[1]);
	Fd nullOut(open("/dev/null", O_WRONLY | O_CLOEXEC));
	if (nullOut.Get() < 0)
		return NotStarted("cannot open /dev/null", errno);

	FileActions actions;
	SpawnAttributes attributes;
	if (!actions.Set(in.Get(), writeEnd.Get(), nullOut.Get()) || !attributes.Set())
		return NotStarted("cannot prepare the child", ENOMEM);

	std::vector<char *> argv;
	argv.push_back(const_cast<char *>(program.c_str()));
	for (const std::string &arg : args)
		argv.push_back(const_cast<char *>(arg.c_str()));
	argv.push_back(nullptr);

	pid_t pid = -1;
	const int spawned = posix_spawn(&pid, program.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
	if (spawned != 0)
		return NotStarted("cannot start it", spawned);
	// Only the child keeps the write end: its exit closes the pipe.
	writeEnd.Reset();
	in.Reset();

	ChildOutcome outcome;
	int status = 0;
	const bool closed = ReadOutput(readEnd.Get(), deadline, maxOutput, outcome.output, stop);
	if (!closed || !WaitUntil(pid, deadline, status, stop)) {
		kill(pid, SIGKILL);
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
		outcome.end = Stopping(stop) ? ChildOutcome::End::Stopped : ChildOutcome::End::TimedOut;
		return outcome;
	}
	if (status != -1 && WIFEXITED(status)) {
		outcome.end = ChildOutcome::End::Exited;
		outcome.code = WEXITSTATUS(status);
	} else if (status != -1 && WIFSIGNALED(status)) {
		outcome.end = ChildOutcome::End::Signalled;
		outcome.code = WTERMSIG(status);
	} else {
		outcome.end = ChildOutcome::End::NotStarted;
		outcome.output = "its end was not seen";
	}
	return outcome;
}

} // namespace Platform
