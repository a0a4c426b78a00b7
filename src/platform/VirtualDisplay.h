#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <sys/types.h>

namespace Platform {

// A private virtual X server (Xvfb) for a program run where no desktop is: it takes a free
// display number, admits only clients that hold its own random cookie and listens on no
// network port. Start() points DISPLAY and XAUTHORITY at it; Stop() ends it and removes the
// cookie file. Should the owner die without stopping it, the server is sent SIGTERM by the
// kernel (it is its parent-death signal), so no server outlives its owner.
class VirtualDisplay {
public:
	VirtualDisplay() = default;
	~VirtualDisplay();
	VirtualDisplay(const VirtualDisplay &) = delete;
	VirtualDisplay &operator=(const VirtualDisplay &) = delete;

	// Starts the server (one screen of 1280x1024, 24 bits) and waits up to `timeout` until it
	// accepts clients. Call it from the main thread, before other threads exist: it sets
	// environment variables, and the parent-death signal follows the thread that started it.
	// False with `error` set on failure, leaving nothing behind.
	bool Start(std::string *error, std::chrono::milliseconds timeout = std::chrono::seconds(15));

	// Ends the server (SIGTERM, then SIGKILL after a second) and waits for it. Safe to call more
	// than once, from any thread, and from a signal handler: it uses only async-signal-safe
	// calls.
	void Stop() noexcept;

	bool Running() const { return m_pid.load() > 0; }
	// The display's name, ":N"; empty when not running.
	const std::string &Name() const { return m_name; }
	pid_t ServerPid() const { return m_pid.load(); }

private:
	std::atomic<pid_t> m_pid{-1};
	std::string m_name;
	// The cookie file's path, kept in a fixed buffer so Stop() allocates nothing.
	char m_authPath[4096] = {};
};

} // namespace Platform
