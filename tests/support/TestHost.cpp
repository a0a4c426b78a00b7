/*
 * Runs a real libobs inside the test process, so that tests can feed it sources and look at what
 * it draws. Start() creates the one Host and Init() brings up environment, log capture, display,
 * audio, video and modules in that order; Shutdown() takes them down again. In between, a test
 * makes a source, may attach the filter, hands the source to the host's video thread with Show()
 * and gets the picture from Render(). The tick count and the captured log are shared between
 * threads, each behind its own mutex, and RunFrames() sleeps on the tick count.
 */
#include "TestHost.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ReadBack.h"
#include "TimeScale.h"
#include "face/Config.h"

// Last: Xlib defines macros (Bool, Status) that clash with ordinary names.
#include <X11/Xlib.h>
#include <obs-nix-platform.h>
#include <util/platform.h>

namespace TestHost {

namespace {
Host *g_host = nullptr;
} // namespace

std::string TestFile(const std::string &relative)
{
	return std::string(MORVANE_SOURCE_DIR) + "/tests/" + relative;
}

Host *Host::Get()
{
	return g_host;
}

// Options passed while a host is already running are not looked at: those of the call that started
// it stay in force.
Host *Host::Start(const Options &options, std::string *error)
{
	if (g_host)
		return g_host;
	auto *host = new Host();
	if (!host->Init(options, error)) {
		delete host;
		return nullptr;
	}
	// Published only once Init() has succeeded, so Get() never hands out a half-started host.
	g_host = host;
	return g_host;
}

bool Host::Init(const Options &options, std::string *error)
{
	m_options = options;
	if (m_options.modulePath.empty())
		m_options.modulePath = MORVANE_BUILD_MODULE;
	if (m_options.dataDir.empty())
		m_options.dataDir = MORVANE_BUILD_DATA_DIR;

	// A private runtime folder keeps the test pipe of parallel hosts apart.
	std::string templ = (std::filesystem::temp_directory_path() / "morvane-host-XXXXXX").string();
	// mkdtemp replaces the XXXXXX in place, so afterwards templ holds the real folder name.
	if (!mkdtemp(templ.data())) {
		*error = "cannot create a runtime folder";
		return false;
	}
	m_runtimeDir = templ;
	setenv("XDG_RUNTIME_DIR", m_runtimeDir.c_str(), 1);
	if (!m_pipe.Start(m_runtimeDir + "/DravoTestPipe", error))
		return false;
	// Both environment variables are settled before the module is opened, so its code sees them
	// however early it reads them. The unset matters too: a value inherited from the shell would
	// otherwise switch test mode on against the options.
	if (m_options.testMode)
		setenv(Plugin::Config::TestModeVariable, "1", 1);
	else
		unsetenv(Plugin::Config::TestModeVariable);

	// Installed ahead of obs_startup, so that the lines of the startup itself are captured as
	// well.
	base_set_log_handler(OnLog, this);

	Display *display = XOpenDisplay(nullptr);
	if (!display) {
		*error = "no X display (run under xvfb-run)";
		return false;
	}
	m_display = display;
	// libobs picks its windowing back end during obs_startup, so platform and display have to be
	// set before it.
	obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
	obs_set_nix_platform_display(display);
	if (!obs_startup("en-US", nullptr, nullptr)) {
		*error = "obs_startup failed";
		return false;
	}

	obs_audio_info audio{};
	audio.samples_per_sec = 48000;
	audio.speakers = SPEAKERS_STEREO;
	if (!obs_reset_audio(&audio)) {
		*error = "obs_reset_audio failed";
		return false;
	}

	obs_video_info video{};
	video.graphics_module = "libobs-opengl";
	video.fps_num = m_options.fps;
	video.fps_den = 1;
	// Canvas and output have the same size, so no scaling comes between what is drawn and what an
	// output receives.
	video.base_width = video.output_width = m_options.width;
	video.base_height = video.output_height = m_options.height;
	video.output_format = m_options.outputFormat;
	video.adapter = 0;
	video.gpu_conversion = true;
	video.colorspace = VIDEO_CS_SRGB;
	video.range = VIDEO_RANGE_FULL;
	video.scale_type = OBS_SCALE_BICUBIC;
	int rc = obs_reset_video(&video);
	if (rc != OBS_VIDEO_SUCCESS) {
		*error = "obs_reset_video failed (" + std::to_string(rc) + ")";
		return false;
	}

	if (!LoadHostModule("image-source", error) || !LoadHostModule("obs-ffmpeg", error))
		return false;

	// Without this step m_module stays null, and Hooks() then returns null too.
	if (m_options.loadModule) {
		rc = obs_open_module(&m_module, m_options.modulePath.c_str(), m_options.dataDir.c_str());
		if (rc != MODULE_SUCCESS) {
			*error = "cannot open " + m_options.modulePath + " (" + std::to_string(rc) + ")";
			return false;
		}
		if (!obs_init_module(m_module)) {
			*error = "module " + m_options.modulePath + " failed to load";
			return false;
		}
	}
	obs_add_tick_callback(OnTick, this);
	return true;
}

bool Host::LoadHostModule(const std::string &name, std::string *error)
{
	std::string path = std::string(MORVANE_HOST_PLUGIN_DIR) + "/" + name + ".so";
	std::string data = "/usr/share/obs/obs-plugins/" + name;
	obs_module_t *module = nullptr;
	// The order of the two tests matters: module is only filled in by a successful open, and the
	// short circuit keeps obs_init_module from running on a null one.
	if (obs_open_module(&module, path.c_str(), data.c_str()) != MODULE_SUCCESS ||
	    !obs_init_module(module)) {
		*error = "cannot load the host's " + path + " (install obs-studio)";
		return false;
	}
	return true;
}

// The order is the point here. The tick callback goes first, as it uses the Host; the display is
// closed after obs_shutdown, since the EGL back end draws through it; the log handler stays until
// then, to catch what the shutdown logs. Messages and log are copied out before the Host that owns
// them is deleted.
void Host::Shutdown(std::vector<std::string> *messages, std::vector<LogLine> *log)
{
	if (!g_host)
		return;
	obs_remove_tick_callback(OnTick, g_host);
	obs_set_output_source(0, nullptr);
	obs_shutdown();
	if (g_host->m_display)
		XCloseDisplay(static_cast<Display *>(g_host->m_display));
	base_set_log_handler(nullptr, nullptr);
	g_host->m_pipe.Stop();
	if (messages)
		*messages = g_host->m_pipe.Messages();
	if (log)
		*log = g_host->Log();
	std::error_code ignored;
	std::filesystem::remove_all(g_host->m_runtimeDir, ignored);
	delete g_host;
	g_host = nullptr;
}

// May be called from whichever thread logs. The text is formatted into a local buffer before the
// lock is taken, and a line longer than 8191 characters is cut there.
void Host::OnLog(int level, const char *format, va_list args, void *param)
{
	auto *host = static_cast<Host *>(param);
	char buffer[8192];
	va_list copy;
	va_copy(copy, args);
	vsnprintf(buffer, sizeof(buffer), format, copy);
	va_end(copy);
	std::lock_guard<std::mutex> lock(host->m_logMutex);
	host->m_log.push_back({level, buffer});
	if (host->m_options.echoLog)
		std::fprintf(stderr, "%s\n", buffer);
}

// A copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<LogLine> Host::Log() const
{
	std::lock_guard<std::mutex> lock(m_logMutex);
	return m_log;
}

void Host::ClearLog()
{
	std::lock_guard<std::mutex> lock(m_logMutex);
	m_log.clear();
}

// Counts lines, not occurrences: a line holding the text twice counts once, and an empty text
// matches every line.
size_t Host::LogCount(const std::string &text) const
{
	std::lock_guard<std::mutex> lock(m_logMutex);
	return std::count_if(m_log.begin(), m_log.end(), [&](const LogLine &line) {
		return line.text.find(text) != std::string::npos;
	});
}

// In libobs a lower level is more severe (error 100, warning 200, info 300), hence the "less or
// equal" in the test.
std::vector<std::string> Host::Complaints() const
{
	std::lock_guard<std::mutex> lock(m_logMutex);
	std::vector<std::string> lines;
	for (const LogLine &line : m_log)
		if (line.level <= LOG_WARNING)
			lines.push_back(line.text);
	return lines;
}

// Runs on the host's video thread, once a frame; the notification wakes a RunFrames() waiting on
// another thread.
void Host::OnTick(void *param, float)
{
	auto *host = static_cast<Host *>(param);
	std::lock_guard<std::mutex> lock(host->m_tickMutex);
	host->m_ticks++;
	host->m_ticked.notify_all();
}

// Looked up by name in the loaded library, so a module that does not export the function gives
// null instead of a link error.
Utils::TestHooks *Host::Hooks() const
{
	void *lib = m_module ? obs_get_module_lib(m_module) : nullptr;
	using HooksFunction = Utils::TestHooks *(*)();
	auto hooks = lib ? reinterpret_cast<HooksFunction>(os_dlsym(lib, "morvane_test_hooks")) : nullptr;
	return hooks ? hooks() : nullptr;
}

uint64_t Host::FramesRun() const
{
	std::lock_guard<std::mutex> lock(m_tickMutex);
	return m_ticks;
}

// With 100 ticks run and 2 asked for, the target is 102. The wait gives up the mutex while it
// sleeps, which lets OnTick() count. Zero or a negative number is met at once and returns true.
bool Host::RunFrames(int frames, std::chrono::milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(m_tickMutex);
	uint64_t target = m_ticks + static_cast<uint64_t>(std::max(frames, 0));
	return m_ticked.wait_for(lock, Scaled(timeout), [&] { return m_ticks >= target; });
}

bool Host::IsPicture(const std::string &file)
{
	// Compared in lower case, so "photo.PNG" is a picture; a name without an extension is not, and
	// MakeSource() then treats it as a video.
	std::string ext = std::filesystem::path(file).extension().string();
	std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
	for (const char *known : {".png", ".jpg", ".jpeg", ".bmp", ".tga", ".gif", ".webp", ".psd"})
		if (ext == known)
			return true;
	return false;
}

obs_source_t *Host::MakeSource(const std::string &file, std::string *error)
{
	FILE *probe = std::fopen(file.c_str(), "rb");
	if (!probe) {
		*error = "cannot read " + file + ": " + std::strerror(errno);
		return nullptr;
	}
	std::fclose(probe);
	// Opening a folder for reading succeeds on Linux, so the probe above does not rule one out.
	if (std::filesystem::is_directory(file)) {
		*error = file + " is a folder";
		return nullptr;
	}

	obs_data_t *settings = obs_data_create();
	obs_source_t *source = nullptr;
	if (IsPicture(file)) {
		obs_data_set_string(settings, "file", file.c_str());
		source = obs_source_create("image_source", "input", settings, nullptr);
	} else {
		obs_data_set_string(settings, "local_file", file.c_str());
		obs_data_set_bool(settings, "is_local_file", true);
		obs_data_set_bool(settings, "looping", true);
		source = obs_source_create("ffmpeg_source", "input", settings, nullptr);
	}
	// The source keeps its own reference to the settings; this one is no longer needed, whether or
	// not the creation worked.
	obs_data_release(settings);
	if (!source)
		*error = "the host cannot make a source for " + file;
	return source;
}

// The source takes a reference of its own to the filter, so the one returned here is still the
// caller's to release.
obs_source_t *Host::AttachFilter(obs_source_t *source, obs_data_t *settings)
{
	obs_source_t *filter = obs_source_create("morvane_filter", "morvane", settings, nullptr);
	if (filter)
		obs_source_filter_add(source, filter);
	return filter;
}

void Host::Show(obs_source_t *source)
{
	obs_set_output_source(0, source);
}

Image Host::Render(obs_source_t *source)
{
	// A source can have no size yet, such as a video before its first frame; the result is then an
	// empty Image.
	uint32_t width = obs_source_get_width(source);
	uint32_t height = obs_source_get_height(source);
	if (!width || !height)
		return Image();

	obs_source_t *shown = obs_get_output_source(0);
	// obs_get_output_source returns a new reference. Only the address is compared below, so it can
	// be given back at once.
	obs_source_release(shown);
	// The canvas can only serve a source that fits on it: 1920x1080 on a 1280x720 canvas would
	// come out cropped and is drawn by the second path. Two ticks are waited for because libobs
	// ticks before it draws, so the second tick shows that the frame of the first is finished.
	if (shown == source && width <= m_options.width && height <= m_options.height) {
		// The picture the host's video thread drew: the filter is not rendered from this
		// thread, where it would race the video thread's tick.
		RunFrames(2);
		// Drawn into a picture of the source's size: the canvas may be of another format.
		return DrawOffscreen(width, height, GS_ZS_NONE, [&] {
			gs_texture_t *canvas = obs_get_main_texture();
			if (!canvas)
				return;
			const uint32_t cw = gs_texture_get_width(canvas);
			const uint32_t ch = gs_texture_get_height(canvas);
			// The projection spans the source's size while the sprite has the canvas's, so one
			// texel lands on one pixel. For a 640x360 source on a 1280x720 canvas, the top left
			// 640x360 are kept and the rest is clipped.
			gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
			gs_blend_state_push();
			gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
			gs_effect_t *effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
			gs_eparam_t *image = gs_effect_get_param_by_name(effect, "image");
			while (gs_effect_loop(effect, "Draw")) {
				gs_effect_set_texture(image, canvas);
				gs_draw_sprite(canvas, 0, cw, ch);
			}
			gs_blend_state_pop();
		});
	}
	return DrawOffscreen(width, height, GS_ZS_NONE, [&] {
		gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
		gs_blend_state_push();
		// One and zero replace the target's pixels outright, so the alpha that the source and its
		// filters produce is read back unblended.
		gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
		obs_source_video_render(source);
		gs_blend_state_pop();
	});
}

} // namespace TestHost
