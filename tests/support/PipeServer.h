#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestHost {

// The receiving end of the filter's test messages: a Unix stream socket that accepts any
// number of connections and collects each zero-terminated message.
class PipeServer {
public:
	PipeServer() = default;
	~PipeServer();
	PipeServer(const PipeServer &) = delete;
	PipeServer &operator=(const PipeServer &) = delete;

	// Listens at `path` (an existing file there is replaced). False with `error` set on failure.
	bool Start(const std::string &path, std::string *error);
	void Stop();
	bool Running() const { return m_listenFd >= 0; }
	const std::string &Path() const { return m_path; }

	std::vector<std::string> Messages() const;
	void Clear();
	// Waits until a message equal to `text` (or starting with it, when `prefix`) arrives.
	bool WaitFor(const std::string &text, std::chrono::milliseconds timeout, bool prefix = false);
	// Waits until every client that connected has closed its connection and all it sent is
	// collected, with no connection waiting to be taken: a client that was going away (a filter
	// that sends its last message after its destruction is logged) has said all it will. False
	// on timeout.
	bool WaitUntilIdle(std::chrono::milliseconds timeout);

private:
	void Serve();

	std::string m_path;
	int m_listenFd = -1;
	int m_wakeFds[2] = {-1, -1};
	std::thread m_thread;
	mutable std::mutex m_mutex;
	std::condition_variable m_arrived;
	std::vector<std::string> m_messages;
	size_t m_open = 0; // connections taken and not yet closed by their client
};

} // namespace TestHost
