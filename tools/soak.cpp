// Runs the filter on a looping video for hours, cycling through the masks, demo mode, the
// performance presets, hide and show and "deactivated", and samples the process's resident
// memory, threads and open descriptors as it goes. At the end it prints their growth and
// every warning or error the host logged.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <dirent.h>
#include <malloc.h>

#include "ToolArguments.h"
#include "TestHost.h"
#include "platform/ChildProcess.h"
#include "plugin/MorvaneFilterInstance.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char *const Usage =
	"usage: soak --input VIDEO [--video-minutes M] [--fps F] [--stream-fps S]\n"
	"            [--step SECONDS] [--sample SECONDS] [--warmup-minutes W]\n"
	"            [--masks FOLDER] [--demo-folder FOLDER] [--real-minutes-limit L]\n"
	"\n"
	"Runs the face-mask filter on VIDEO (looped) in a headless host (run it under xvfb-run)\n"
	"until the filter has seen M minutes of video, and meanwhile steps through the ten mask\n"
	"choices, demo mode, the four performance presets, hiding and showing the source and\n"
	"\"deactivated\". Every sample it prints the process's resident memory, threads and open\n"
	"descriptors; at the end their growth after the warm-up and every warning or error line\n"
	"of the host's log. It exits 0 when the run met its targets: no warning or error, resident\n"
	"memory grown by less than 1 MB after the warm-up (along the line through the samples\n"
	"taken as each cycle of settings ends), threads and descriptors unchanged.\n"
	"\n"
	"  --input VIDEO        a video with a face (any file the host's media source plays)\n"
	"  --video-minutes M    video time to run, in frames of the stream rate (default 300)\n"
	"  --fps F              host frame rate: above the stream rate, the video time runs\n"
	"                       faster than real time (default 120)\n"
	"  --stream-fps S       the rate a frame of video time is counted at (default 30)\n"
	"  --step SECONDS       real time between two setting changes (default 20)\n"
	"  --sample SECONDS     real time between two samples (default 60)\n"
	"  --warmup-minutes W   real time before the reference sample (default 10)\n"
	"  --masks FOLDER       folder holding mask1.json to mask10.json, used as the module's\n"
	"                       masks (default: the build's data folder's own)\n"
	"  --demo-folder FOLDER demo mode's folder (default: the masks folder)\n"
	"  --real-minutes-limit L  ends the run after L minutes of real time even when the\n"
	"                       video time is not reached (the summary says so; default none)\n"
	"\n"
	"Mesa's software renderer is held to two threads (LP_NUM_THREADS) unless it is set; to\n"
	"bound the whole run's cores, start it under taskset, e.g.\n"
	"  nohup xvfb-run -a taskset -c 12-14 build/tools/soak --input tests/videos/... > /tmp/soak.log &\n";

[[noreturn]] void Fail(const std::string &message)
{
	std::fprintf(stderr, "soak: %s\n", message.c_str());
	std::fflush(stderr);
	_exit(2);
}

struct Arguments {
	std::string input, masks, demoFolder;
	double videoMinutes = 300;
	int fps = 120;
	int streamFps = 30;
	double step = 20;
	double sample = 60;
	double warmupMinutes = 10;
	double realMinutesLimit = 0; // none
};

double Number(const std::string &option, const std::string &text, double low, double high)
{
	return NumberArgument(option, text, low, high, Fail);
}

Arguments Parse(int argc, char **argv)
{
	Arguments args;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg == "--help" || arg == "-h") {
			std::fputs(Usage, stdout);
			std::exit(0);
		}
		if (i + 1 >= argc)
			Fail("missing value after " + arg + " (see --help)");
		const std::string value = argv[++i];
		if (arg == "--input")
			args.input = value;
		else if (arg == "--masks")
			args.masks = value;
		else if (arg == "--demo-folder")
			args.demoFolder = value;
		else if (arg == "--video-minutes")
			args.videoMinutes = Number(arg, value, 0.01, 100000);
		else if (arg == "--fps")
			args.fps = static_cast<int>(Number(arg, value, 1, 1000));
		else if (arg == "--stream-fps")
			args.streamFps = static_cast<int>(Number(arg, value, 1, 1000));
		else if (arg == "--step")
			args.step = Number(arg, value, 0.1, 86400);
		else if (arg == "--sample")
			args.sample = Number(arg, value, 0.1, 86400);
		else if (arg == "--warmup-minutes")
			args.warmupMinutes = Number(arg, value, 0, 100000);
		else if (arg == "--real-minutes-limit")
			args.realMinutesLimit = Number(arg, value, 0.01, 100000);
		else
			Fail("unknown option " + arg + " (see --help)");
	}
	if (args.input.empty())
		Fail("--input VIDEO is required (see --help)");
	if (!fs::is_regular_file(args.input))
		Fail("cannot read " + args.input);
	return args;
}

// What /proc says of this process.
struct Sample {
	double realSeconds = 0;
	double videoSeconds = 0;
	uint64_t frames = 0;
	long rssKb = 0;
	// The C heap: what is allocated, and what the allocator holds from the system for it.
	// Resident memory growing while the allocated bytes stay flat is the allocator's
	// fragmentation or memory mapped outside malloc (the GL driver's compiled code), not a leak.
	long heapInUseKb = 0;
	long heapHeldKb = 0;
	int threads = 0;
	int descriptors = 0;
	uint64_t published = 0; // result sets of the detection thread
	bool cycleEnd = false;  // taken as a cycle of settings ends, all in the same state
};

long StatusField(const std::string &status, const char *name)
{
	const size_t at = status.find(std::string("\n") + name + ":");
	if (at == std::string::npos)
		return -1;
	return std::strtol(status.c_str() + at + std::strlen(name) + 2, nullptr, 10);
}

void ReadProcess(Sample *sample)
{
	std::ifstream in("/proc/self/status");
	const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	sample->rssKb = StatusField(status, "VmRSS");
	sample->threads = static_cast<int>(StatusField(status, "Threads"));
	int count = 0;
	if (DIR *dir = opendir("/proc/self/fd")) {
		while (dirent *entry = readdir(dir))
			count += entry->d_name[0] != '.';
		closedir(dir);
		count--; // the listing's own descriptor
	}
	sample->descriptors = count;
	const struct mallinfo2 heap = mallinfo2();
	sample->heapInUseKb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
	sample->heapHeldKb = static_cast<long>((heap.arena + heap.hblkhd) / 1024);
}

// One setting change of the cycle.
struct Step {
	std::string what;
	int mask = 0;
	bool demo = false;
	bool hidden = false;
	bool deactivated = false;
};

std::vector<Step> Cycle()
{
	std::vector<Step> steps;
	for (int mask = 0; mask < 10; mask++)
		steps.push_back({"Mask " + std::to_string(mask), mask});
	steps.push_back({"demo mode", 9, true});
	steps.push_back({"demo mode", 9, true});
	steps.push_back({"hidden", 0, false, true});
	steps.push_back({"shown", 0});
	steps.push_back({"deactivated", 0, false, false, true});
	steps.push_back({"activated", 0});
	return steps;
}

// A module data folder: the build's, with masks/ being the given folder.
std::string MakeDataDir(const std::string &masks)
{
	std::string pattern = (fs::temp_directory_path() / "morvane-soak-data-XXXXXX").string();
	if (!mkdtemp(pattern.data()))
		Fail("cannot create a data folder");
	const fs::path dir = pattern;
	for (const auto &entry : fs::directory_iterator(MORVANE_BUILD_DATA_DIR))
		if (entry.path().filename() != "masks")
			fs::create_symlink(entry.path(), dir / entry.path().filename());
	fs::create_directory_symlink(fs::absolute(masks), dir / "masks");
	return dir.string();
}

std::string Minutes(double seconds)
{
	char text[32];
	std::snprintf(text, sizeof(text), "%.1f min", seconds / 60.0);
	return text;
}

void Print(const Sample &s)
{
	std::printf("sample real %9s video %9s frames %9llu  rss %8ld kB  heap %8ld of %8ld kB  threads %3d  fds %3d  "
		    "detections %llu\n",
		    Minutes(s.realSeconds).c_str(), Minutes(s.videoSeconds).c_str(),
		    static_cast<unsigned long long>(s.frames), s.rssKb, s.heapInUseKb, s.heapHeldKb, s.threads,
		    s.descriptors,
		    static_cast<unsigned long long>(s.published));
	std::fflush(stdout);
}

// Every thread's stack of this process, written by gdb attached from outside to a file
// beside the other temporary files; the file's name, or why there is none. Called while the
// video thread is stuck, so the stacks show what it and the filter's threads wait for.
std::string DumpStacks()
{
	std::string path = (fs::temp_directory_path() / "morvane-soak-stacks-XXXXXX").string();
	const int fd = mkstemp(path.data());
	if (fd < 0)
		return "no file for the stacks: " + std::string(std::strerror(errno));
	const Platform::ChildOutcome outcome = Platform::RunChild(
		"/usr/bin/gdb",
		{"-p", std::to_string(getpid()), "-batch", "-nx", "-ex", "set pagination off", "-ex",
		 "thread apply all bt"},
		"", std::chrono::minutes(3), 64 << 20);
	using End = Platform::ChildOutcome::End;
	std::string text = outcome.output;
	if (outcome.end == End::NotStarted)
		text = "gdb did not start: " + outcome.output + "\n";
	else if (outcome.end == End::TimedOut)
		text += "\n(gdb ran out of time and was killed)\n";
	else if (outcome.end == End::Signalled || outcome.code != 0)
		text += "\n(gdb ended with " + std::string(outcome.end == End::Signalled ? "signal " : "status ") +
			std::to_string(outcome.code) + ")\n";
	size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n <= 0)
			break;
		done += static_cast<size_t>(n);
	}
	close(fd);
	return path;
}

} // namespace

int main(int argc, char **argv)
{
	const Arguments args = Parse(argc, argv);
	setenv("LP_NUM_THREADS", "2", 0);

	const std::string masks = args.masks.empty() ? std::string(MORVANE_BUILD_DATA_DIR) + "/masks" : args.masks;
	const std::string demoFolder = args.demoFolder.empty() ? masks : args.demoFolder;
	int present = 0;
	for (int i = 1; i <= 10; i++)
		present += fs::is_regular_file(masks + "/mask" + std::to_string(i) + ".json");
	std::printf("soak: %s, masks %s (%d of 10 present), demo folder %s\n", args.input.c_str(), masks.c_str(),
		    present, demoFolder.c_str());

	TestHost::Host::Options options;
	options.fps = static_cast<uint32_t>(args.fps);
	if (!args.masks.empty())
		options.dataDir = MakeDataDir(args.masks);
	std::string error;
	TestHost::Host *host = TestHost::Host::Start(options, &error);
	if (!host)
		Fail(error);

	obs_source_t *source = host->MakeSource(args.input, &error);
	if (!source)
		Fail(error);
	auto settingsFor = [&](const Step &step, int perf) {
		obs_data_t *settings = obs_data_create();
		obs_data_set_int(settings, "Mask", step.mask);
		obs_data_set_int(settings, "perfSetting", perf);
		obs_data_set_bool(settings, "demoMode", step.demo);
		obs_data_set_string(settings, "demoFolder", demoFolder.c_str());
		obs_data_set_double(settings, "demoInterval", 3.0);
		obs_data_set_double(settings, "demoDelay", 1.0);
		obs_data_set_bool(settings, "deactivated", step.deactivated);
		return settings;
	};
	const std::vector<Step> cycle = Cycle();
	obs_data_t *first = settingsFor(cycle[0], 0);
	obs_source_t *filter = host->AttachFilter(source, first);
	obs_data_release(first);
	if (!filter)
		Fail("the module offers no \"morvane_filter\"");
	host->Show(source);

	const auto start = Clock::now();
	auto realSeconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
	const uint64_t startFrames = host->FramesRun();
	const uint64_t targetFrames = static_cast<uint64_t>(args.videoMinutes * 60.0 * args.streamFps);

	std::vector<Sample> samples;
	std::vector<std::string> problems; // warning and error lines, with the time they came
	auto collect = [&] {
		for (const TestHost::LogLine &line : host->Log())
			if (line.level <= LOG_WARNING) {
				problems.push_back("[" + Minutes(realSeconds()) + "] " + line.text);
				std::printf("log: %s\n", problems.back().c_str());
			}
		// Kept short, so the captured log does not count as the filter's growth.
		host->ClearLog();
	};
	auto takeSample = [&](bool cycleEnd) {
		collect();
		Sample s;
		s.cycleEnd = cycleEnd;
		s.realSeconds = realSeconds();
		s.frames = host->FramesRun() - startFrames;
		s.videoSeconds = double(s.frames) / args.streamFps;
		ReadProcess(&s);
		if (auto *instance = static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(filter)))
			s.published = instance->PublishedSets();
		samples.push_back(s);
		Print(s);
	};

	takeSample(false);
	size_t stepIndex = 0;
	double nextStep = args.step, nextSample = args.sample;
	uint64_t lastFrames = host->FramesRun();
	auto lastProgress = Clock::now();
	bool stalled = false, limited = false;
	constexpr double kHeldSeconds = 1.0;
	double longestPause = 0.0;
	int holds = 0;
	bool holdDumped = false; // the current hold is counted and its stacks taken
	while (host->FramesRun() - startFrames < targetFrames) {
		if (args.realMinutesLimit > 0 && realSeconds() >= args.realMinutesLimit * 60.0) {
			limited = true;
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		const uint64_t frames = host->FramesRun();
		const double paused = std::chrono::duration<double>(Clock::now() - lastProgress).count();
		if (frames != lastFrames) {
			// A frame takes a few milliseconds here; the host's video held up for a second
			// or more is a fault even when it goes on afterwards.
			if (paused >= kHeldSeconds && !holdDumped) {
				holds++;
				std::printf("soak: the host's video thread ran no frame for %.1f s\n", paused);
				std::fflush(stdout);
			}
			if (!holdDumped)
				longestPause = std::max(longestPause, paused);
			holdDumped = false;
			lastFrames = frames;
			lastProgress = Clock::now();
		} else if (paused >= kHeldSeconds && !holdDumped) {
			// Taken while the hold lasts, so the stacks show where the video thread waits; the
			// debugger's own pause is not counted as part of the hold.
			holds++;
			holdDumped = true;
			longestPause = std::max(longestPause, paused);
			std::printf("soak: the host's video thread ran no frame for %.1f s so far; every thread's stack: %s\n",
				    paused, DumpStacks().c_str());
			std::fflush(stdout);
			lastProgress = Clock::now();
		} else if (Clock::now() - lastProgress > std::chrono::seconds(30)) {
			stalled = true;
			std::printf("soak: the host's video thread ran no frame for 30 s\n");
			std::fflush(stdout);
			std::printf("soak: every thread's stack: %s\n", DumpStacks().c_str());
			break;
		}
		const double now = realSeconds();
		if (now >= nextStep) {
			nextStep += args.step;
			// The same moment of every cycle, so their memory compares like with like (a
			// sample elsewhere may fall while demo mode holds ten masks).
			if ((stepIndex + 1) % cycle.size() == 0)
				takeSample(true);
			const Step &previous = cycle[stepIndex % cycle.size()];
			const Step &step = cycle[++stepIndex % cycle.size()];
			const int perf = static_cast<int>(stepIndex % 4);
			// Off the output channel the source and its filter are hidden.
			if (step.hidden != previous.hidden)
				obs_set_output_source(0, step.hidden ? nullptr : source);
			obs_data_t *settings = settingsFor(step, perf);
			obs_source_update(filter, settings);
			obs_data_release(settings);
			std::printf("step %zu: %s, perfSetting %d\n", stepIndex, step.what.c_str(), perf);
			std::fflush(stdout);
		}
		if (now >= nextSample) {
			nextSample += args.sample;
			takeSample(false);
		}
	}
	takeSample(false);

	// The destruction is part of the run: it must end, and log nothing wrong.
	const auto stopping = Clock::now();
	obs_set_output_source(0, nullptr);
	obs_source_filter_remove(source, filter);
	obs_source_release(filter);
	obs_source_release(source);
	std::vector<TestHost::LogLine> log;
	TestHost::Host::Shutdown(nullptr, &log);
	const double shutdownSeconds = std::chrono::duration<double>(Clock::now() - stopping).count();
	for (const TestHost::LogLine &line : log)
		if (line.level <= LOG_WARNING)
			problems.push_back("[shutdown] " + line.text);

	// The reference: the first sample after the warm-up (the first one when the run is shorter).
	const Sample &last = samples.back();
	auto reference = std::find_if(samples.begin(), samples.end(), [&](const Sample &s) {
		return s.realSeconds >= args.warmupMinutes * 60.0;
	});
	if (reference == samples.end() || &*reference == &last)
		reference = samples.begin();
	long maxRss = 0;
	int minThreads = 1 << 30, maxThreads = 0, minFds = 1 << 30, maxFds = 0;
	for (auto s = reference; s != samples.end(); ++s) {
		maxRss = std::max(maxRss, s->rssKb);
		minThreads = std::min(minThreads, s->threads);
		maxThreads = std::max(maxThreads, s->threads);
		minFds = std::min(minFds, s->descriptors);
		maxFds = std::max(maxFds, s->descriptors);
	}
	const long growth = last.rssKb - reference->rssKb;
	std::vector<const Sample *> cycleEnds;
	for (auto s = reference; s != samples.end(); ++s)
		if (s->cycleEnd)
			cycleEnds.push_back(&*s);
	const bool byCycles = cycleEnds.size() >= 2;
	const long cycleGrowth = byCycles ? cycleEnds.back()->rssKb - cycleEnds.front()->rssKb : 0;
	// One cycle end against another swings by several MB with what the allocator happens to
	// hold at that moment; the least-squares line through all of them is the growth that
	// persists. Judged on it once there are enough points for a line to mean anything.
	const bool byTrend = cycleEnds.size() >= 5;
	long trendGrowth = 0, spread = 0;
	if (byCycles) {
		double meanT = 0, meanR = 0;
		long low = cycleEnds.front()->rssKb, high = low;
		for (const Sample *s : cycleEnds) {
			meanT += s->realSeconds;
			meanR += static_cast<double>(s->rssKb);
			low = std::min(low, s->rssKb);
			high = std::max(high, s->rssKb);
		}
		meanT /= static_cast<double>(cycleEnds.size());
		meanR /= static_cast<double>(cycleEnds.size());
		double covariance = 0, variance = 0;
		for (const Sample *s : cycleEnds) {
			covariance += (s->realSeconds - meanT) * (static_cast<double>(s->rssKb) - meanR);
			variance += (s->realSeconds - meanT) * (s->realSeconds - meanT);
		}
		const double span = cycleEnds.back()->realSeconds - cycleEnds.front()->realSeconds;
		trendGrowth = variance > 0 ? std::lround(covariance / variance * span) : 0;
		spread = high - low;
	}

	std::printf("\n== soak summary ==\n");
	std::printf("video time      %s (%llu frames at %d fps counted at %d fps)\n",
		    Minutes(last.videoSeconds).c_str(), static_cast<unsigned long long>(last.frames), args.fps,
		    args.streamFps);
	std::printf("real time       %s (%.1f frames/s)\n", Minutes(last.realSeconds).c_str(),
		    last.frames / std::max(last.realSeconds, 1e-9));
	if (limited)
		std::printf("ended by        the real-time limit of %.1f min, before %.1f min of video time\n",
			    args.realMinutesLimit, args.videoMinutes);
	std::printf("setting steps   %zu (%zu full cycles)\n", stepIndex, stepIndex / cycle.size());
	std::printf("detections      %llu result sets published\n", static_cast<unsigned long long>(last.published));
	std::printf("reference       sample at %s: rss %ld kB, threads %d, fds %d\n",
		    Minutes(reference->realSeconds).c_str(), reference->rssKb, reference->threads,
		    reference->descriptors);
	std::printf("end             rss %ld kB, threads %d, fds %d\n", last.rssKb, last.threads, last.descriptors);
	std::printf("rss growth      %+ld kB after the reference (highest %ld kB; %+ld kB from the start)\n",
		    growth, maxRss, last.rssKb - samples.front().rssKb);
	if (byCycles) {
		std::printf("rss at cycle ends after the reference:");
		for (const Sample *s : cycleEnds)
			std::printf(" %ld", s->rssKb);
		std::printf(" kB\n");
		std::printf("cycle growth    %+ld kB from the first to the last of them (%s apart)\n", cycleGrowth,
			    Minutes(cycleEnds.back()->realSeconds - cycleEnds.front()->realSeconds).c_str());
		std::printf("trend growth    %+ld kB along the least-squares line through them (spread %ld kB)\n",
			    trendGrowth, spread);
	}
	std::printf("threads         %d to %d after the reference\n", minThreads, maxThreads);
	std::printf("descriptors     %d to %d after the reference\n", minFds, maxFds);
	std::printf("longest pause   %.2f s between two host frames (polled every 0.1 s); %d of %.0f s or more\n",
		    longestPause, holds, kHeldSeconds);
	std::printf("shutdown        %.1f s\n", shutdownSeconds);
	std::printf("warning/error   %zu line(s)\n", problems.size());
	for (size_t i = 0; i < problems.size() && i < 100; i++)
		std::printf("  %s\n", problems[i].c_str());

	// Judged on the trend of the cycle ends, on the two of them in a shorter run.
	const bool memoryOk = (byTrend ? trendGrowth : byCycles ? cycleGrowth : growth) < 1024;
	const bool threadsOk = minThreads == maxThreads;
	const bool fdsOk = minFds == maxFds;
	const bool ok = !stalled && holds == 0 && memoryOk && threadsOk && fdsOk && problems.empty();
	std::printf("verdict         %s%s%s%s%s%s%s\n", ok ? "PASS" : "FAIL", stalled ? " (stalled)" : "",
		    holds == 0 ? "" : " (video held)",
		    memoryOk ? "" : " (memory grew)", threadsOk ? "" : " (threads changed)",
		    fdsOk ? "" : " (descriptors changed)", problems.empty() ? "" : " (log lines)");
	if (!args.masks.empty()) {
		std::error_code ignored;
		fs::remove_all(options.dataDir, ignored);
	}
	return ok ? 0 : 1;
}
