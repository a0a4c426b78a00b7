#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <obs.h>

#include "LogCatcher.h"
#include "PipeServer.h"
#include "Png.h"

namespace Utils {
struct TestHooks;
}

namespace TestHost {

// The real libobs, started headless (EGL on the X server named by DISPLAY, the OpenGL back
// end), with the filter module loaded from the build tree. One per process.
class Host {
public:
	struct Options {
		uint32_t width = 1280;
		uint32_t height = 720;
		uint32_t fps = 30;
		// Switches the module's test mode on (its messages then reach Pipe()).
		bool testMode = false;
		bool loadModule = true;
		std::string modulePath;
		std::string dataDir;
		bool echoLog = false;
		// The host's output format. A raw video callback reads nothing but zeros from an
		// RGBA output (the canvas is BGRA and its stage into an RGBA copy fails); a YUV
		// output goes through the host's own conversion, as in the application.
		video_format outputFormat = VIDEO_FORMAT_RGBA;
	};

	// Starts the host; a second call returns the running host. Null with `error` set on failure.
	static Host *Start(const Options &options, std::string *error);
	static Host *Get();
	// Releases the output channel and shuts the host down; what the pipe and the log
	// collected up to the end can be taken with it.
	static void Shutdown(std::vector<std::string> *messages = nullptr,
			     std::vector<LogLine> *log = nullptr);

	obs_module_t *Module() const { return m_module; }
	// The loaded module's test hooks (null when it has none or none is loaded).
	Utils::TestHooks *Hooks() const;
	const Options &Settings() const { return m_options; }
	PipeServer &Pipe() { return m_pipe; }
	// The folder that the module's test pipe lives in (its XDG_RUNTIME_DIR).
	const std::string &RuntimeDir() const { return m_runtimeDir; }

	std::vector<LogLine> Log() const;
	void ClearLog();
	// Number of captured lines containing `text`.
	size_t LogCount(const std::string &text) const;
	// The texts of the captured lines at warning level or worse.
	std::vector<std::string> Complaints() const;

	// A picture (image_source) or a video (ffmpeg_source), chosen by the file's extension.
	// A new reference, or null with `error` set.
	obs_source_t *MakeSource(const std::string &file, std::string *error);
	// Attaches a new "morvane_filter" with the given settings (may be null) and returns it
	// (a new reference), or null when the host has no such filter type.
	obs_source_t *AttachFilter(obs_source_t *source, obs_data_t *settings);
	// Puts the source on output channel 0, so the host's video thread ticks and renders it.
	void Show(obs_source_t *source);
	// Waits until the video thread has run `frames` more ticks; false on timeout.
	bool RunFrames(int frames, std::chrono::milliseconds timeout = std::chrono::seconds(30));
	uint64_t FramesRun() const;
	// The source's picture with its filters: for the source on output channel 0, read back
	// from what the host's video thread drew; for any other, rendered here into a texture.
	Image Render(obs_source_t *source);

	static bool IsPicture(const std::string &file);

private:
	Host() = default;
	bool Init(const Options &options, std::string *error);
	bool LoadHostModule(const std::string &name, std::string *error);
	static void OnLog(int level, const char *format, va_list args, void *param);
	static void OnTick(void *param, float seconds);

	Options m_options;
	obs_module_t *m_module = nullptr;
	void *m_display = nullptr;
	PipeServer m_pipe;
	std::string m_runtimeDir;
	mutable std::mutex m_logMutex;
	std::vector<LogLine> m_log;
	mutable std::mutex m_tickMutex;
	std::condition_variable m_ticked;
	uint64_t m_ticks = 0;
};

// Full path of a file committed under tests/.
std::string TestFile(const std::string &relative);

} // namespace TestHost
