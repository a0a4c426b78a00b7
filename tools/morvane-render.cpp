// Renders a picture or a video through the filter in a headless host and writes the last
// filtered frame as a PNG.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestHost.h"
#include "platform/StopSignals.h"
#include "platform/VirtualDisplay.h"

#include <X11/Xlib.h>
// Xlib's macros clash with the setting kinds' names; nothing here uses them.
#undef Bool
#undef Status

namespace {

const char *const Usage =
	"usage: morvane-render --input FILE [--output OUT.png] [--frames N] [--fps F]\n"
	"                      [--set KEY=VALUE]... [--messages FILE] [--log FILE] [--timeout S]\n"
	"\n"
	"Renders FILE (a picture or a video) through the face-mask filter in a headless host\n"
	"and writes the last filtered frame. Where no X display can be opened (DISPLAY unset,\n"
	"as on a server) it runs a private virtual one (Xvfb) for itself and ends it on exit.\n"
	"\n"
	"  --input FILE     picture (.png, .jpg, ...) or video file to render\n"
	"  --output FILE    PNG to write (default: morvane-render.png)\n"
	"  --frames N       frames to run before the picture is taken (default 90)\n"
	"  --fps F          host frame rate (default 30)\n"
	"  --set KEY=VALUE  a filter setting, typed by its kind:\n"
	"                     Mask, perfSetting (integers); deactivated, drawmask, drawfaces,\n"
	"                     drawFDCropRect, drawTRCropRect, demoMode (true/false);\n"
	"                     demoInterval, demoDelay (seconds); demoFolder (a folder)\n"
	"  --messages FILE  switch the filter's test mode on and write every test message it\n"
	"                   sends, one a line\n"
	"  --log FILE       write the host's log\n"
	"  --timeout S      give up after S seconds (default: 20 s plus twice the frames' time)\n"
	"\n"
	"The whole run is bounded: it gives up with an error, naming what it was waiting for.\n"
	"The messages and the log are written on every way out, a failure or a stop signal too.\n";

enum class Kind { Int, Bool, Double, String };

const std::map<std::string, Kind> &SettingKinds()
{
	static const std::map<std::string, Kind> kinds = {
		{"Mask", Kind::Int},           {"perfSetting", Kind::Int},
		{"deactivated", Kind::Bool},   {"drawmask", Kind::Bool},
		{"drawfaces", Kind::Bool},     {"drawFDCropRect", Kind::Bool},
		{"drawTRCropRect", Kind::Bool}, {"demoMode", Kind::Bool},
		{"demoInterval", Kind::Double}, {"demoDelay", Kind::Double},
		{"demoFolder", Kind::String},
	};
	return kinds;
}

// Everything the ways out of the run need: whichever comes first (the end of main, an
// error, the watchdog, a stop signal or a lost display) writes the evidence and ends it.
struct Run {
	std::string messagesPath, logPath;
	Platform::VirtualDisplay display;
	std::mutex mutex; // guards everything below
	bool begun = false;           // past the argument checks: the evidence files are written
	TestHost::Host *host = nullptr; // while the host may be asked for its messages and log
	std::string hostFolder;         // the host's runtime folder, removed on the way out
	std::vector<std::string> messages;
	std::vector<TestHost::LogLine> log;
	std::string waitingFor = "the run to begin";
	uint64_t framesWanted = 0, framesBefore = 0; // while waiting for frames
};

Run g_run;
std::atomic<bool> g_ending{false};

// What the run waits for now; the give-up line names it.
void WaitingFor(const std::string &what, uint64_t frames = 0)
{
	std::lock_guard<std::mutex> lock(g_run.mutex);
	g_run.waitingFor = what;
	g_run.framesWanted = frames;
	g_run.framesBefore = g_run.host && frames ? g_run.host->FramesRun() : 0;
}

std::string WaitedFor()
{
	std::lock_guard<std::mutex> lock(g_run.mutex);
	std::string text = g_run.waitingFor;
	if (g_run.host && g_run.framesWanted)
		text += " (" + std::to_string(g_run.host->FramesRun() - g_run.framesBefore) + " ran)";
	return text;
}

std::string WriteLines(const std::string &path, const std::vector<std::string> &lines)
{
	std::ofstream out(path);
	for (const auto &line : lines)
		out << line << '\n';
	out.flush();
	return out ? std::string() : "cannot write " + path;
}

// Writes the messages and the log collected so far; the errors it met, one a line.
std::string WriteEvidence()
{
	std::vector<std::string> messages, lines;
	{
		std::lock_guard<std::mutex> lock(g_run.mutex);
		if (!g_run.begun)
			return {};
		if (g_run.host) {
			g_run.messages = g_run.host->Pipe().Messages();
			g_run.log = g_run.host->Log();
		}
		messages = g_run.messages;
		for (const auto &line : g_run.log)
			lines.push_back(line.text);
	}
	std::string errors;
	if (!g_run.messagesPath.empty())
		errors += WriteLines(g_run.messagesPath, messages);
	if (!g_run.logPath.empty()) {
		const std::string error = WriteLines(g_run.logPath, lines);
		errors += (errors.empty() || error.empty() ? "" : "\n") + error;
	}
	return errors;
}

// Ends the process with `code` after writing the evidence and `message` (when not empty)
// and stopping the private display. The first caller does it; a later one waits for it.
[[noreturn]] void End(int code, const std::string &message)
{
	if (g_ending.exchange(true)) {
		std::this_thread::sleep_for(std::chrono::seconds(10));
		g_run.display.Stop();
		_exit(code);
	}
	const std::string errors = WriteEvidence();
	{
		std::lock_guard<std::mutex> lock(g_run.mutex);
		std::error_code ignored;
		if (!g_run.hostFolder.empty())
			std::filesystem::remove_all(g_run.hostFolder, ignored);
	}
	if (!message.empty())
		std::fprintf(stderr, "morvane-render: %s\n", message.c_str());
	if (!errors.empty())
		std::fprintf(stderr, "morvane-render: %s\n", errors.c_str());
	std::fflush(stderr);
	std::fflush(stdout);
	code = code != 0 || errors.empty() ? code : 1;
	if (g_run.display.Running()) {
		// The host's threads still use the display: one may fault once it is gone.
		Platform::StopSignals::EndOnFault(code);
		g_run.display.Stop();
	}
	_exit(code);
}

[[noreturn]] void Fail(const std::string &message)
{
	End(1, message);
}

void OnStopSignal(int signal, const char *name)
{
	End(128 + signal, std::string("stopped by ") + name + " while waiting for " + WaitedFor());
}

// Xlib's default ends the process from whichever thread noticed, racing the tidy end.
int OnDisplayLost(Display *)
{
	End(1, "lost the X display while waiting for " + WaitedFor());
}

// The connection stays open for the run: were it the X server's only client (xvfb-run starts
// it so), closing it would reset the server, and the host's own connection right after could
// be refused.
bool DisplayOpens()
{
	static Display *kept = nullptr;
	const char *name = std::getenv("DISPLAY");
	if (!name || !*name)
		return false;
	if (!kept)
		kept = XOpenDisplay(nullptr);
	return kept != nullptr;
}

bool ParseNumber(const std::string &text, double *out)
{
	char *end = nullptr;
	*out = std::strtod(text.c_str(), &end);
	return !text.empty() && end && *end == '\0';
}

void ApplySetting(obs_data_t *settings, const std::string &assignment)
{
	size_t eq = assignment.find('=');
	if (eq == std::string::npos || eq == 0)
		Fail("--set wants KEY=VALUE, got '" + assignment + "'");
	std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
	auto kind = SettingKinds().find(key);
	if (kind == SettingKinds().end())
		Fail("unknown setting '" + key + "'");
	double number = 0;
	switch (kind->second) {
	case Kind::Int:
		if (!ParseNumber(value, &number) || number != static_cast<long long>(number))
			Fail("setting '" + key + "' wants an integer, got '" + value + "'");
		obs_data_set_int(settings, key.c_str(), static_cast<long long>(number));
		break;
	case Kind::Bool:
		if (value != "true" && value != "false" && value != "1" && value != "0")
			Fail("setting '" + key + "' wants true or false, got '" + value + "'");
		obs_data_set_bool(settings, key.c_str(), value == "true" || value == "1");
		break;
	case Kind::Double:
		if (!ParseNumber(value, &number))
			Fail("setting '" + key + "' wants a number, got '" + value + "'");
		obs_data_set_double(settings, key.c_str(), number);
		break;
	case Kind::String:
		obs_data_set_string(settings, key.c_str(), value.c_str());
		break;
	}
}

struct Arguments {
	std::string input, output = "morvane-render.png", messages, log;
	int frames = 90;
	int fps = 30;
	int timeout = 0; // seconds; 0: from the frames
	std::vector<std::string> sets;
};

Arguments Parse(int argc, char **argv)
{
	Arguments args;
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		if (arg == "--help" || arg == "-h") {
			std::fputs(Usage, stdout);
			std::exit(0);
		}
		if (i + 1 >= argc)
			Fail("missing value after " + arg + " (see --help)");
		std::string value = argv[++i];
		double number = 0;
		if (arg == "--input")
			args.input = value;
		else if (arg == "--output")
			args.output = value;
		else if (arg == "--messages")
			args.messages = value;
		else if (arg == "--log")
			args.log = value;
		else if (arg == "--set")
			args.sets.push_back(value);
		else if (arg == "--frames" || arg == "--fps" || arg == "--timeout") {
			if (!ParseNumber(value, &number) || number < 1 || number > 100000 ||
			    number != static_cast<int>(number))
				Fail(arg + " wants a positive whole number, got '" + value + "'");
			(arg == "--frames" ? args.frames : arg == "--fps" ? args.fps : args.timeout) =
				static_cast<int>(number);
		} else
			Fail("unknown option " + arg + " (see --help)");
	}
	if (args.input.empty())
		Fail("--input FILE is required (see --help)");
	return args;
}

} // namespace

int main(int argc, char **argv)
{
	Arguments args = Parse(argc, argv);

	// Settings are checked before the host starts, so a typo fails at once.
	obs_data_t *settings = obs_data_create();
	for (const auto &assignment : args.sets)
		ApplySetting(settings, assignment);
	if (FILE *probe = std::fopen(args.input.c_str(), "rb"))
		std::fclose(probe);
	else
		Fail("cannot read " + args.input + ": " + std::strerror(errno));

	// From here on every way out writes the messages and the log collected so far.
	g_run.messagesPath = args.messages;
	g_run.logPath = args.log;
	g_run.begun = true;

	// Before any other thread: the display sets environment variables, and the signal mask
	// is inherited by the threads started later.
	if (!DisplayOpens()) {
		std::string error;
		WaitingFor("the virtual X server to start");
		if (!g_run.display.Start(&error))
			Fail("no X display, and no virtual one: " + error);
	}
	XSetIOErrorHandler(OnDisplayLost);
	if (!Platform::StopSignals::Catch(OnStopSignal))
		Fail("cannot watch for stop signals");

	// Nothing may hang: a watchdog ends the run.
	const auto budget = args.timeout > 0
		? std::chrono::seconds(args.timeout)
		: std::chrono::seconds(20) + std::chrono::seconds(args.frames / args.fps + 1) * 2;
	std::thread([budget] {
		std::this_thread::sleep_for(budget);
		Fail("gave up after " + std::to_string(budget.count()) + " s waiting for " + WaitedFor());
	}).detach();

	TestHost::Host::Options options;
	options.fps = static_cast<uint32_t>(args.fps);
	options.testMode = !args.messages.empty();
	std::string error;
	WaitingFor("the host to start");
	TestHost::Host *host = TestHost::Host::Start(options, &error);
	if (!host)
		Fail(error);
	{
		std::lock_guard<std::mutex> lock(g_run.mutex);
		g_run.host = host;
		g_run.hostFolder = host->RuntimeDir();
	}

	WaitingFor("the host to open " + args.input);
	obs_source_t *source = host->MakeSource(args.input, &error);
	if (!source)
		Fail(error);
	WaitingFor("the host to make the filter");
	obs_source_t *filter = host->AttachFilter(source, settings);
	obs_data_release(settings);
	if (!filter)
		Fail("the module offers no \"morvane_filter\"");
	host->Show(source);

	// A video has no size until its first frame arrives.
	WaitingFor("the first frame of " + args.input);
	for (int waited = 0; obs_source_get_width(source) == 0; waited++) {
		if (waited > 10 * args.fps)
			Fail("the host cannot decode " + args.input);
		host->RunFrames(1);
	}
	WaitingFor("the host's video thread to run " + std::to_string(args.frames) + " frames",
		   static_cast<uint64_t>(args.frames));
	if (!host->RunFrames(args.frames, budget))
		Fail("the host's video thread stopped");

	WaitingFor("the filtered picture to be read back");
	TestHost::Image picture = host->Render(source);
	if (picture.Empty())
		Fail("nothing was rendered");
	if (!TestHost::WritePng(args.output, picture, &error))
		Fail(error);

	WaitingFor("the host to shut down");
	obs_source_filter_remove(source, filter);
	obs_source_release(filter);
	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	{
		// What the evidence holds should the shutdown hang: the host is not asked again.
		std::lock_guard<std::mutex> lock(g_run.mutex);
		g_run.messages = host->Pipe().Messages();
		g_run.log = host->Log();
		g_run.host = nullptr;
	}
	std::vector<std::string> messages;
	std::vector<TestHost::LogLine> log;
	TestHost::Host::Shutdown(&messages, &log);
	{
		std::lock_guard<std::mutex> lock(g_run.mutex);
		g_run.messages = std::move(messages);
		g_run.log = std::move(log);
	}
	std::printf("wrote %s (%ux%u, %d frames)\n", args.output.c_str(), picture.width, picture.height,
		    args.frames);
	End(0, "");
}
