// Runs the host's own video thread in real time on a looping video and reports what the
// filter costs it, from the host's own counters: the source alone, one source with a filter,
// and three sources each with a filter, in turns within one run; and, for scale, the source
// with the plainest filter the host allows.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <obs.h>
#include <util/profiler.h>

#include "TestHost.h"
#include "platform/FreeMemory.h"
#include "platform/ThreadTimes.h"
#include "plugin/MorvaneFilterInstance.h"
#include "utils/TestHooks.h"

namespace {

// Printed to stdout by --help and appended to the message for an unknown option. The defaults
// named here repeat the initial values in Options by hand, so a change to one needs the same
// change in the other.
const char *const Usage =
	"usage: morvane-realtime [--video FILE] [--seconds S] [--rounds N] [--cases LIST]\n"
	"                        [--mask N | --demo-folder DIR] [--perf LIST] [--profile]\n"
	"                        [--log FILE]\n"
	"\n"
	"Plays FILE looping on the host's video thread at 1280x720, 30 fps (it needs an X\n"
	"display: run it under xvfb-run), in cases taken in turns, each for S seconds after its\n"
	"warm-up:\n"
	"  alone   the source without a filter\n"
	"  one     one source with one filter\n"
	"  three   three sources, each with a filter\n"
	"  plain   one source with a filter that only draws what reaches it, through the\n"
	"          host's process-filter calls: the least any filter of the source costs\n"
	"and prints for each the host's average frame time (obs_get_average_frame_time_ns,\n"
	"sampled every second), its lagged frames (obs_get_lagged_frames), its skipped frames\n"
	"(video_output_get_skipped_frames), the result sets each filter published per second,\n"
	"the resident memory the filters added, and the processor time per video frame of the\n"
	"threads by kind, told apart by their names: the host's video thread, the rasterizer\n"
	"(\"llvmpipe-N\"), the filters' detection threads (\"morvane: detect\") and all others\n"
	"(the mask threads, decoding, the host's media threads...), with the whole process's own\n"
	"clock beside their sum; then the medians over the rounds, and what a case of one source\n"
	"adds to the source alone, per kind of thread (each round's pair, the median of them).\n"
	"\n"
	"  --video FILE       default: tests/videos/astronaut-pan-720p30.mp4; a picture (.png,\n"
	"                     .jpg...) is shown by the host's picture source, a synchronous\n"
	"                     one, whose frames the filter captures (a video's it reads in\n"
	"                     memory)\n"
	"  --seconds S        measured seconds per case (default 20)\n"
	"  --rounds N         times the cases are taken in turn (default 2)\n"
	"  --cases LIST       comma-separated, in the order to take them (default alone,one,three)\n"
	"  --mask N           the filter's \"Mask\" choice (default 1, \"Mask 2\")\n"
	"  --demo-folder DIR  draw the masks of DIR in demo mode instead (a test mask)\n"
	"  --profile          print where the video thread's time went in each case (the host's\n"
	"                     profiler, mean milliseconds per frame), and the processor time\n"
	"                     per frame by thread name\n"
	"  --no-output        leave the host's video output idle (by default a raw video\n"
	"                     callback takes every frame, as a recording or a stream would, so\n"
	"                     that the host downloads each frame and counts the ones it skips)\n"
	"  --log FILE         write the host's log\n"
	"  --mask-layer LIST  comma-separated choices of the frame whose mask layer each render\n"
	"                     composites (renderer: as the renderer calls for; this: the layer\n"
	"                     drawn for the frame; last: the one drawn in the frame before), each\n"
	"                     filtered case taken once per choice in turn (default renderer)\n"
	"  --perf LIST        comma-separated \"perfSetting\" values (0 \"CPU Heavy\" to 3 \"GPU\n"
	"                     Heavy\"), each filtered case taken once per value in turn\n"
	"                     (default: the filter's own default)\n";

// Ends the process with _exit, which runs no static destructors or exit handlers, so it can be
// called while the host's threads are running. _exit also leaves buffered stdio output unwritten,
// hence the flush before it. The host is not shut down on this path.
[[noreturn]] void Fail(const std::string &message)
{
	std::fprintf(stderr, "morvane-realtime: %s\n", message.c_str());
	std::fflush(stderr);
	_exit(1);
}

// The command line's choices, with the initial values serving as the defaults. ParseOptions checks
// the ranges and the names of cases and layers, so Runner and main use them without checking
// again.
struct Options {
	std::string video = TestHost::TestFile("videos/astronaut-pan-720p30.mp4");
	int seconds = 20;
	int rounds = 2;
	std::vector<std::string> cases = {"alone", "one", "three"};
	// Counts from 0, while the mask files count from 1: choice 1 is "Mask 2", read from
	// masks/mask2.json.
	int mask = 1;
	std::string demoFolder;
	bool profile = false;
	bool output = true;
	std::string logFile;
	std::vector<std::string> maskLayers = {"renderer"};
	std::vector<int> perfSettings; // none: the filter's default
};

// Splits at commas and drops empty items: "one,,three," gives "one" and "three", and an empty text
// gives an empty list, which ParseOptions refuses for the options that take lists.
std::vector<std::string> SplitList(const std::string &text)
{
	std::vector<std::string> items;
	size_t start = 0;
	// The bound includes the size itself: after a trailing comma start equals the size, where
	// substr is still allowed and gives an empty item, and the missing next comma then ends the
	// loop.
	while (start <= text.size()) {
		const size_t comma = text.find(',', start);
		const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
		if (!item.empty())
			items.push_back(item);
		if (comma == std::string::npos)
			break;
		start = comma + 1;
	}
	return items;
}

// Reads the options in order, then checks the result as a whole, so that an option's place on the
// command line does not matter to the checks. A bad value ends the program through Fail, before a
// host exists.
Options ParseOptions(int argc, char **argv)
{
	Options options;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		// Takes the argument after the current option and moves the loop's own index onto it, so
		// that the loop does not read the value as an option next.
		auto value = [&]() -> std::string {
			if (i + 1 >= argc)
				Fail(arg + " needs a value");
			return argv[++i];
		};
		if (arg == "--help" || arg == "-h") {
			std::fputs(Usage, stdout);
			std::exit(0);
		} else if (arg == "--video") {
			options.video = value();
		} else if (arg == "--seconds") {
			options.seconds = std::atoi(value().c_str());
		} else if (arg == "--rounds") {
			options.rounds = std::atoi(value().c_str());
		} else if (arg == "--cases") {
			options.cases = SplitList(value());
		} else if (arg == "--mask") {
			options.mask = std::atoi(value().c_str());
		} else if (arg == "--demo-folder") {
			options.demoFolder = value();
		} else if (arg == "--profile") {
			options.profile = true;
		} else if (arg == "--no-output") {
			options.output = false;
		} else if (arg == "--log") {
			options.logFile = value();
		} else if (arg == "--mask-layer") {
			options.maskLayers = SplitList(value());
		} else if (arg == "--perf") {
			// Each item must be one digit from 0 to 3, so "10" and "-1" are refused by their
			// length. The list is appended to, unlike --cases and --mask-layer, which replace
			// theirs: "--perf 0 --perf 3" runs both values.
			for (const std::string &item : SplitList(value())) {
				if (item.size() != 1 || item[0] < '0' || item[0] > '3')
					Fail("--perf takes values 0 to 3, not " + item);
				options.perfSettings.push_back(item[0] - '0');
			}
			if (options.perfSettings.empty())
				Fail("--perf needs a value");
		} else {
			Fail("unknown option " + arg + "\n" + Usage);
		}
	}
	// atoi gives 0 for a text that is not a number, so this range check also catches such values
	// for --seconds, and the next one for --rounds. At least one second also means that Run has at
	// least one sample to average.
	if (options.seconds < 1 || options.seconds > 600)
		Fail("--seconds must be 1 to 600");
	if (options.rounds < 1 || options.rounds > 20)
		Fail("--rounds must be 1 to 20");
	for (const std::string &c : options.cases)
		if (c != "alone" && c != "one" && c != "three" && c != "plain")
			Fail("unknown case " + c);
	if (options.cases.empty())
		Fail("no case to run");
	for (const std::string &m : options.maskLayers)
		if (m != "renderer" && m != "this" && m != "last")
			Fail("unknown mask layer choice " + m);
	if (options.maskLayers.empty())
		Fail("no mask layer choice");
	return options;
}

// The plainest video filter: the frame as it reaches the filter, drawn through the host's
// own process-filter calls and nothing else.
const char *const kPlainFilterId = "morvane_realtime_plain_filter";

// Has to run once the host is started and before Runner makes a "plain" case, since
// obs_source_create_private finds the filter by this id. The lambdas capture nothing, which is
// what lets them serve as the C callbacks of the structure.
void RegisterPlainFilter()
{
	obs_source_info info = {};
	info.id = kPlainFilterId;
	info.type = OBS_SOURCE_TYPE_FILTER;
	info.output_flags = OBS_SOURCE_VIDEO;
	info.get_name = [](void *) { return "plain filter"; };
	// The filter's private data is its own source pointer, not an object of its own. That gives
	// video_render the source it needs and makes obs_obj_get_data non-null for the check in Run.
	// Nothing is allocated, so destroy has nothing to free.
	info.create = [](obs_data_t *, obs_source_t *source) -> void * { return source; };
	info.destroy = [](void *) {};
	info.video_render = [](void *data, gs_effect_t *) {
		obs_source_t *filter = static_cast<obs_source_t *>(data);
		if (!obs_source_process_filter_begin(filter, GS_RGBA, OBS_ALLOW_DIRECT_RENDERING))
			return;
		// Zero for width and height lets the host use the size of the filter's target.
		obs_source_process_filter_end(filter, obs_get_base_effect(OBS_EFFECT_DEFAULT), 0, 0);
	};
	obs_register_source(&info);
}

std::atomic<uint64_t> g_outputFrames{0};

// Takes the frames as an encoder would; nothing is done with them.
void OnRawVideo(void *, struct video_data *)
{
	++g_outputFrames;
}

double ResidentMiB()
{
	return double(Platform::ResidentBytes()) / (1024.0 * 1024.0);
}

// Freed memory goes back to the system, so one case's leftovers do not hide the next one's.
double SettledResidentMiB()
{
	Platform::ReturnFreeMemory();
	return ResidentMiB();
}

void Sleep(double seconds)
{
	std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The video thread's profile: total microseconds and calls per path of scopes.
struct ProfileTotals {
	// Totals since the profiler started, not per frame: PrintProfile takes the difference of two
	// collections. The depth sets the indentation of the printed tree, and the order keeps the
	// walk's sequence, which the map, sorted by path, would lose.
	struct Entry {
		uint64_t calls = 0;
		double micros = 0.0;
		int depth = 0;
		size_t order = 0;
	};
	std::map<std::string, Entry> entries;
};

// What one level of the recursion hands to the next through the C callback's context pointer: the
// shared totals, the path of the parent scope and the depth of the children.
struct ProfileWalk {
	ProfileTotals *totals;
	std::string prefix;
	int depth;
};

// Records one scope and then its children, depth first. A parent is entered in the map before its
// children, so sorting by order prints each parent above its subtree.
bool CollectEntry(void *context, profiler_snapshot_entry_t *entry)
{
	auto *walk = static_cast<ProfileWalk *>(context);
	const char *name = profiler_snapshot_entry_name(entry);
	// The key is the full path, so a scope called from two different parents is counted separately
	// under each. A root has an empty prefix, which gives "/name".
	const std::string path = walk->prefix + "/" + (name ? name : "?");
	ProfileTotals::Entry &e = walk->totals->entries[path];
	e.depth = walk->depth;
	e.order = walk->totals->entries.size();
	e.calls = profiler_snapshot_entry_overall_count(entry);
	e.micros = 0.0;
	profiler_time_entries_t *times = profiler_snapshot_entry_times(entry);
	// The profiler keeps a histogram, one element per distinct duration with the number of calls
	// that took it. Three calls of 200 microseconds and one of 500 add up to 3 * 200 + 500 = 1100.
	for (size_t i = 0; times && i < times->num; i++)
		e.micros += double(times->array[i].time_delta) * double(times->array[i].count);
	// Lives on this stack frame, which is enough because the enumeration calls back before it
	// returns.
	ProfileWalk child{walk->totals, path, walk->depth + 1};
	profiler_snapshot_enumerate_children(entry, CollectEntry, &child);
	return true;
}

// The video thread's tree, and the filter's detection threads.
bool IsVideoOrDetection(void *, const char *name, bool *remove)
{
	*remove = !name || (std::strstr(name, "obs_graphics_thread") == nullptr &&
			    std::strncmp(name, "morvane", 7) != 0);
	// True goes on to the next root; only the remove flag decides whether this one is dropped.
	return true;
}

// Copies the profiler's running totals into plain values, so that the snapshot can be freed here
// and two results compared later. The filter drops roots from the snapshot alone; the profiler
// goes on recording them.
ProfileTotals TakeProfile()
{
	ProfileTotals totals;
	profiler_snapshot_t *snap = profile_snapshot_create();
	if (!snap)
		return totals;
	profiler_snapshot_filter_roots(snap, IsVideoOrDetection, nullptr);
	ProfileWalk walk{&totals, "", 0};
	profiler_snapshot_enumerate_roots(snap, CollectEntry, &walk);
	profile_snapshot_free(snap);
	return totals;
}

// Prints what was added between two collections, divided by the video frames of the same span.
// Scopes below 0.01 ms per frame, or without a call in the span, are left out, so a printed child
// may stand without its parent's other children.
void PrintProfile(const ProfileTotals &before, const ProfileTotals &after, uint64_t frames)
{
	if (frames == 0)
		return;
	// Pairs compare by their first member, so sorting them restores the order of the walk in place
	// of the map's alphabetical one.
	std::vector<std::pair<size_t, std::string>> ordered;
	for (const auto &[path, e] : after.entries)
		ordered.push_back({e.order, path});
	std::sort(ordered.begin(), ordered.end());
	std::printf("    host profiler, mean ms per video frame:\n");
	for (const auto &[order, path] : ordered) {
		const ProfileTotals::Entry &e = after.entries.at(path);
		double micros = e.micros;
		uint64_t calls = e.calls;
		// A scope first entered during the measurement has no earlier entry and counts in full.
		// The subtraction of calls is limited to the calls at hand, because an unsigned result
		// below zero would wrap to a huge count.
		if (auto it = before.entries.find(path); it != before.entries.end()) {
			micros -= it->second.micros;
			calls -= std::min(calls, it->second.calls);
		}
		// Microseconds over frames, then to milliseconds: 1,200,000 microseconds over 600 frames
		// are 2000 per frame, printed as 2.00.
		const double perFrame = micros / double(frames) / 1000.0;
		if (calls == 0 || perFrame < 0.01)
			continue;
		const size_t slash = path.rfind('/');
		std::printf("    %*s%-40s %7.2f  (%.2f calls/frame)\n", e.depth * 2, "",
			    path.substr(slash + 1).c_str(), perFrame, double(calls) / double(frames));
	}
}

// Processor time by kind of thread, told apart by their names: the host's video thread, the
// software rasterizer's workers (the GPU's work here), the filters' detection threads, and all
// the others (decoding, the mask threads, the copy pools' workers, the host's media threads).
// Unlike the frame time, these hardly move with the load that others put on the machine.
struct CpuTimes {
	double video = 0.0, rasterizer = 0.0, detection = 0.0, others = 0.0; // milliseconds
	double process = 0.0; // the whole process, by its own clock, ended threads included
	std::map<std::string, double> byName; // every thread, digits in the name folded to N

	double Threads() const { return video + rasterizer + detection + others; }
	double Filters() const { return detection + others; } // all but video and rasterizer
};

// Replaces each run of digits by one N, so that numbered workers share a row: "llvmpipe-3" and
// "llvmpipe-12" both become "llvmpipe-N".
std::string FoldDigits(const std::string &name)
{
	std::string folded;
	for (size_t i = 0; i < name.size(); i++) {
		if (name[i] >= '0' && name[i] <= '9') {
			while (i + 1 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '9')
				i++;
			folded += 'N';
		} else {
			folded += name[i];
		}
	}
	return folded;
}

// Running processor totals at one moment, keyed by thread id so that CpuBetween can match a thread
// with itself across two snapshots even when several threads share a name.
struct ThreadSnapshot {
	std::map<int64_t, Platform::ThreadTime> threads;
	uint64_t processNanoseconds = 0;
};

ThreadSnapshot TakeThreads()
{
	ThreadSnapshot snapshot;
	snapshot.processNanoseconds = Platform::ProcessCpuNanoseconds();
	for (Platform::ThreadTime &t : Platform::ThreadTimes())
		snapshot.threads[t.id] = t;
	return snapshot;
}

// What the threads alive at the end ran since the start (all of it for those started since).
// A thread that ended in between is missing from the threads' sum, not from the process's.
CpuTimes CpuBetween(const ThreadSnapshot &before, const ThreadSnapshot &after)
{
	CpuTimes times;
	// On Linux the first thread's id equals the process id, which is how this program's own thread
	// is found among the others.
	const int64_t mainId = getpid();
	auto mainThread = after.threads.find(mainId);
	const std::string mainName = mainThread == after.threads.end() ? "" : mainThread->second.name;
	for (const auto &[id, thread] : after.threads) {
		auto it = before.threads.find(id);
		// A thread that is not in the first snapshot started since, so its time counts from zero.
		const uint64_t start = it == before.threads.end() ? 0 : it->second.cpuNanoseconds;
		// The start is limited to the end value, so that the unsigned subtraction gives zero at
		// the lowest instead of wrapping. Nanoseconds over 1e6 are milliseconds.
		const double ms = double(thread.cpuNanoseconds - std::min(start, thread.cpuNanoseconds)) / 1e6;
		// The kernel keeps 15 characters of a name: "libobs: graphics_thread" is cut short.
		if (thread.name.rfind("libobs: graphic", 0) == 0)
			times.video += ms;
		else if (thread.name.rfind("llvmpipe", 0) == 0)
			times.rasterizer += ms;
		else if (thread.name == "morvane: detect")
			times.detection += ms;
		else
			times.others += ms;
		// A thread that never named itself carries the name of the thread that started it:
		// those started from this program's own thread are listed one by one.
		if (thread.name == mainName && id != mainId)
			times.byName[thread.name + " (unnamed, " + std::to_string(id) + ")"] += ms;
		else
			times.byName[FoldDigits(thread.name)] += ms;
	}
	times.process = double(after.processNanoseconds - before.processNanoseconds) / 1e6;
	return times;
}

// Divides each figure by the frame count, which must not be zero; Run passes at least 1.
CpuTimes PerFrame(const CpuTimes &times, double frames)
{
	CpuTimes perFrame;
	perFrame.video = times.video / frames;
	perFrame.rasterizer = times.rasterizer / frames;
	perFrame.detection = times.detection / frames;
	perFrame.others = times.others / frames;
	perFrame.process = times.process / frames;
	for (const auto &[name, ms] : times.byName)
		perFrame.byName[name] = ms / frames;
	return perFrame;
}

// `threads`: the threads' sum where it is not the sum of these (a median of sums).
void PrintCpu(const CpuTimes &t, double threads = -1.0)
{
	// A negative sum stands for "not given" and is replaced by the sum of the four kinds. The
	// process clock is printed beside it because it also holds the time of threads that ended
	// during the measurement.
	std::printf("         processor ms per frame: video thread %5.2f  rasterizer %6.2f  detection %6.2f  "
		    "others %6.2f  all threads %6.2f (process clock %6.2f)\n",
		    t.video, t.rasterizer, t.detection, t.others, threads < 0.0 ? t.Threads() : threads,
		    t.process);
}

// The outcome of one run of one case. The counters are differences over the measured seconds, not
// the host's totals, so main can add them up over the rounds.
struct CaseResult {
	std::string name;
	double frameMs = 0.0;     // mean of the per-second averages
	double frameMsMax = 0.0;  // the largest per-second average
	uint32_t lagged = 0;
	uint32_t skipped = 0;
	uint32_t frames = 0;
	double setsPerSecond = 0.0;    // mean over the filters
	double setsPerSecondMin = 0.0; // the slowest filter
	double addedMiB = 0.0;
	double framesPerSecond = 0.0;
	CpuTimes cpuPerFrame;
};

// Runs one case at a time on the shared host: it builds the sources and filters, lets them settle,
// measures, prints and takes everything down again, so that the next case starts from an empty
// scene. It keeps references, so the host and the options must outlive it.
class Runner {
public:
	Runner(TestHost::Host &host, const Options &options) : m_host(host), m_options(options) {}

	// `perf`: the filter's "perfSetting", or its default when negative.
	CaseResult Run(const std::string &name, const std::string &label, int perf)
	{
		const int sourceCount = name == "three" ? 3 : 1;
		const bool filtered = name != "alone";
		const bool plain = name == "plain";
		CaseResult result;
		result.name = name;

		std::vector<obs_source_t *> sources, filters;
		std::string error;
		for (int i = 0; i < sourceCount; i++) {
			obs_source_t *source = m_host.MakeSource(m_options.video, &error);
			if (!source)
				Fail(error);
			sources.push_back(source);
			// Each source gets an output channel of its own, from 0 up, which makes the host show
			// and render it. The channel holds a reference besides the one in the vector.
			obs_set_output_source(uint32_t(i), source);
		}
		// The sources decode and show before anything is counted.
		Sleep(2.0);
		// The width stays 0 until a source has a picture, so a zero after the wait means that
		// nothing was decoded.
		for (obs_source_t *source : sources)
			if (obs_source_get_width(source) == 0)
				Fail("the video does not play: " + m_options.video);
		// Taken when the sources already play and before a filter exists, so that the difference
		// at the end is the filters' memory and not the decoders'. For "alone" it shows how much
		// the memory moves without a filter.
		const double residentBefore = SettledResidentMiB();

		if (filtered) {
			obs_data_t *settings = FilterSettings(perf);
			for (obs_source_t *source : sources) {
				obs_source_t *filter = nullptr;
				if (plain) {
					filter = obs_source_create_private(kPlainFilterId, "plain", nullptr);
					if (filter)
						obs_source_filter_add(source, filter);
				} else {
					filter = m_host.AttachFilter(source, settings);
				}
				// A source can exist although its create callback returned nothing; the null data
				// shows that. Going on would make InstanceOf return null in the measurement.
				if (!filter || !obs_obj_get_data(filter))
					Fail("the host made no filter for the case " + name);
				filters.push_back(filter);
			}
			obs_data_release(settings);
			// The model and the mask load, the face is found and tracked.
			Sleep(4.0);
		} else {
			Sleep(1.0);
		}

		std::vector<uint64_t> setsBefore;
		// Kept at the same index as the filter. The plain filter's data is a source and not an
		// Instance, so it must not go through InstanceOf; it gets 0 and is skipped again below.
		for (obs_source_t *filter : filters)
			setsBefore.push_back(plain ? 0 : InstanceOf(filter)->PublishedSets());
		const uint32_t laggedBefore = obs_get_lagged_frames();
		const uint32_t skippedBefore = video_output_get_skipped_frames(obs_get_video());
		const uint32_t framesBefore = obs_get_total_frames();
		// The profile is collected before the thread times here and after them at the end, so the
		// processor time of collecting it stays outside the measured span.
		const ProfileTotals profileBefore = m_options.profile ? TakeProfile() : ProfileTotals{};
		const ThreadSnapshot threadsBefore = TakeThreads();
		const auto start = std::chrono::steady_clock::now();

		// The host's average covers the last second: one sample a second.
		std::vector<double> samples;
		// The samples are taken after each second of sleep, so the first one covers measured time
		// and not the warm-up.
		for (int s = 0; s < m_options.seconds; s++) {
			Sleep(1.0);
			samples.push_back(double(obs_get_average_frame_time_ns()) / 1e6);
		}

		// The real time passed, which is a little more than the seconds asked for because the
		// sleeps overrun; the rates per second divide by it.
		const double elapsed =
			std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		result.lagged = obs_get_lagged_frames() - laggedBefore;
		result.skipped = video_output_get_skipped_frames(obs_get_video()) - skippedBefore;
		result.frames = obs_get_total_frames() - framesBefore;
		const CpuTimes cpu = CpuBetween(threadsBefore, TakeThreads());
		// At least one frame, so that a video thread that stood still does not lead to a division
		// by zero.
		result.cpuPerFrame = PerFrame(cpu, std::max(1.0, double(result.frames)));
		result.framesPerSecond = double(result.frames) / elapsed;
		const ProfileTotals profileAfter = m_options.profile ? TakeProfile() : ProfileTotals{};
		result.addedMiB = ResidentMiB() - residentBefore;
		for (double s : samples) {
			// Adds each sample's share of the mean, so no division is needed after the loop.
			result.frameMs += s / double(samples.size());
			result.frameMsMax = std::max(result.frameMsMax, s);
		}
		// Starts above the rates to be compared so that the first filter's rate replaces it;
		// without filters to count it stays 0, as no loop would lower it.
		result.setsPerSecondMin = filters.empty() || plain ? 0.0 : 1e9;
		for (size_t i = 0; i < filters.size() && !plain; i++) {
			const double rate =
				double(InstanceOf(filters[i])->PublishedSets() - setsBefore[i]) / elapsed;
			result.setsPerSecond += rate / double(filters.size());
			result.setsPerSecondMin = std::min(result.setsPerSecondMin, rate);
		}

		std::printf("  %-6s frame %6.2f ms (max %6.2f)  lagged %3u  skipped %3u  of %4u  "
			    "sets/s %5.1f (min %5.1f)  added %7.1f MiB\n",
			    label.c_str(), result.frameMs, result.frameMsMax, result.lagged, result.skipped,
			    result.frames, result.setsPerSecond, result.setsPerSecondMin, result.addedMiB);
		PrintCpu(result.cpuPerFrame);
		if (m_options.profile) {
			std::printf("    processor ms per frame by thread name:\n");
			for (const auto &[thread, ms] : result.cpuPerFrame.byName)
				if (ms >= 0.01)
					std::printf("      %-16s %7.2f\n", thread.c_str(), ms);
			PrintProfile(profileBefore, profileAfter, result.frames);
		}
		// Brings the finished case out at once; Fail in a later case would drop what is still in
		// stdout's buffer.
		std::fflush(stdout);

		// The channels are emptied first, so that the host stops rendering the sources before
		// their filters are taken off. Then the references held here are released, the filters'
		// before their sources'.
		for (int i = 0; i < sourceCount; i++)
			obs_set_output_source(uint32_t(i), nullptr);
		for (size_t i = 0; i < filters.size(); i++) {
			obs_source_filter_remove(sources[i], filters[i]);
			obs_source_release(filters[i]);
		}
		for (obs_source_t *source : sources)
			obs_source_release(source);
		// The host destroys sources on a thread of its own.
		Sleep(1.5);
		return result;
	}

private:
	// Valid only for a filter made by this module, since the cast is unchecked. The pointer
	// belongs to the host's filter and lasts no longer than it.
	static Plugin::MorvaneFilter::Instance *InstanceOf(obs_source_t *filter)
	{
		return static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(filter));
	}

	// The caller owns the result and releases it. A negative perf leaves "perfSetting" unset, so
	// that the filter's own default holds.
	obs_data_t *FilterSettings(int perf) const
	{
		obs_data_t *settings = obs_data_create();
		obs_data_set_int(settings, "Mask", m_options.mask);
		if (perf >= 0)
			obs_data_set_int(settings, "perfSetting", perf);
		obs_data_set_bool(settings, "drawmask", true);
		if (!m_options.demoFolder.empty()) {
			obs_data_set_bool(settings, "demoMode", true);
			obs_data_set_string(settings, "demoFolder", m_options.demoFolder.c_str());
			obs_data_set_double(settings, "demoInterval", 1e9);
			obs_data_set_double(settings, "demoDelay", 0.0);
		}
		return settings;
	}

	TestHost::Host &m_host;
	const Options &m_options;
};

// Takes a copy, so that sorting does not disturb the caller's order. An even count gives the mean
// of the middle two: 1, 3, 4 and 10 give 3.5. An empty list gives 0.
double Median(std::vector<double> values)
{
	if (values.empty())
		return 0.0;
	std::sort(values.begin(), values.end());
	const size_t n = values.size();
	return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char **argv)
{
	const Options options = ParseOptions(argc, argv);
	// Tried before the host starts, so that a wrong path is named at once and not after the wait
	// for a picture in Run.
	if (FILE *probe = std::fopen(options.video.c_str(), "rb"))
		std::fclose(probe);
	else
		Fail("cannot read " + options.video);

	// Started before the host, so that the scopes of its threads are recorded from their
	// beginning. What start-up adds drops out in PrintProfile's difference.
	if (options.profile)
		profiler_start();
	TestHost::Host::Options hostOptions;
	// The size and rate are also written out in Usage and in the heading printed below, which do
	// not follow a change made here.
	hostOptions.width = 1280;
	hostOptions.height = 720;
	hostOptions.fps = 30;
	std::string error;
	TestHost::Host *host = TestHost::Host::Start(hostOptions, &error);
	if (!host)
		Fail(error);

	// A demo folder takes the place of the numbered mask, so the file is only needed without one.
	// The module's function returns null for a file that does not exist, and its result is freed
	// with bfree, which accepts null.
	if (options.demoFolder.empty()) {
		const std::string file = "masks/mask" + std::to_string(options.mask + 1) + ".json";
		char *path = obs_find_module_file(host->Module(), file.c_str());
		const bool found = path != nullptr;
		bfree(path);
		if (!found)
			Fail("the module has no " + file + " (give --demo-folder to draw a test mask)");
	}

	std::printf("morvane-realtime: %s, 1280x720 at 30 fps, %d s per case, %d round(s)\n",
		    options.video.c_str(), options.seconds, options.rounds);
	std::printf("  mask: %s\n", options.demoFolder.empty()
					    ? ("\"Mask\" " + std::to_string(options.mask)).c_str()
					    : ("demo folder " + options.demoFolder).c_str());
	if (options.output)
		obs_add_raw_video_callback(nullptr, OnRawVideo, nullptr);
	std::printf("  video output: %s\n", options.output ? "raw frames taken every frame" : "idle");
	RegisterPlainFilter();
	Runner runner(*host, options);
	// Labels in the order they first ran; the map sorts them by name and would print "alone"
	// before "one" whatever order was asked for.
	std::vector<std::string> labels;
	std::map<std::string, std::vector<CaseResult>> results;
	// The rounds are the outer loop, so the cases alternate. A slow change in the machine's load
	// then touches all of them instead of falling on one.
	for (int round = 0; round < options.rounds; round++) {
		std::printf("round %d\n", round + 1);
		for (const std::string &name : options.cases) {
			// The choice matters only to a filter of this module; the others run once.
			const bool choose = name == "one" || name == "three";
			// A list with the single value -1 makes one pass with the filter's default, also for
			// the cases that the setting does not concern.
			const std::vector<int> perfs =
				choose && !options.perfSettings.empty() ? options.perfSettings : std::vector<int>{-1};
			for (const std::string &layer : choose ? options.maskLayers : std::vector<std::string>{""}) {
				for (const int perf : perfs) {
					// Only what varies enters the label: with layers "this,last" and values "0,3"
					// the cases are "one/this/p0", "one/this/p3" and so on, and with one choice of
					// each it stays "one".
					std::string label = layer.empty() || options.maskLayers.size() == 1 ? name : name + "/" + layer;
					if (perf >= 0 && perfs.size() > 1)
						label += "/p" + std::to_string(perf);
					// Set before Run makes its filters, and for each case anew, so a choice does
					// not carry over: the cases without a layer go back to ByRenderer.
					if (Utils::TestHooks *hooks = host->Hooks())
						hooks->maskLayerFrame = layer == "this"   ? Utils::TestHooks::MaskLayerFrame::ThisFrame
									: layer == "last" ? Utils::TestHooks::MaskLayerFrame::LastFrame
											  : Utils::TestHooks::MaskLayerFrame::ByRenderer;
					results[label].push_back(runner.Run(name, label, perf));
					if (std::find(labels.begin(), labels.end(), label) == labels.end())
						labels.push_back(label);
				}
			}
		}
	}

	// Takes the median of one figure over a label's runs. Each figure has its own median, so the
	// numbers in one printed row may come from different rounds.
	auto median = [&](const std::string &name, double CaseResult::*field) {
		std::vector<double> values;
		for (const CaseResult &r : results[name])
			values.push_back(r.*field);
		return Median(values);
	};
	std::printf("medians over %d round(s) (lagged and skipped: all rounds)\n", options.rounds);
	for (const std::string &name : labels) {
		// Added up over the rounds rather than reduced to a median, so that a rare lagged or
		// skipped frame still shows.
		uint32_t lagged = 0, skipped = 0, frames = 0;
		for (const CaseResult &r : results[name]) {
			lagged += r.lagged;
			skipped += r.skipped;
			frames += r.frames;
		}
		std::printf("  %-6s frame %6.2f ms  lagged %3u  skipped %3u  of %5u  sets/s %5.1f "
			    "(min %5.1f)  added %7.1f MiB\n",
			    name.c_str(), median(name, &CaseResult::frameMs), lagged, skipped, frames,
			    median(name, &CaseResult::setsPerSecond),
			    median(name, &CaseResult::setsPerSecondMin), median(name, &CaseResult::addedMiB));
		auto cpu = [&](double CpuTimes::*field) {
			std::vector<double> values;
			for (const CaseResult &r : results[name])
				values.push_back(r.cpuPerFrame.*field);
			return Median(values);
		};
		CpuTimes medians;
		medians.video = cpu(&CpuTimes::video);
		medians.rasterizer = cpu(&CpuTimes::rasterizer);
		medians.detection = cpu(&CpuTimes::detection);
		medians.others = cpu(&CpuTimes::others);
		medians.process = cpu(&CpuTimes::process);
		// The median of sums is not the sum of medians. With video 1, 2, 9 and others 5, 1, 2 the
		// sums 6, 3, 11 have the median 6, while the two medians add up to 4.
		std::vector<double> sums;
		for (const CaseResult &r : results[name])
			sums.push_back(r.cpuPerFrame.Threads());
		PrintCpu(medians, Median(sums));
	}
	// Compares one label with "alone" and prints nothing when either was not run. The frame time
	// is compared for any number of sources, the added processor time only for cases of one
	// source, whose decoding matches that of "alone".
	auto ratio = [&](const std::string &name, const char *label, bool oneSource) {
		if (results["alone"].empty() || results[name].empty())
			return;
		std::printf("  %s / source alone, frame time: %.2f\n", label,
			    median(name, &CaseResult::frameMs) / median("alone", &CaseResult::frameMs));
		if (!oneSource)
			return; // more sources than the source alone: not what the filters add
		// What the filters add: each round's case less the same round's source alone.
		const std::vector<CaseResult> &with = results[name], &without = results["alone"];
		// The runs are paired by index; the smaller count keeps the index inside both lists.
		const size_t pairs = std::min(with.size(), without.size());
		// Subtracts within each pair before taking the median, so load that both runs of a pair
		// share cancels out: 5 and 9 against 2 and 6 give 3 both times. The figure is passed in as
		// a function, so that sums such as Filters() work as well as plain fields.
		auto added = [&](auto figure) {
			std::vector<double> values;
			for (size_t i = 0; i < pairs; i++)
				values.push_back(figure(with[i].cpuPerFrame) - figure(without[i].cpuPerFrame));
			return Median(values);
		};
		// Frames per second turn milliseconds per frame into a share of one processor: 5 ms at 30
		// frames are 150 ms in each 1000, or 15 %, which is the product divided by 10.
		std::vector<double> rates;
		for (size_t i = 0; i < pairs; i++)
			rates.push_back(with[i].framesPerSecond);
		const double filters = added([](const CpuTimes &t) { return t.Filters(); });
		std::printf("  %s adds, processor ms per frame: video thread %+.2f  rasterizer %+.2f  "
			    "detection %+.2f  others %+.2f\n"
			    "      all but the video thread and the rasterizer %+.2f (%.0f %% of a processor)  "
			    "all threads %+.2f  process clock %+.2f\n",
			    label, added([](const CpuTimes &t) { return t.video; }),
			    added([](const CpuTimes &t) { return t.rasterizer; }),
			    added([](const CpuTimes &t) { return t.detection; }),
			    added([](const CpuTimes &t) { return t.others; }), filters,
			    filters * Median(rates) / 10.0, added([](const CpuTimes &t) { return t.Threads(); }),
			    added([](const CpuTimes &t) { return t.process; }));
		// The detection time grows only from threads of that exact name, so zero in each run is
		// taken as the name being absent. The plain filter is exempt, as it has no detection.
		if (name != "plain" && std::none_of(with.begin(), with.end(), [](const CaseResult &r) {
			    return r.cpuPerFrame.detection > 0.0;
		    }))
			std::printf("      (no thread is named \"morvane: detect\": this build's detection thread "
				    "counts among the others)\n");
	};
	// Every case against the source alone: each mask layer choice and setting of its own.
	for (const std::string &label : labels) {
		// The part before the first slash is the case and the rest its choices: "one/last/p2"
		// gives "one" and " (last/p2)". Without a slash find returns npos, substr takes the whole
		// label, and the variant stays empty.
		const std::string name = label.substr(0, label.find('/'));
		const std::string variant = label.size() > name.size() ? " (" + label.substr(name.size() + 1) + ")" : "";
		if (name == "one")
			ratio(label, ("one filter" + variant).c_str(), true);
		else if (name == "three")
			ratio(label, ("three filters" + variant).c_str(), false);
		else if (name == "plain")
			ratio(label, "plain filter", true);
	}
	// Looks up the bare labels, so the line appears when both cases ran with a single layer and at
	// most one performance value; longer labels are not compared here.
	if (!results["one"].empty() && !results["three"].empty())
		std::printf("  three filters / one filter, memory added: %.2f\n",
			    median("three", &CaseResult::addedMiB) / median("one", &CaseResult::addedMiB));

	// Removed with the same function and parameter it was added with, which is how the host finds
	// it, and before the shutdown takes the video output away.
	if (options.output)
		obs_remove_raw_video_callback(OnRawVideo, nullptr);
	// The log is asked for only when a file was named; otherwise the shutdown gets a null pointer
	// in its place.
	std::vector<TestHost::LogLine> log;
	TestHost::Host::Shutdown(nullptr, options.logFile.empty() ? nullptr : &log);
	if (!options.logFile.empty()) {
		if (FILE *out = std::fopen(options.logFile.c_str(), "w")) {
			for (const TestHost::LogLine &line : log)
				std::fprintf(out, "%s\n", line.text.c_str());
			std::fclose(out);
		}
	}
	return 0;
}
