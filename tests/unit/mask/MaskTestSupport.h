#pragma once

// Helpers shared by the mask unit tests: a log catcher, mask files written on the fly and a
// resource that records what the document does with it.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <obs.h>

#include "mask/InstanceDataStore.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/IBase.h"

namespace MaskTest {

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
	size_t Count(const std::string &text) const
	{
		size_t n = 0;
		for (const LogLine &line : m_lines)
			n += line.text == text;
		return n;
	}
	size_t CountContaining(const std::string &text) const
	{
		size_t n = 0;
		for (const LogLine &line : m_lines)
			n += line.text.find(text) != std::string::npos;
		return n;
	}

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

// A mask file in the temporary folder, removed with the object.
class MaskFile {
public:
	explicit MaskFile(const std::string &json)
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "masktest-XXXXXX").string();
		int fd = mkstemp(pattern.data());
		if (fd < 0)
			std::abort();
		close(fd);
		m_path = pattern;
		std::ofstream(m_path, std::ios::binary) << json;
	}
	~MaskFile() { std::remove(m_path.c_str()); }
	MaskFile(const MaskFile &) = delete;
	MaskFile &operator=(const MaskFile &) = delete;

	const std::string &Path() const { return m_path; }

private:
	std::string m_path;
};

// One call the document made on a Recorder.
struct Call {
	std::string what; // "update" or "render"
	std::string resource;
	Mask::Part *part;
	uint64_t key; // the store's current key during the call
};

// A resource kind for tests: records each Update and Render with the part and the key.
class Recorder : public Mask::Resource::IBase {
public:
	Recorder(Mask::MaskData *mask, const std::string &name, std::vector<Call> *journal,
		 Mask::Resource::Type type = Mask::Resource::Type::Image, bool opaque = true, bool depthOnly = false)
		: IBase(mask, name), m_journal(journal), m_type(type), m_opaque(opaque), m_depthOnly(depthOnly)
	{
	}
	~Recorder() override = default;

	Mask::Resource::Type GetType() override { return m_type; }
	void Update(Mask::Part *part, float) override { Record("update", part); }
	void Render(Mask::Part *part) override { Record("render", part); }
	bool IsDepthOnly() override { return m_depthOnly; }
	bool IsOpaque() override { return m_opaque; }

private:
	void Record(const char *what, Mask::Part *part)
	{
		m_journal->push_back({what, name, part, part && part->mask ? part->mask->store.CurrentKey() : 0});
	}

	std::vector<Call> *m_journal;
	Mask::Resource::Type m_type;
	bool m_opaque;
	bool m_depthOnly;
};

// The filter's three built-in parts, as it adds them to every document.
struct BuiltInParts {
	std::shared_ptr<Mask::Part> root = std::make_shared<Mask::Part>();
	std::shared_ptr<Mask::Part> world = std::make_shared<Mask::Part>();
	std::shared_ptr<Mask::Part> nose = std::make_shared<Mask::Part>(root);

	explicit BuiltInParts(Mask::MaskData &mask)
	{
		root->useQuaternion = world->useQuaternion = nose->useQuaternion = true;
		mask.AddPart("root", root);
		mask.AddPart("world", world);
		mask.AddPart("nose", nose);
	}
};

} // namespace MaskTest
