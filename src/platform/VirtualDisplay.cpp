#include "platform/VirtualDisplay.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/TempFiles.h"

namespace Platform {

namespace {

// The descriptor on which the server writes its display number once it accepts clients.
constexpr int DisplayFd = 9;

void SetError(std::string *error, const std::string &text)
{
	if (error)
		*error = text;
}

void PutU16(std::string &out, size_t value)
{
	out.push_back(static_cast<char>((value >> 8) & 0xff));
	out.push_back(static_cast<char>(value & 0xff));
}

void PutField(std::string &out, const std::string &field)
{
	PutU16(out, field.size());
	out += field;
}

// One authority entry that any display number and address matches (family "wild"), holding
// a random MIT-MAGIC-COOKIE-1: the server admits only clients that present it.
bool MakeAuthority(std::string *entry, std::string *error)
{
	unsigned char cookie[16];
	size_t got = 0;
	while (got < sizeof(cookie)) {
		const ssize_t n = getrandom(cookie + got, sizeof(cookie) - got, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			SetError(error, std::string("no random bytes for the display's cookie: ") + std::strerror(errno));
			return false;
		}
		got += static_cast<size_t>(n);
	}
	entry->clear();
	PutU16(*entry, 0xffff);
	PutField(*entry, "");
	PutField(*entry, "");
	PutField(*entry, "MIT-MAGIC-COOKIE-1");
	PutField(*entry, std::string(reinterpret_cast<const char *>(cookie), sizeof(cookie)));
	return true;
}

void SleepMs(long ms)
{
	timespec pause{0, ms * 1000000L};
	while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
	}
}

// Waits up to `ms` for the child to end; true once it has been reaped (or cannot be).
bool Reap(pid_t pid, long ms, int *status)
{
	for (long waited = 0;; waited += 10) {
		const pid_t r = waitpid(pid, status, WNOHANG);
		if (r == pid || (r < 0 && errno != EINTR))
			return true;
		if (waited >= ms)
			return false;
		SleepMs(10);
	}
}

// Runs in the forked child, so only async-signal-safe calls until exec.
[[noreturn]] void RunServer(pid_t parent, int writeFd, int devNull, char *const argv[])
{
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	struct sigaction fallback {};
	fallback.sa_handler = SIG_DFL;
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
		sigaction(sig, &fallback, nullptr);
	// Its own process group: a Ctrl-C at the terminal reaches the owner, which ends the server
	// itself once it has tidied up.
	setpgid(0, 0);
	prctl(PR_SET_PDEATHSIG, SIGTERM);
	if (getppid() != parent)
		_exit(1);

	if (writeFd < DisplayFd + 1) {
		writeFd = fcntl(writeFd, F_DUPFD_CLOEXEC, DisplayFd + 1);
		if (writeFd < 0)
			_exit(126);
	}
	dup2(devNull, 0);
	dup2(devNull, 1);
	dup2(devNull, 2);
	if (dup2(writeFd, DisplayFd) < 0)
		_exit(126);
	execvp(argv[0], argv);
	_exit(127);
}

} // namespace

VirtualDisplay::~VirtualDisplay()
{
	Stop();
}

bool VirtualDisplay::Start(std::string *error, std::chrono::milliseconds timeout)
{
	if (Running())
		return true;

	std::string authority;
	if (!MakeAuthority(&authority, error))
		return false;
	const std::string authPath = CreateTempFile(authority.data(), authority.size(), error);
	if (authPath.empty())
		return false;
	if (authPath.size() >= sizeof(m_authPath)) {
		RemoveFile(authPath);
		SetError(error, "the temporary folder's path is too long for the display's cookie file");
		return false;
	}
	std::memcpy(m_authPath, authPath.c_str(), authPath.size() + 1);

	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0) {
		SetError(error, std::string("cannot make a pipe: ") + std::strerror(errno));
		RemoveFile(authPath);
		m_authPath[0] = '\0';
		return false;
	}
	const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);

	// Everything the child needs is made before the fork: it may not allocate.
	std::string fdText = std::to_string(DisplayFd);
	std::string auth = authPath;
	const char *args[] = {"Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x1024x24",
			      "-nolisten", "tcp", "-auth", auth.c_str(), "-nocursor", nullptr};
	const pid_t parent = getpid();
	const pid_t pid = devNull >= 0 ? fork() : -1;
	if (pid == 0)
		RunServer(parent, fds[1], devNull, const_cast<char *const *>(args));
	const int forkErrno = errno;
	close(fds[1]);
	if (devNull >= 0)
		close(devNull);
	if (pid < 0) {
		close(fds[0]);
		RemoveFile(authPath);
		m_authPath[0] = '\0';
		SetError(error, std::string("cannot start Xvfb: ") + std::strerror(forkErrno));
		return false;
	}
	m_pid.store(pid);

	// The server writes its number and a newline once it accepts clients; an end of file
	// before that means it died.
	std::string number;
	bool ended = false, complete = false;
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!complete && !ended) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			break;
		pollfd waiting{fds[0], POLLIN, 0};
		const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0)
			break;
		char buffer[32];
		const ssize_t n = read(fds[0], buffer, sizeof(buffer));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			ended = true;
			break;
		}
		for (ssize_t i = 0; i < n && !complete; i++) {
			if (buffer[i] == '\n')
				complete = true;
			else if (buffer[i] >= '0' && buffer[i] <= '9' && number.size() < 9)
				number.push_back(buffer[i]);
		}
	}
	close(fds[0]);

	if (!complete || number.empty()) {
		int status = 0;
		const bool exited = ended && Reap(pid, 1000, &status);
		if (exited)
			m_pid.store(-1);
		Stop();
		if (exited && WIFEXITED(status) && WEXITSTATUS(status) == 127)
			SetError(error, "cannot run Xvfb (install the xvfb package)");
		else if (exited)
			SetError(error, "Xvfb ended before it took a display");
		else
			SetError(error, "Xvfb took no display within " +
						std::to_string(timeout.count() / 1000) + " s");
		return false;
	}

	m_name = ":" + number;
	setenv("DISPLAY", m_name.c_str(), 1);
	setenv("XAUTHORITY", m_authPath, 1);
	return true;
}

void VirtualDisplay::Stop() noexcept
{
	// The cookie goes first: the server read it when it started.
	if (m_authPath[0] != '\0') {
		unlink(m_authPath);
		m_authPath[0] = '\0';
	}
	const pid_t pid = m_pid.exchange(-1);
	if (pid > 0) {
		int status = 0;
		kill(pid, SIGTERM);
		if (!Reap(pid, 1000, &status)) {
			kill(pid, SIGKILL);
			Reap(pid, 5000, &status);
		}
	}
}

} // namespace Platform
