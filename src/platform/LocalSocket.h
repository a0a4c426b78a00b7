#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace Platform {

// The folder for the user's per-session sockets: $XDG_RUNTIME_DIR when it is set, else the
// temporary folder.
std::string RuntimeFolder();

// Client end of a local stream socket (a Unix-domain socket). Nothing here ever blocks
// without a bound or raises SIGPIPE: the host process must survive any server.
class LocalSocket {
public:
	enum class ConnectResult {
		Connected,
		NoServer,   // nothing listens at the path (or it is not a socket)
		Busy,       // the server's queue of waiting connections is full
		WrongOwner, // the server runs as another user
		BadPath,    // the path does not fit a socket address
		Failed,     // no socket could be made
	};

	LocalSocket() = default;
	~LocalSocket();
	LocalSocket(const LocalSocket &) = delete;
	LocalSocket &operator=(const LocalSocket &) = delete;

	// Connects to the server listening at `path`, closing any earlier connection first. Only a
	// server running as this process's user is accepted.
	ConnectResult Connect(const std::string &path);
	bool IsOpen() const { return fd >= 0; }
	void Close();

	// Writes `size` bytes, waiting up to `timeout` in all for room in the socket's buffer.
	// Returns how many bytes went out: `size`, or fewer when the time ran out or the server
	// has gone away (a closed connection yields 0 and no signal).
	size_t Send(const void *data, size_t size, std::chrono::milliseconds timeout);

private:
	int fd = -1;
};

} // namespace Platform
