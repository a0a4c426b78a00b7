#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include <util/base.h>

namespace TestHost {

struct LogLine {
	int level;
	std::string text;
};

// Catches the log lines of code run without the host (base_set_log_handler) while it lives,
// and hands the handler it found back when it goes. Lines may arrive from any thread.
class LogCatcher {
public:
	LogCatcher();
	~LogCatcher();
	LogCatcher(const LogCatcher &) = delete;
	LogCatcher &operator=(const LogCatcher &) = delete;

	std::vector<LogLine> Lines() const;
	// The texts of the lines logged at `level`, in order.
	std::vector<std::string> Texts(int level) const;
	void Clear();
	// Number of lines equal to `text`.
	size_t Count(const std::string &text) const;
	// Number of lines containing `text`.
	size_t CountContaining(const std::string &text) const;

private:
	static void Handler(int level, const char *format, va_list args, void *param);

	log_handler_t m_previous = nullptr;
	void *m_previousParam = nullptr;
	mutable std::mutex m_mutex;
	std::vector<LogLine> m_lines;
};

} // namespace TestHost
