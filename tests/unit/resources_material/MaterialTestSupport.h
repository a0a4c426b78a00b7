#pragma once

// Helpers of the material and model tests that need no host: a log catcher, settings objects
// from JSON text and a resource of any kind that does nothing.

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <obs.h>

#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/IBase.h"

namespace MaterialTest {

struct LogLine {
	int level;
	std::string text;
};

// Catches the host's log lines while it lives.
class LogCapture {
public:
	LogCapture()
	{
		base_get_log_handler(&m_previous, &m_previousParam);
		base_set_log_handler(&LogCapture::Handler, this);
	}
	~LogCapture() { base_set_log_handler(m_previous, m_previousParam); }
	LogCapture(const LogCapture &) = delete;
	LogCapture &operator=(const LogCapture &) = delete;

	const std::vector<LogLine> &Lines() const { return m_lines; }
	void Clear() { m_lines.clear(); }

private:
	static void Handler(int level, const char *format, va_list args, void *param)
	{
		char buffer[4096];
		vsnprintf(buffer, sizeof(buffer), format, args);
		static_cast<LogCapture *>(param)->m_lines.push_back({level, buffer});
	}

	log_handler_t m_previous = nullptr;
	void *m_previousParam = nullptr;
	std::vector<LogLine> m_lines;
};

struct DataReleaser {
	void operator()(obs_data_t *data) const { obs_data_release(data); }
};
using DataPtr = std::unique_ptr<obs_data_t, DataReleaser>;

inline DataPtr Json(const std::string &text)
{
	return DataPtr(obs_data_create_from_json(text.c_str()));
}

// A resource of the given kind that does nothing.
class Stub : public Mask::Resource::IBase {
public:
	Stub(Mask::MaskData *mask, const std::string &name, Mask::Resource::Type type) : IBase(mask, name), m_type(type)
	{
	}
	Mask::Resource::Type GetType() override { return m_type; }
	void Update(Mask::Part *, float) override {}
	void Render(Mask::Part *) override {}

private:
	Mask::Resource::Type m_type;
};

} // namespace MaterialTest
