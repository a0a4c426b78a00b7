/*
 * Runs one thread that polls a wake pipe, the listening socket and the open connections, and cuts
 * the bytes that arrive into messages at each zero byte. The message list and the count of open
 * connections are shared with callers under one mutex, and a condition variable announces changes
 * to them; unfinished text belongs to the thread alone. Stop joins the thread before it closes the
 * listening socket and the pipe, since the thread polls both.
 */
#include "PipeServer.h"
#include "TimeScale.h"

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestHost {

PipeServer::~PipeServer()
{
	Stop();
}

bool PipeServer::Start(const std::string &path, std::string *error)
{
	Stop();
	sockaddr_un addr{};
	// The terminating zero must fit too: of the 108 bytes Linux gives sun_path, a path may use
	// 107.
	if (path.size() >= sizeof(addr.sun_path)) {
		*error = "socket path too long: " + path;
		return false;
	}
	addr.sun_family = AF_UNIX;
	std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	::unlink(path.c_str());

	int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
	    ::listen(fd, 16) != 0 || ::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
		*error = "cannot listen at " + path + ": " + std::strerror(errno);
		if (fd >= 0)
			::close(fd);
		return false;
	}
	m_path = path;
	m_listenFd = fd;
	m_thread = std::thread([this] { Serve(); });
	return true;
}

void PipeServer::Stop()
{
	if (m_listenFd < 0)
		return;
	// The byte makes the wake pipe readable, which ends a poll that has no time limit of its own.
	char byte = 0;
	[[maybe_unused]] ssize_t n = ::write(m_wakeFds[1], &byte, 1);
	m_thread.join();
	::close(m_listenFd);
	::close(m_wakeFds[0]);
	::close(m_wakeFds[1]);
	m_listenFd = -1;
	::unlink(m_path.c_str());
}

void PipeServer::Serve()
{
	std::map<int, std::string> pending; // connection -> bytes of an unfinished message
	for (;;) {
		std::vector<pollfd> fds = {{m_wakeFds[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
		for (auto &entry : pending)
			fds.push_back({entry.first, POLLIN, 0});
		if (::poll(fds.data(), fds.size(), -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		if (fds[0].revents)
			break;
		if (fds[1].revents & POLLIN) {
			// Taken and counted under the lock, so that WaitUntilIdle sees a connection
			// either still waiting at the listening socket or counted.
			std::lock_guard<std::mutex> lock(m_mutex);
			int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
			if (client >= 0) {
				// Adds an empty entry, so that the next round polls this connection; the current
				// list was built before it existed.
				pending[client];
				++m_open;
			}
		}
		for (size_t i = 2; i < fds.size(); i++) {
			if (!fds[i].revents)
				continue;
			char buffer[4096];
			ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
			// On end of stream or a read error, text still lacking its zero byte is dropped with
			// the entry.
			if (got <= 0) {
				::close(fds[i].fd);
				pending.erase(fds[i].fd);
				std::lock_guard<std::mutex> lock(m_mutex);
				--m_open;
				m_arrived.notify_all();
				continue;
			}
			std::string &partial = pending[fds[i].fd];
			std::lock_guard<std::mutex> lock(m_mutex);
			// Reads need not line up with messages: "ab", a zero byte and "c" store "ab" and keep
			// "c" for the next read.
			for (ssize_t k = 0; k < got; k++) {
				if (buffer[k] == '\0') {
					m_messages.push_back(partial);
					partial.clear();
				} else {
					partial.push_back(buffer[k]);
				}
			}
			m_arrived.notify_all();
		}
	}
	std::lock_guard<std::mutex> lock(m_mutex);
	for (auto &entry : pending)
		::close(entry.first);
	m_open = 0;
}

std::vector<std::string> PipeServer::Messages() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_messages;
}

void PipeServer::Clear()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_messages.clear();
}

bool PipeServer::WaitFor(const std::string &text, std::chrono::milliseconds timeout, bool prefix)
{
	std::unique_lock<std::mutex> lock(m_mutex);
	// The check runs before the first wait, so a message collected earlier and not cleared counts
	// at once.
	return m_arrived.wait_for(lock, Scaled(timeout), [&] {
		for (const auto &m : m_messages)
			if (prefix ? m.rfind(text, 0) == 0 : m == text)
				return true;
		return false;
	});
}

bool PipeServer::WaitUntilIdle(std::chrono::milliseconds timeout)
{
	const auto end = std::chrono::steady_clock::now() + Scaled(timeout);
	std::unique_lock<std::mutex> lock(m_mutex);
	for (;;) {
		pollfd waiting{m_listenFd, POLLIN, 0};
		// The zero timeout makes this a look rather than a wait: the lock is held here, and Serve
		// needs it to accept.
		if (m_open == 0 && (m_listenFd < 0 || ::poll(&waiting, 1, 0) == 0))
			return true;
		if (std::chrono::steady_clock::now() >= end)
			return false;
		// A connection waiting to be taken wakes nobody: look again soon.
		m_arrived.wait_for(lock, std::chrono::milliseconds(5));
	}
}

} // namespace TestHost
