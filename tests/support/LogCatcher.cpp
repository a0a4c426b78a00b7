/*
 * Keeps the log lines written during the catcher's life in a list guarded by a mutex. The
 * constructor installs a static handler that appends each formatted line, and the query methods
 * lock the same mutex and answer with copies or counts.
 */
#include "LogCatcher.h"

#include <cstdio>

namespace TestHost {

LogCatcher::LogCatcher()
{
	// The old handler is read before it is replaced. Each catcher puts back what it found, so
	// overlapping ones must go in reverse order of creation.
	base_get_log_handler(&m_previous, &m_previousParam);
	base_set_log_handler(&LogCatcher::Handler, this);
}

LogCatcher::~LogCatcher()
{
	base_set_log_handler(m_previous, m_previousParam);
}

std::vector<LogLine> LogCatcher::Lines() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_lines;
}

std::vector<std::string> LogCatcher::Texts(int level) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	std::vector<std::string> texts;
	for (const LogLine &line : m_lines)
		if (line.level == level)
			texts.push_back(line.text);
	return texts;
}

void LogCatcher::Clear()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_lines.clear();
}

size_t LogCatcher::Count(const std::string &text) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	size_t n = 0;
	for (const LogLine &line : m_lines)
		n += line.text == text;
	return n;
}

size_t LogCatcher::CountContaining(const std::string &text) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	size_t n = 0;
	for (const LogLine &line : m_lines)
		n += line.text.find(text) != std::string::npos;
	return n;
}

void LogCatcher::Handler(int level, const char *format, va_list args, void *param)
{
	// Text beyond 4095 characters is cut off. Formatting comes before the lock, which is then held
	// only for the append.
	char buffer[4096];
	vsnprintf(buffer, sizeof(buffer), format, args);
	auto *self = static_cast<LogCatcher *>(param);
	std::lock_guard<std::mutex> lock(self->m_mutex);
	self->m_lines.push_back({level, buffer});
}

} // namespace TestHost
