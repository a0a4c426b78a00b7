#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/LocalSocket.h"

namespace Plugin {

// Client of the message pipe that an outside test program serves: while "inTestMode" is on,
// the filter reports what it does as short texts, each sent as its bytes and one zero byte.
// One object for the whole process, shared by every filter instance.
class TestServer {
public:
	// The socket's name in the user's runtime folder.
	static constexpr const char *PipeName = "DravoTestPipe";
	static constexpr const char *ShutdownMessage = "Shutting down test server";
	// How long a message may wait for room while the server is slow to read. A message that
	// cannot go out whole in that time is dropped, and later ones do not wait again until
	// one goes through, so a stuck server stalls the caller once, not at every message.
	static constexpr std::chrono::milliseconds SendTimeout{500};

	static TestServer &Instance();

	// Opens the pipe when "inTestMode" is on and it is not open yet.
	void Connect();
	// Sends `text` with its terminating zero byte, opening the pipe first when needed.
	// Returns the number of bytes written: the text's length + 1, or 0 when nothing went out.
	uint32_t Send(const char *text);
	// When the pipe is open: sends ShutdownMessage and closes it. The next message opens it
	// again.
	void Shutdown();

	~TestServer();
	TestServer(const TestServer &) = delete;
	TestServer &operator=(const TestServer &) = delete;

private:
	TestServer();

	// The public calls take pipeMutex once; these run with it held.
	void ConnectLocked();
	uint32_t SendLocked(const char *text);
	void ShutdownLocked();

	Platform::LocalSocket pipe;
	std::mutex pipeMutex;
	bool stalled = false; // the last message found no room in time
	std::string lastUnusablePath; // the last path warned about, so each is reported once
};

} // namespace Plugin
