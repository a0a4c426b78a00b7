#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "LogCatcher.h"
#include "PipeServer.h"
#include "face/Config.h"
#include "plugin/TestServer.h"

using Plugin::Config;
using Plugin::TestServer;

namespace {

constexpr std::chrono::seconds kArrival{10}; // upper bound for a message to reach the server

sockaddr_un Address(const std::string &path)
{
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
	return address;
}

// A listening socket driven by the test itself: it accepts only when asked and reads only
// when asked, so it can play a busy, stuck or foreign server. Everything is non-blocking.
class RawListener {
public:
	// `listen` false leaves the socket bound but not listening, so the caller can listen
	// under other credentials.
	explicit RawListener(const std::string &path, int backlog = 16, bool listenNow = true)
		: path(path), backlog(backlog)
	{
		::unlink(path.c_str());
		fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		sockaddr_un address = Address(path);
		EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0)
			<< std::strerror(errno);
		if (listenNow)
			Listen();
	}
	~RawListener()
	{
		for (int client : accepted)
			::close(client);
		::close(fd);
		::unlink(path.c_str());
	}
	void Listen() { EXPECT_EQ(::listen(fd, backlog), 0) << std::strerror(errno); }

	// A waiting connection, or -1 when none waits.
	int AcceptNow()
	{
		int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (client >= 0)
			accepted.push_back(client);
		return client;
	}

	// Everything the client has written so far; `closed` tells whether it has hung up.
	static std::string Drain(int client, bool *closed = nullptr)
	{
		std::string bytes;
		char buffer[65536];
		for (;;) {
			ssize_t got = ::read(client, buffer, sizeof(buffer));
			if (got > 0) {
				bytes.append(buffer, static_cast<size_t>(got));
				continue;
			}
			if (closed)
				*closed = got == 0;
			return bytes;
		}
	}

private:
	std::string path;
	int backlog;
	int fd = -1;
	std::vector<int> accepted;
};

std::string Wire(const std::vector<std::string> &texts)
{
	std::string bytes;
	for (const auto &text : texts)
		bytes += text + '\0';
	return bytes;
}

class TestPipe : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// A private runtime folder: parallel test programs never share a pipe.
		std::string folder =
			(std::filesystem::temp_directory_path() / "morvane-testpipe-XXXXXX").string();
		ASSERT_NE(::mkdtemp(folder.data()), nullptr);
		runtimeFolder = folder;
		::setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
	}
	static void TearDownTestSuite()
	{
		std::error_code ignored;
		std::filesystem::remove_all(runtimeFolder, ignored);
	}
	void SetUp() override { SetTestMode(true); }
	void TearDown() override
	{
		TestServer::Instance().Shutdown();
		SetTestMode(false);
		::setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
	}

	static void SetTestMode(bool on) { Config::Instance().SetBool("inTestMode", on); }
	static std::string PipePath() { return runtimeFolder + "/" + TestServer::PipeName; }
	static TestServer &Pipe() { return TestServer::Instance(); }

	static void StartServer(TestHost::PipeServer &server)
	{
		std::string error;
		ASSERT_TRUE(server.Start(PipePath(), &error)) << error;
	}

	static inline std::string runtimeFolder;
};

TEST_F(TestPipe, OutsideTestModeNothingIsSentAndThePipeIsNeverOpened)
{
	SetTestMode(false);
	RawListener server(PipePath());
	EXPECT_EQ(Pipe().Send("3 faces detected"), 0u);
	EXPECT_EQ(Pipe().Send(""), 0u);
	Pipe().Connect();
	Pipe().Shutdown();
	// A Unix-domain connect lands in the backlog at once: none is there.
	EXPECT_EQ(server.AcceptNow(), -1);
}

TEST_F(TestPipe, EachMessageIsItsTextAndOneZeroByteOnOneConnection)
{
	const std::vector<std::string> texts = {"", "x", "face detected at 320,240",
						std::string(127, 'a'), "detected pixel 255,0,0,255"};
	RawListener server(PipePath());
	for (const auto &text : texts)
		EXPECT_EQ(Pipe().Send(text.c_str()), text.size() + 1) << text;
	int client = server.AcceptNow();
	ASSERT_GE(client, 0);
	EXPECT_EQ(RawListener::Drain(client), Wire(texts));
	EXPECT_EQ(server.AcceptNow(), -1) << "the pipe was opened more than once";
}

TEST_F(TestPipe, MessagesReachTheServerInOrder)
{
	TestHost::PipeServer server;
	StartServer(server);
	const std::vector<std::string> texts = {"2 faces detected", "face detected at 10,20",
						"face detected at 30,40", "stopping threads"};
	for (const auto &text : texts)
		EXPECT_EQ(Pipe().Send(text.c_str()), text.size() + 1);
	ASSERT_TRUE(server.WaitFor(texts.back(), kArrival));
	EXPECT_EQ(server.Messages(), texts);
}

TEST_F(TestPipe, ShutdownSaysGoodbyeClosesAndTheNextMessageReopens)
{
	RawListener server(PipePath());
	Pipe().Shutdown(); // closed: nothing to say, nothing opened
	EXPECT_EQ(server.AcceptNow(), -1);

	EXPECT_EQ(Pipe().Send("filter destroyed"), 17u);
	Pipe().Shutdown();
	EXPECT_EQ(Pipe().Send("1 faces detected"), 17u);

	bool closed = false;
	int first = server.AcceptNow();
	ASSERT_GE(first, 0);
	EXPECT_EQ(RawListener::Drain(first, &closed), Wire({"filter destroyed", TestServer::ShutdownMessage}));
	EXPECT_TRUE(closed) << "Shutdown left the connection open";
	int second = server.AcceptNow();
	ASSERT_GE(second, 0);
	EXPECT_EQ(RawListener::Drain(second, &closed), Wire({"1 faces detected"}));
	EXPECT_FALSE(closed);
}

TEST_F(TestPipe, AnOpenPipeStaysOpenWhenTestModeGoesOff)
{
	// The destruction messages of an instance still go out after the switch is turned off.
	RawListener server(PipePath());
	EXPECT_EQ(Pipe().Send("stopping threads"), 17u);
	SetTestMode(false);
	EXPECT_EQ(Pipe().Send("threads stopped"), 16u);
	Pipe().Shutdown();
	EXPECT_EQ(Pipe().Send("not sent"), 0u) << "closed and off: nothing may reopen it";

	int client = server.AcceptNow();
	ASSERT_GE(client, 0);
	EXPECT_EQ(RawListener::Drain(client),
		  Wire({"stopping threads", "threads stopped", TestServer::ShutdownMessage}));
	EXPECT_EQ(server.AcceptNow(), -1);
}

TEST_F(TestPipe, WithoutAServerSendsReturnZeroAndAServerStartedLaterIsFound)
{
	struct Case {
		const char *what;
		void (*prepare)(const std::string &path);
	};
	const Case cases[] = {
		{"nothing at the path", [](const std::string &path) { ::unlink(path.c_str()); }},
		{"a plain file at the path",
		 [](const std::string &path) {
			 ::unlink(path.c_str());
			 std::ofstream(path) << "not a socket";
		 }},
		{"a socket left behind by a server that ended",
		 [](const std::string &path) {
			 ::unlink(path.c_str());
			 int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
			 sockaddr_un address = Address(path);
			 ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
			 ::close(fd); // bound, never listened, closed: the name stays
		 }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		c.prepare(PipePath());
		EXPECT_EQ(Pipe().Send("lost"), 0u);
		EXPECT_EQ(Pipe().Send("lost too"), 0u);

		TestHost::PipeServer server;
		StartServer(server);
		EXPECT_EQ(Pipe().Send("found"), 6u);
		EXPECT_TRUE(server.WaitFor("found", kArrival));
		Pipe().Shutdown();
		EXPECT_TRUE(server.WaitFor(TestServer::ShutdownMessage, kArrival));
		EXPECT_EQ(server.Messages(), (std::vector<std::string>{"found", TestServer::ShutdownMessage}));
	}
}

TEST_F(TestPipe, AServerWithAFullBacklogDoesNotBlockTheConnect)
{
	// The server never accepts; once its queue is full a blocking connect would wait for ever.
	RawListener server(PipePath(), 0);
	std::vector<int> fillers;
	for (int i = 0; i < 64; i++) {
		int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		sockaddr_un address = Address(PipePath());
		int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
		fillers.push_back(fd);
		if (rc != 0) {
			ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
			break;
		}
	}
	ASSERT_LT(fillers.size(), 64u) << "the backlog never filled";

	EXPECT_EQ(Pipe().Send("busy"), 0u);
	EXPECT_EQ(Pipe().Send("still busy"), 0u);
	for (int fd : fillers)
		::close(fd);
}

TEST_F(TestPipe, AVanishedServerNeitherBlocksNorRaisesSigpipe)
{
	// With the default action, a SIGPIPE would end this program here.
	std::signal(SIGPIPE, SIG_DFL);
	TestHost::PipeServer server;
	StartServer(server);
	EXPECT_EQ(Pipe().Send("before"), 7u);
	ASSERT_TRUE(server.WaitFor("before", kArrival));
	server.Stop(); // closes its end of every connection

	for (int i = 0; i < 3; i++)
		EXPECT_EQ(Pipe().Send("after"), 0u);
	Pipe().Shutdown(); // its goodbye meets the dead connection too

	// A new server gets the messages once the old connection is shut.
	StartServer(server);
	EXPECT_EQ(Pipe().Send("again"), 6u);
	EXPECT_TRUE(server.WaitFor("again", kArrival));
	EXPECT_EQ(server.Messages(), (std::vector<std::string>{"before", "again"}));
}

TEST_F(TestPipe, AServerThatNeverReadsLosesWholeMessagesOnlyAndRecovers)
{
	RawListener server(PipePath());
	const std::string text = "face detected at 1234,5678 " + std::string(70, '.');
	ASSERT_EQ(Pipe().Send(text.c_str()), text.size() + 1);
	int client = server.AcceptNow();
	ASSERT_GE(client, 0);

	// Fill the socket's buffer; every send returns, and the first refusal is reached long
	// before this many messages (a few hundred kilobytes fit).
	size_t delivered = 1;
	bool refused = false;
	for (int i = 0; i < 200000 && !refused; i++) {
		uint32_t sent = Pipe().Send(text.c_str());
		if (sent == 0) {
			refused = true;
			continue;
		}
		EXPECT_EQ(sent, text.size() + 1);
		delivered++;
	}
	ASSERT_TRUE(refused) << "the buffer never filled";
	EXPECT_EQ(Pipe().Send(text.c_str()), 0u);

	bool closed = false;
	std::string bytes = RawListener::Drain(client, &closed);
	EXPECT_FALSE(closed) << "a message that did not fit at all must not cost the connection";
	EXPECT_EQ(bytes.size(), delivered * (text.size() + 1)) << "a fragment reached the server";
	EXPECT_EQ(bytes, Wire(std::vector<std::string>(delivered, text)));

	// Once the server reads again, the same connection carries the next message.
	EXPECT_EQ(Pipe().Send("recovered"), 10u);
	EXPECT_EQ(RawListener::Drain(client), Wire({"recovered"}));
	EXPECT_EQ(server.AcceptNow(), -1);
}

TEST_F(TestPipe, AMessageThatCannotGoOutWholeEndsItsConnection)
{
	// Larger than any socket buffer: only part of it fits while the server does not read.
	// The rest of the stream would be read as that message's continuation, so the connection
	// must end (the server drops the unterminated tail) and the next message start afresh.
	RawListener server(PipePath());
	ASSERT_EQ(Pipe().Send("first"), 6u);
	int client = server.AcceptNow();
	ASSERT_GE(client, 0);

	const std::string huge(16 << 20, 'h');
	EXPECT_EQ(Pipe().Send(huge.c_str()), 0u);

	bool closed = false;
	std::string bytes = RawListener::Drain(client, &closed);
	EXPECT_TRUE(closed);
	ASSERT_GE(bytes.size(), 6u);
	EXPECT_EQ(bytes.substr(0, 6), Wire({"first"}));
	EXPECT_EQ(bytes.find('\0', 6), std::string::npos) << "the fragment must stay unterminated";

	EXPECT_EQ(Pipe().Send("next"), 5u);
	int fresh = server.AcceptNow();
	ASSERT_GE(fresh, 0);
	EXPECT_EQ(RawListener::Drain(fresh), Wire({"next"}));
}

TEST_F(TestPipe, ConcurrentSendsArriveWholeAndInOrderPerThread)
{
	TestHost::PipeServer server;
	StartServer(server);
	constexpr int kThreads = 8;
	constexpr int kMessages = 250;
	auto textOf = [](int thread, int index) {
		return "thread " + std::to_string(thread) + " message " + std::to_string(index) + " " +
		       std::string(60 + thread, static_cast<char>('a' + thread));
	};

	std::atomic<int> shortSends{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < kMessages; i++) {
				std::string text = textOf(t, i);
				if (Pipe().Send(text.c_str()) != text.size() + 1)
					shortSends++;
			}
		});
	for (auto &thread : threads)
		thread.join();
	EXPECT_EQ(shortSends.load(), 0);
	for (int t = 0; t < kThreads; t++)
		ASSERT_TRUE(server.WaitFor(textOf(t, kMessages - 1), kArrival)) << "thread " << t;

	// One connection keeps each thread's messages in their order; any interleaving of two
	// writes would show as a message that matches no text.
	std::vector<int> next(kThreads, 0);
	const auto messages = server.Messages();
	ASSERT_EQ(messages.size(), size_t(kThreads * kMessages));
	for (const auto &message : messages) {
		int thread = -1;
		ASSERT_EQ(std::sscanf(message.c_str(), "thread %d", &thread), 1) << message;
		ASSERT_TRUE(thread >= 0 && thread < kThreads) << message;
		EXPECT_EQ(message, textOf(thread, next[thread]));
		next[thread]++;
	}
}

TEST_F(TestPipe, SendsRacingShutdownsAreNeverLostOrTorn)
{
	// One thread keeps closing the pipe, as an instance's destruction does, while others
	// send: every message must go out whole on some connection, none on a closed one.
	TestHost::PipeServer server;
	StartServer(server);
	constexpr int kThreads = 4;
	constexpr int kMessages = 300;
	auto textOf = [](int thread, int index) {
		return "sender " + std::to_string(thread) + " says " + std::to_string(index);
	};

	std::atomic<int> shortSends{0};
	std::atomic<bool> sending{true};
	std::atomic<bool> closing{false};
	// Spaced out, so the server's queue of new connections never fills.
	std::thread closer([&] {
		while (sending) {
			Pipe().Shutdown();
			closing = true;
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	});
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			while (!closing)
				std::this_thread::yield();
			for (int i = 0; i < kMessages; i++) {
				std::string text = textOf(t, i);
				if (Pipe().Send(text.c_str()) != text.size() + 1)
					shortSends++;
			}
		});
	for (auto &thread : threads)
		thread.join();
	sending = false;
	closer.join();
	EXPECT_EQ(shortSends.load(), 0);

	// Messages on different connections may be read in any order: compare as sets.
	std::vector<std::string> expected;
	for (int t = 0; t < kThreads; t++)
		for (int i = 0; i < kMessages; i++)
			expected.push_back(textOf(t, i));
	std::sort(expected.begin(), expected.end());
	std::vector<std::string> received;
	for (auto waited = std::chrono::milliseconds(0); waited < kArrival;
	     waited += std::chrono::milliseconds(10)) {
		received.clear();
		for (const auto &message : server.Messages())
			if (message != TestServer::ShutdownMessage)
				received.push_back(message);
		if (received.size() >= expected.size())
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	std::sort(received.begin(), received.end());
	EXPECT_EQ(received, expected);
}

TEST_F(TestPipe, AServerOfAnotherUserIsRefusedAndReportedOnce)
{
	if (::geteuid() != 0)
		GTEST_SKIP() << "needs root to listen as another user";
	// The listener's credentials are taken when it starts listening.
	RawListener server(PipePath(), 16, false);
	ASSERT_EQ(::seteuid(65534), 0) << std::strerror(errno);
	server.Listen();
	ASSERT_EQ(::seteuid(0), 0) << std::strerror(errno);

	TestHost::LogCatcher log;
	EXPECT_EQ(Pipe().Send("secret"), 0u);
	EXPECT_EQ(Pipe().Send("secret too"), 0u);
	EXPECT_EQ(log.CountContaining("is served by another user"), 1u);
	// Connected, checked and dropped without a byte.
	int client;
	while ((client = server.AcceptNow()) >= 0) {
		bool closed = false;
		EXPECT_EQ(RawListener::Drain(client, &closed), "");
		EXPECT_TRUE(closed);
	}
}

TEST_F(TestPipe, APathTooLongForASocketIsReportedOnceAndNothingIsSent)
{
	std::string folder = runtimeFolder + "/" + std::string(120, 'd');
	::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
	TestHost::LogCatcher log;
	EXPECT_EQ(Pipe().Send("lost"), 0u);
	EXPECT_EQ(Pipe().Send("lost too"), 0u);
	EXPECT_EQ(log.CountContaining("is too long for a socket"), 1u);
}

TEST_F(TestPipe, AtProcessExitAnOpenPipeSaysGoodbyeAndAClosedOneStaysSilent)
{
	// The process-wide object is destroyed with the program's static objects; a child
	// process shows what it does then. "fast" forks without re-running the program, so the
	// child keeps this test's runtime folder.
	GTEST_FLAG_SET(death_test_style, "fast");
	RawListener server(PipePath());

	EXPECT_EXIT(
		{
			Pipe().Send("threads stopped");
			std::exit(0);
		},
		::testing::ExitedWithCode(0), "");
	int client = server.AcceptNow();
	ASSERT_GE(client, 0);
	bool closed = false;
	EXPECT_EQ(RawListener::Drain(client, &closed),
		  Wire({"threads stopped", TestServer::ShutdownMessage}));
	EXPECT_TRUE(closed);

	EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
	EXPECT_EQ(server.AcceptNow(), -1);
}

} // namespace
