#include "plugin/TestServer.h"

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include <util/base.h>

#include "face/Config.h"

namespace Plugin {

TestServer &TestServer::Instance()
{
	static TestServer instance;
	return instance;
}

TestServer::TestServer()
{
	// Touching the registry here makes it finish construction first, so it is destroyed
	// after this object: the shutdown at unload may still run while the registry exists.
	Config::Instance();
}

TestServer::~TestServer()
{
	std::lock_guard<std::mutex> lock(pipeMutex);
	ShutdownLocked();
}

void TestServer::Connect()
{
	std::lock_guard<std::mutex> lock(pipeMutex);
	ConnectLocked();
}

uint32_t TestServer::Send(const char *text)
{
	std::lock_guard<std::mutex> lock(pipeMutex);
	ConnectLocked();
	return SendLocked(text);
}

void TestServer::Shutdown()
{
	std::lock_guard<std::mutex> lock(pipeMutex);
	ShutdownLocked();
}

void TestServer::ConnectLocked()
{
	// Once open, the pipe stays open until Shutdown, also when test mode goes off.
	if (pipe.IsOpen() || !Config::Instance().GetBool("inTestMode"))
		return;

	// The folder is looked up at every attempt, so a server started later, or in a folder
	// chosen after load, is still found.
	std::string path = (std::filesystem::path(Platform::RuntimeFolder()) / PipeName).string();
	using Result = Platform::LocalSocket::ConnectResult;
	Result result = pipe.Connect(path);
	stalled = false;
	// No server, or a busy one, is ordinary: the next message tries again. A path that can
	// never work is worth one line, not one per message.
	if ((result == Result::BadPath || result == Result::WrongOwner) && path != lastUnusablePath) {
		lastUnusablePath = path;
		blog(LOG_WARNING, "[Morvane] Test pipe %s %s; test messages are not sent", path.c_str(),
		     result == Result::BadPath ? "is too long for a socket"
					       : "is served by another user");
	}
}

uint32_t TestServer::SendLocked(const char *text)
{
	if (!pipe.IsOpen() || !text)
		return 0;
	size_t size = std::strlen(text) + 1; // the zero byte that ends the message
	if (size > std::numeric_limits<uint32_t>::max())
		return 0;
	size_t sent = pipe.Send(text, size, stalled ? std::chrono::milliseconds(0) : SendTimeout);
	stalled = sent != size;
	if (sent == size)
		return static_cast<uint32_t>(size);
	// Part of the message is in the stream: anything sent after it would be read as its
	// continuation. Closing ends the fragment (the server drops an unterminated message at
	// the end of a connection); the next message opens a fresh connection.
	if (sent > 0)
		pipe.Close();
	// Nothing went out (buffer still full, or the server has gone away): the message is lost
	// and the connection kept as it is.
	return 0;
}

void TestServer::ShutdownLocked()
{
	if (!pipe.IsOpen())
		return;
	SendLocked(ShutdownMessage);
	pipe.Close();
}

} // namespace Plugin

namespace {
// Built while the library loads, after the registry (which the constructor touches), and
// so destroyed before it.
[[maybe_unused]] Plugin::TestServer &g_testServerAtLoad = Plugin::TestServer::Instance();
} // namespace
