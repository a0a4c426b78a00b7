#include "platform/LocalSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

std::string RuntimeFolder()
{
	// A relative value is not a usable runtime folder (and would follow the working folder).
	const char *runtime = std::getenv("XDG_RUNTIME_DIR");
	if (runtime && runtime[0] == '/')
		return runtime;
	std::error_code error;
	std::filesystem::path temp = std::filesystem::temp_directory_path(error);
	if (error || temp.empty())
		return "/tmp";
	return temp.string();
}

LocalSocket::~LocalSocket()
{
	Close();
}

void LocalSocket::Close()
{
	if (fd < 0)
		return;
	::close(fd);
	fd = -1;
}

LocalSocket::ConnectResult LocalSocket::Connect(const std::string &path)
{
	Close();

	sockaddr_un address{};
	if (path.empty() || path.size() >= sizeof(address.sun_path) ||
	    path.find('\0') != std::string::npos)
		return ConnectResult::BadPath;
	address.sun_family = AF_UNIX;
	std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

	// Non-blocking from the start: a server that never accepts must not stall the connect,
	// and later sends wait only as long as their caller allows.
	int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (socketFd < 0)
		return ConnectResult::Failed;
	if (::connect(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
		// A Unix-domain connect completes at once or fails at once; EAGAIN means the
		// server's backlog is full.
		int reason = errno;
		::close(socketFd);
		return reason == EAGAIN ? ConnectResult::Busy : ConnectResult::NoServer;
	}

	// In a shared folder anyone may have bound the name first: talk only to our own user.
	ucred peer{};
	socklen_t peerSize = sizeof(peer);
	if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
	    peerSize != sizeof(peer) || peer.uid != ::geteuid()) {
		::close(socketFd);
		return ConnectResult::WrongOwner;
	}

	fd = socketFd;
	return ConnectResult::Connected;
}

size_t LocalSocket::Send(const void *data, size_t size, std::chrono::milliseconds timeout)
{
	if (fd < 0)
		return 0;
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	const char *bytes = static_cast<const char *>(data);
	size_t sent = 0;
	while (sent < size) {
		// MSG_NOSIGNAL: a server that has gone away gives EPIPE instead of killing the host.
		ssize_t written = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (written > 0) {
			sent += static_cast<size_t>(written);
			continue;
		}
		if (written < 0 && errno == EINTR)
			continue;
		if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
			break;

		auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
									 std::chrono::steady_clock::now());
		if (left.count() <= 0)
			break;
		pollfd wait{fd, POLLOUT, 0};
		int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
		if (ready < 0 && errno != EINTR)
			break;
		if (ready == 0)
			break;
		// Ready or interrupted: the next send tells which (an error on the socket ends it).
	}
	return sent;
}

} // namespace Platform
