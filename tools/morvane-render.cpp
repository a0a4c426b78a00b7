// Renders a picture or a video through the filter in a headless host and writes the last
// filtered frame as a PNG.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TestHost.h"

namespace {

const char *const Usage =
	"usage: morvane-render --input FILE [--output OUT.png] [--frames N] [--fps F]\n"
	"                      [--set KEY=VALUE]... [--messages FILE] [--log FILE]\n"
	"\n"
	"Renders FILE (a picture or a video) through the face-mask filter in a headless host\n"
	"(it needs an X display: run it under xvfb-run) and writes the last filtered frame.\n"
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
	"\n"
	"The whole run is bounded: it gives up with an error after 20 s plus the frames' time.\n";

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

[[noreturn]] void Fail(const std::string &message)
{
	std::fprintf(stderr, "morvane-render: %s\n", message.c_str());
	std::fflush(stderr);
	_exit(1);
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
		else if (arg == "--frames" || arg == "--fps") {
			if (!ParseNumber(value, &number) || number < 1 || number > 100000 ||
			    number != static_cast<int>(number))
				Fail(arg + " wants a positive whole number, got '" + value + "'");
			(arg == "--frames" ? args.frames : args.fps) = static_cast<int>(number);
		} else
			Fail("unknown option " + arg + " (see --help)");
	}
	if (args.input.empty())
		Fail("--input FILE is required (see --help)");
	return args;
}

void WriteLines(const std::string &path, const std::vector<std::string> &lines)
{
	std::ofstream out(path);
	for (const auto &line : lines)
		out << line << '\n';
	if (!out)
		Fail("cannot write " + path);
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

	// Nothing may hang: a watchdog ends the run.
	auto budget = std::chrono::seconds(20) + std::chrono::seconds(args.frames / args.fps + 1) * 2;
	std::thread([budget] {
		std::this_thread::sleep_for(budget);
		Fail("gave up: the run took longer than " +
		     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(budget).count()) + " s");
	}).detach();

	TestHost::Host::Options options;
	options.fps = static_cast<uint32_t>(args.fps);
	options.testMode = !args.messages.empty();
	std::string error;
	TestHost::Host *host = TestHost::Host::Start(options, &error);
	if (!host)
		Fail(error);

	obs_source_t *source = host->MakeSource(args.input, &error);
	if (!source)
		Fail(error);
	obs_source_t *filter = host->AttachFilter(source, settings);
	obs_data_release(settings);
	if (!filter)
		Fail("the module offers no \"morvane_filter\"");
	host->Show(source);

	// A video has no size until its first frame arrives.
	for (int waited = 0; obs_source_get_width(source) == 0; waited++) {
		if (waited > 10 * args.fps)
			Fail("the host cannot decode " + args.input);
		host->RunFrames(1);
	}
	if (!host->RunFrames(args.frames, budget))
		Fail("the host's video thread stopped");

	TestHost::Image picture = host->Render(source);
	if (picture.Empty())
		Fail("nothing was rendered");
	if (!TestHost::WritePng(args.output, picture, &error))
		Fail(error);

	obs_source_filter_remove(source, filter);
	obs_source_release(filter);
	obs_set_output_source(0, nullptr);
	obs_source_release(source);
	std::vector<std::string> messages;
	std::vector<TestHost::LogLine> log;
	TestHost::Host::Shutdown(&messages, &log);
	if (!args.messages.empty())
		WriteLines(args.messages, messages);
	if (!args.log.empty()) {
		std::vector<std::string> lines;
		for (const auto &line : log)
			lines.push_back(line.text);
		WriteLines(args.log, lines);
	}
	std::printf("wrote %s (%ux%u, %d frames)\n", args.output.c_str(), picture.width, picture.height,
		    args.frames);
	return 0;
}
