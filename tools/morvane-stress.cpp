// Makes the filter's rare faults common: attaches a filter to a source the host's video thread
// shows, lets 1 to 3 frames run, and removes it at a random moment inside a frame, over and
// over; or destroys filters in the middle of a long demo load and times their teardown. The
// cycles run in worker processes (this program with --worker), which a supervisor restarts
// after a crash; every crash, sanitizer report or stall is counted and its stacks kept.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ToolArguments.h"
#include "TestHost.h"
#include "platform/ChildProcess.h"
#include "platform/VirtualDisplay.h"
#include "utils/TestHooks.h"

#include <util/base.h>

// Plays two roles, chosen in main by --worker. RunSupervisor gives each job a thread that loops
// over RunOne, which spawns a worker and turns its standard output into a RunEnd; the thread then
// adds that to Totals under its mutex. RunWorker starts the host and attaches and removes filters
// on its main thread, while OnLog counts destructions in the shared LogWatch that this thread
// polls. The two roles meet in plain text lines (progress, stall, destroys, teardowns, late,
// problems, problem, done) and in the exit status, so a changed Say format needs its parser in
// RunOne or the job loop changed too.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's own handler prints the faulting stack; one of ours would replace it.
constexpr bool kSanitized = true;
#else
// CatchCrashes installs OnCrash when this is false; the supervisor also names the build kind in
// its banner.
constexpr bool kSanitized = false;
#endif

// The defaults quoted here are written a second time as the initial values in Arguments, so a
// change to one needs the other. --worker is left out because the supervisor passes it itself.
const char *const Usage =
	"usage: morvane-stress [--mode removals|demo-load] [--removals N] [--minutes M] [--jobs J]\n"
	"                      [--source picture|video|both] [--demo-masks K]\n"
	"                      [--fps F] [--in-flight K] [--render-delay-us U] [--seed S]\n"
	"                      [--module FILE --data DIR] [--report DIR] [--max-crashes C]\n"
	"                      [--stall-seconds T]\n"
	"\n"
	"Attaches a face-mask filter to a source that the host's video thread shows, runs 1 to 3\n"
	"frames, sleeps a random part of a frame and removes the filter (while the video thread\n"
	"may be drawing it), N times in all, in J worker processes of a headless host each (run\n"
	"it under xvfb-run, or it starts a virtual display of its own). A worker that crashes is\n"
	"counted and restarted for the removals it had left; its stacks (every thread's, taken by\n"
	"gdb, or the sanitizer's report in a sanitizer build) are kept in the report folder and the\n"
	"crashing one printed. A worker whose video thread runs no frame, or whose filters are not\n"
	"destroyed, for T seconds is counted as stalled, its stacks taken, and restarted. At the\n"
	"end it prints the counts, the destruction times (each filter's destroy callback, from its\n"
	"\"Finalizing...\" to its \"Finalized.\" log line) and the warning and error lines logged.\n"
	"It exits 0 when nothing crashed, stalled or was reported, 1 otherwise.\n"
	"\n"
	"With --mode demo-load each cycle instead attaches the filter in demo mode to a folder of\n"
	"K copies of a small mask (tests/masks/plugin-red.json), waits until 1 to 4 of them have\n"
	"loaded, removes and releases it, and waits for its destruction before the next cycle:\n"
	"the teardown is timed from the release to the \"Finalized.\" line, and the ones over 1 s\n"
	"are counted (they fail the run only with --teardown-limit).\n"
	"\n"
	"  --mode MODE        removals (the default) or demo-load\n"
	"  --removals N       filters to attach and remove in all (default 10000)\n"
	"  --minutes M        ends the run after M minutes of real time, even short of N\n"
	"                     (default: no limit)\n"
	"  --jobs J           worker processes running at once (default 2)\n"
	"  --source KIND      what the filter is attached to: a still picture\n"
	"                     (tests/photos/astronaut.png), a playing video\n"
	"                     (tests/videos/astronaut-pan-720p30.mp4), or both in turns (default)\n"
	"  --fps F            the host's frame rate (default 60)\n"
	"  --in-flight K      filters released but not yet destroyed that a worker allows before\n"
	"                     it waits (default 2)\n"
	"  --render-delay-us U  when the module has test hooks, holds each render at its start\n"
	"                     for a random 0 to U microseconds, widening the window in which a\n"
	"                     removal meets a render (default 0: off)\n"
	"  --seed S           the first worker's random seed (default: from the clock)\n"
	"  --module FILE      the module to load (default: this build's)\n"
	"  --data DIR         its data folder (default: this build's)\n"
	"  --report DIR       where each worker's output and stacks are kept (default: a new\n"
	"                     folder under the temporary folder)\n"
	"  --max-crashes C    stops restarting after C crashes and stalls in all (default 20)\n"
	"  --stall-seconds T  (default 60)\n"
	"  --demo-masks K     masks in the demo folder of demo-load mode (default 400)\n"
	"  --teardown-limit S fails the run when any teardown takes longer than S seconds\n"
	"                     (default: reported only)\n";

// Status 2 stands for a setup or usage error, apart from 1 for a failed run and 3 for a stall.
// _exit skips static destructors, which matters because this can be called while the host's
// threads or other job threads still run. In a worker the message lands in that run's log file,
// where its standard error goes.
[[noreturn]] void Fail(const std::string &message)
{
	std::fprintf(stderr, "morvane-stress: %s\n", message.c_str());
	std::fflush(stderr);
	_exit(2);
}

// Shared by both roles. The supervisor hands the fields on to its workers one by one in
// RunSupervisor, so a new option that a worker needs must be added there as well as in Parse.
struct Arguments {
	long removals = 10000;
	// Zero means no limit.
	double minutes = 0;
	int jobs = 2;
	std::string source = "both";
	int fps = 60;
	int inFlight = 2;
	// Zero leaves the render hook unset, so a module without test hooks will do.
	long renderDelayUs = 0;
	unsigned long seed = 0;
	// Tells a given --seed 0 from no seed at all; without one the supervisor takes its seed from
	// the clock.
	bool seeded = false;
	// An empty module and data pair stands for this build's own; Parse refuses one without the
	// other.
	std::string module, data, report;
	int maxCrashes = 20;
	double stallSeconds = 60;
	bool worker = false;
	std::string mode = "removals";
	int demoMasks = 400;
	// In seconds; zero means no teardown is counted as over the limit.
	double teardownLimit = 0;
};

// Hands Fail over as the error handler, so a rejected number is reported under this program's
// name.
double Number(const std::string &option, const std::string &text, double low, double high)
{
	return NumberArgument(option, text, low, high, Fail);
}

// Reads the user's command line and also the one the supervisor builds for a worker, so the ranges
// here bind both. That is why the supervisor raises the minutes left to at least 0.01 before
// passing them on.
Arguments Parse(int argc, char **argv)
{
	Arguments args;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg == "--help" || arg == "-h") {
			std::fputs(Usage, stdout);
			std::exit(0);
		}
		// Takes no value, so it must be handled before the check for a missing one; otherwise
		// --worker would swallow the option after it.
		if (arg == "--worker") {
			args.worker = true;
			continue;
		}
		if (i + 1 >= argc)
			Fail("missing value after " + arg + " (see --help)");
		// Steps i past the value, so the loop's own increment lands on the next option.
		const std::string value = argv[++i];
		if (arg == "--removals")
			args.removals = static_cast<long>(Number(arg, value, 1, 1e9));
		else if (arg == "--minutes")
			args.minutes = Number(arg, value, 0.01, 1e6);
		else if (arg == "--jobs")
			args.jobs = static_cast<int>(Number(arg, value, 1, 64));
		else if (arg == "--source") {
			// Checked here because RunWorker tests only for being unequal to one kind: an unknown
			// word would make it create both sources without a complaint.
			if (value != "picture" && value != "video" && value != "both")
				Fail("--source is picture, video or both");
			args.source = value;
		} else if (arg == "--fps")
			args.fps = static_cast<int>(Number(arg, value, 1, 1000));
		else if (arg == "--in-flight")
			args.inFlight = static_cast<int>(Number(arg, value, 1, 1000));
		else if (arg == "--render-delay-us")
			args.renderDelayUs = static_cast<long>(Number(arg, value, 0, 1e7));
		else if (arg == "--seed") {
			args.seed = static_cast<unsigned long>(Number(arg, value, 0, 4e9));
			args.seeded = true;
		} else if (arg == "--module")
			args.module = fs::absolute(value).string();
		else if (arg == "--data")
			args.data = fs::absolute(value).string();
		else if (arg == "--report")
			args.report = fs::absolute(value).string();
		else if (arg == "--max-crashes")
			args.maxCrashes = static_cast<int>(Number(arg, value, 0, 1e6));
		else if (arg == "--stall-seconds")
			args.stallSeconds = Number(arg, value, 1, 86400);
		else if (arg == "--mode") {
			if (value != "removals" && value != "demo-load")
				Fail("--mode is removals or demo-load");
			args.mode = value;
		} else if (arg == "--demo-masks")
			args.demoMasks = static_cast<int>(Number(arg, value, 2, 100000));
		else if (arg == "--teardown-limit")
			args.teardownLimit = Number(arg, value, 0.001, 86400);
		else
			Fail("unknown option " + arg + " (see --help)");
	}
	// Both empty or both set is accepted. The supervisor relies on this when it tests the module
	// alone and then forwards the two together.
	if (args.module.empty() != args.data.empty())
		Fail("--module and --data go together");
	return args;
}

// ---------------------------------------------------------------------------------------
// The worker: one headless host, removals until its count or its deadline is reached. It
// tells the supervisor its progress on its standard output, one line at a time.

// Every thread's stack of this process, written by gdb attached from outside to standard
// error. Called from the crash handler, so only async-signal-safe calls.
void StacksFromGdb()
{
	// Formatted before the fork, so the child has nothing left to do but redirect its output and
	// start gdb.
	char pid[24];
	std::snprintf(pid, sizeof(pid), "%d", static_cast<int>(getpid()));
	const pid_t child = fork();
	if (child == 0) {
		// Sends gdb's output to standard error, the run's log file. Standard output is the pipe to
		// the supervisor, where stack lines would be read as progress messages.
		dup2(2, 1);
		const char *argv[] = {"/usr/bin/gdb",
				      "-p",
				      pid,
				      "-batch",
				      "-nx",
				      "-ex",
				      "set pagination off",
				      "-ex",
				      "info threads",
				      "-ex",
				      "thread apply all bt",
				      nullptr};
		// execv does not search PATH, hence the absolute path above. Where gdb is not installed
		// there, the child exits with 127 and the log holds the crash line without stacks.
		execv(argv[0], const_cast<char **>(argv));
		_exit(127);
	}
	if (child > 0) {
		int status = 0;
		// The process must stay alive while gdb is attached to it, so this waits for gdb to end
		// and starts waiting again when a signal interrupts it.
		while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
		}
	}
}

// Writes the marker line that StackExcerpt looks for, then the stacks, then the closing marker
// that ends the last thread's block. The wording of both markers is therefore part of what the
// supervisor parses.
void OnCrash(int signal)
{
	char line[96];
	const int n = std::snprintf(line, sizeof(line), "\nmorvane-stress: CRASH signal %d (%s); every thread's stack:\n",
				    signal, strsignal(signal));
	// Tests the result only to use it: when standard error cannot be written there is nowhere left
	// to report that.
	if (n > 0 && write(2, line, static_cast<size_t>(n)) < 0) {
	}
	StacksFromGdb();
	const char end[] = "morvane-stress: end of stacks\n";
	if (write(2, end, sizeof(end) - 1) < 0) {
	}
	// Ends with the signal, so the supervisor sees how it died.
	std::signal(signal, SIG_DFL);
	// SA_NODEFER keeps the signal unblocked inside the handler, so with the default action
	// restored this ends the process at once, and the supervisor's WIFSIGNALED sees the original
	// signal number.
	raise(signal);
}

// Must run before the host starts, so that a crash during its startup is caught too. The ptrace
// permission is set in sanitizer builds as well, because the stall path runs gdb there.
void CatchCrashes()
{
	// Lets gdb attach to this process wherever ptrace is limited to descendants.
	prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
	if (kSanitized)
		return;
	struct sigaction action {};
	// SA_RESETHAND puts the default action back on entry, so a second fault of the same kind
	// inside OnCrash ends the process instead of entering the handler again.
	action.sa_handler = OnCrash;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESETHAND | SA_NODEFER;
	for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
		sigaction(signal, &action, nullptr);
}

// What the worker learns from the host's log: each filter's destruction and its time, and the
// lines at warning level or worse.
struct LogWatch {
	// Guards all the fields below: OnLog writes them on whichever thread logs, while the worker's
	// main thread reads them.
	std::mutex mutex;
	std::map<std::string, Clock::time_point> finalizing; // by the instance's address
	// Only ever grows. The worker loops compare it with the number of filters released to learn
	// how many are still waiting for destruction, so a \"Finalized.\" line counts here even when
	// no start time was found for it.
	uint64_t finalized = 0;
	// The time of the newest \"Finalized.\" line, which RunDemoLoads uses as the end of a
	// teardown.
	Clock::time_point lastFinalized;
	uint64_t loads = 0; // masks loaded
	double longestDestroy = 0;
	double totalDestroy = 0;
	// One duration in seconds for each destruction whose start was seen; EndWorker sorts a copy
	// for its percentile.
	std::vector<double> destroys;
	uint64_t problems = 0;
	std::vector<std::string> problemLines; // the first of them
};
// Global because the log handler is installed with a null parameter and so has no other way to
// reach it.
LogWatch watch;

// The instance address in "[Morvane] <ADDR> Finalizing..." and "... Finalized.".
std::string InstanceAddress(const char *text)
{
	// For \"[Morvane] <0x5a10> Finalizing...\" this gives \"0x5a10\". Without a complete pair of
	// brackets the result is an empty string.
	const char *open = std::strchr(text, '<');
	const char *close = open ? std::strchr(open, '>') : nullptr;
	return close ? std::string(open + 1, close) : std::string();
}

void OnLog(int level, const char *format, va_list args, void *)
{
	// A longer message is cut to fit; the markers are searched for in what remains.
	char text[4096];
	va_list copy;
	// Formats from a copy, so the caller's argument list is left unread.
	va_copy(copy, args);
	vsnprintf(text, sizeof(text), format, copy);
	va_end(copy);
	// Taken before the lock, so waiting for another thread that is logging does not lengthen a
	// measured destruction.
	const auto now = Clock::now();
	std::lock_guard<std::mutex> lock(watch.mutex);
	if (std::strstr(text, "[Morvane]")) {
		if (std::strstr(text, "' successful!")) {
			watch.loads++;
		} else if (std::strstr(text, "> Finalizing...")) {
			// Keyed by address so that destructions that overlap are timed apart. An address can
			// come back for a later filter; the entry is erased on \"Finalized.\", and a new start
			// overwrites whatever is there.
			watch.finalizing[InstanceAddress(text)] = now;
		} else if (std::strstr(text, "> Finalized.")) {
			watch.finalized++;
			watch.lastFinalized = now;
			auto it = watch.finalizing.find(InstanceAddress(text));
			if (it != watch.finalizing.end()) {
				const double took = std::chrono::duration<double>(now - it->second).count();
				watch.finalizing.erase(it);
				watch.longestDestroy = std::max(watch.longestDestroy, took);
				watch.totalDestroy += took;
				watch.destroys.push_back(took);
			}
		}
	}
	// libobs numbers its levels downwards with severity, errors below warnings and warnings below
	// information, so this takes warnings and anything worse. Whatever the host logged before the
	// handler was installed is not counted.
	if (level <= LOG_WARNING) {
		watch.problems++;
		// Keeps the first 20 texts, while problems goes on counting beyond them.
		if (watch.problemLines.size() < 20)
			watch.problemLines.push_back(text);
	}
}

// Holds a render at its start for a random time (the module's test hook).
std::atomic<long> g_renderDelayUs{0};
void DelayRender(obs_source_t *)
{
	// One generator per thread needs no lock. It is seeded from the thread's id, so these delays
	// do not follow --seed.
	thread_local std::minstd_rand random(static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
	// Both ends are included: with 500 the remainder by 501 gives 0 to 500 microseconds.
	const long most = g_renderDelayUs.load();
	if (most > 0)
		std::this_thread::sleep_for(std::chrono::microseconds(random() % (most + 1)));
}

// Sends one line to the supervisor. The callers are all on the worker's main thread, so the text
// and its newline are not mixed with another line.
void Say(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	std::vfprintf(stdout, format, args);
	va_end(args);
	std::fputc('\n', stdout);
	// Standard output is a pipe here and so fully buffered; without the flush a crash would lose
	// the last progress lines, and the supervisor would repeat removals already made.
	std::fflush(stdout);
}

// Prints the worker's figures and ends it without running the host's static destructors.
[[noreturn]] void EndWorker(const std::vector<obs_source_t *> &sources, long done, const std::vector<double> &teardowns,
			    long late, double teardownLimit)
{
	// The hook is cleared first, so the frames drawn during shutdown are not held back.
	Utils::TestHooks *hooks = TestHost::Host::Get()->Hooks();
	if (hooks)
		hooks->renderStart = nullptr;
	// Said before the teardown of the host, so the count survives if that crashes.
	Say("progress %ld", done);
	// The output channels let go of the sources before the worker gives up its own references and
	// the host shuts down.
	for (size_t i = 0; i < sources.size(); i++)
		obs_set_output_source(static_cast<uint32_t>(i), nullptr);
	for (obs_source_t *source : sources)
		obs_source_release(source);
	TestHost::Host::Shutdown();
	// Takes its list by value because it sorts it. Sorted ascending, the 99th percentile is the
	// element at size * 99 / 100: with 200 values that is index 198, the second largest, and with
	// 50 it is index 49, the largest. An empty list prints zeros.
	auto line = [](const char *name, std::vector<double> sorted, double limit) {
		std::sort(sorted.begin(), sorted.end());
		double total = 0;
		for (double t : sorted)
			total += t;
		const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
		Say("%s %zu total %.6f longest %.6f p99 %.6f over1s %ld overlimit %ld", name, sorted.size(), total,
		    sorted.empty() ? 0.0 : sorted.back(), p99,
		    static_cast<long>(std::count_if(sorted.begin(), sorted.end(), [](double t) { return t > 1.0; })),
		    static_cast<long>(std::count_if(sorted.begin(), sorted.end(),
						    [&](double t) { return limit > 0 && t > limit; })));
	};
	{
		std::lock_guard<std::mutex> lock(watch.mutex);
		// A limit of 0 switches the over-limit count off, since --teardown-limit applies to the
		// time from the release and not to the destroy callback alone.
		line("destroys", watch.destroys, 0);
		if (!teardowns.empty())
			line("teardowns", teardowns, teardownLimit);
		Say("late %ld", late);
		Say("problems %llu", static_cast<unsigned long long>(watch.problems));
		for (const std::string &text : watch.problemLines)
			Say("problem %s", text.c_str());
	}
	// Comes after the shutdown and the figures. The supervisor takes a run without this line as
	// unclean, whatever its exit status.
	Say("done %ld", done);
	std::fflush(stdout);
	// The host's library is not unloaded: static destructors of the module would run after
	// its graphics are gone.
	_exit(0);
}

// Destroys filters in the middle of a long demo load: each is attached in demo mode to a
// folder of many masks, removed once 1 to 4 of them have loaded, and its teardown timed from
// its release to its "Finalized." line before the next one is made.
template <class Stalled>
int RunDemoLoads(const Arguments &args, TestHost::Host *host, const std::vector<obs_source_t *> &sources,
		 Clock::time_point deadline, std::chrono::milliseconds stall, Stalled stalled)
{
	// mkdtemp replaces the X letters in place, so it needs this writable string, and the folder's
	// path is read back from it.
	std::string pattern = (fs::temp_directory_path() / "morvane-stress-demo-XXXXXX").string();
	if (!mkdtemp(pattern.data()))
		Fail("cannot create a demo folder");
	const fs::path folder = pattern;
	for (int i = 0; i < args.demoMasks; i++) {
		char name[32];
		// Zero padding keeps the names in number order when sorted as text: m00002.json comes
		// before m00010.json.
		std::snprintf(name, sizeof(name), "m%05d.json", i);
		fs::copy_file(TestHost::TestFile("masks/plugin-red.json"), folder / name);
	}
	// One settings object serves all the cycles and is released after the last.
	obs_data_t *settings = obs_data_create();
	obs_data_set_bool(settings, "demoMode", true);
	obs_data_set_string(settings, "demoFolder", folder.c_str());

	std::mt19937_64 random(args.seed);
	std::vector<double> teardowns;
	long done = 0, late = 0;
	// Takes the lock for a single read, so OnLog is never held up while this thread sleeps.
	auto loads = [] {
		std::lock_guard<std::mutex> lock(watch.mutex);
		return watch.loads;
	};
	for (; done < args.removals && Clock::now() < deadline; done++) {
		obs_source_t *source = sources[static_cast<size_t>(done) % sources.size()];
		// Read before the filter is attached, so a load logged during the attachment still counts
		// towards this cycle.
		const uint64_t before = loads();
		obs_source_t *filter = host->AttachFilter(source, settings);
		if (!filter)
			Fail("the module offers no \"morvane_filter\"");
		// The current mask's load, then 1 to 4 of the folder's.
		const uint64_t wanted = before + 2 + random() % 4;
		const auto until = Clock::now() + stall;
		// Here and in the wait below, stalled ends the process and does not return, which is why
		// neither loop has another way out on a timeout.
		while (loads() < wanted) {
			if (Clock::now() > until)
				stalled("the demo load did not begin");
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		// Counts a cycle whose folder had been loaded in full by the time of the removal, so that
		// its teardown did not meet a load in progress.
		if (loads() >= before + 1 + static_cast<uint64_t>(args.demoMasks))
			late++;
		// Taken before the filter is removed from its source, so the teardown time includes that
		// call as well as the release.
		const auto released = Clock::now();
		obs_source_filter_remove(source, filter);
		obs_source_release(filter);
		for (;;) {
			{
				std::lock_guard<std::mutex> lock(watch.mutex);
				// Each cycle waits for its own destruction, so the count equals done when a cycle
				// begins and exceeds it once this filter is gone. In the first cycle, with done at
				// 0, the first \"Finalized.\" line ends the wait.
				if (static_cast<long>(watch.finalized) > done) {
					teardowns.push_back(
						std::chrono::duration<double>(watch.lastFinalized - released).count());
					break;
				}
			}
			if (Clock::now() > released + stall)
				stalled("the filter was not destroyed");
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		// Each one: the supervisor then knows how far a worker that crashes had come.
		Say("progress %ld", done + 1);
	}
	// EndWorker ends the process without running destructors, so the settings and the folder have
	// to be cleaned up before it is called.
	obs_data_release(settings);
	std::error_code ignored;
	fs::remove_all(folder, ignored);
	EndWorker(sources, done, teardowns, late, args.teardownLimit);
}

int RunWorker(const Arguments &args)
{
	CatchCrashes();
	// Limits the threads of Mesa's software renderer, so that several workers do not crowd each
	// other out. The final 0 keeps a value already set by the user, and the call comes before the
	// host starts its graphics.
	setenv("LP_NUM_THREADS", "2", 0);
	TestHost::Host::Options options;
	options.fps = static_cast<uint32_t>(args.fps);
	options.modulePath = args.module;
	options.dataDir = args.data;
	std::string error;
	TestHost::Host *host = TestHost::Host::Start(options, &error);
	if (!host)
		Fail(error);
	// Replaces the host's collecting handler: a long run would keep every line.
	base_set_log_handler(OnLog, nullptr);

	// The worker holds a reference to each source until EndWorker releases it. With both kinds the
	// picture is at index 0 and the video at 1, and the cycles alternate between them through done
	// modulo the size.
	std::vector<obs_source_t *> sources;
	if (args.source != "video")
		sources.push_back(host->MakeSource(TestHost::TestFile("photos/astronaut.png"), &error));
	if (args.source != "picture")
		sources.push_back(host->MakeSource(TestHost::TestFile("videos/astronaut-pan-720p30.mp4"), &error));
	for (obs_source_t *source : sources)
		if (!source)
			Fail(error);
	// One output channel each: the video thread ticks and draws both every frame.
	for (size_t i = 0; i < sources.size(); i++)
		obs_set_output_source(static_cast<uint32_t>(i), sources[i]);
	const auto stall = std::chrono::milliseconds(static_cast<long long>(args.stallSeconds * 1000));
	for (obs_source_t *source : sources) {
		const auto until = Clock::now() + stall;
		// A size of 0 means there is nothing to draw yet, as with a video before its first frame,
		// so the removals start once every source has a size.
		while (obs_source_get_width(source) == 0 && Clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		if (obs_source_get_width(source) == 0)
			Fail("a source never got a size");
	}

	Utils::TestHooks *hooks = host->Hooks();
	if (args.renderDelayUs > 0) {
		if (!hooks)
			Fail("--render-delay-us needs a module with test hooks");
		// The delay is stored before the hook is set, so the first render that calls it already
		// sees the limit.
		g_renderDelayUs = args.renderDelayUs;
		hooks->renderStart = DelayRender;
	}

	std::mt19937_64 random(args.seed);
	// The length of a frame in microseconds, about 16667 at 60 frames a second; the sleep before a
	// removal is drawn from 0 up to this.
	const double frameUs = 1e6 / args.fps;
	// Counted from here, after the host's startup and the wait for the sources, so loading time
	// does not use up the minutes. Without a limit, the largest time point keeps the comparison in
	// the loops true.
	const auto deadline = args.minutes > 0
				      ? Clock::now() + std::chrono::milliseconds(static_cast<long long>(args.minutes * 60000))
				      : Clock::time_point::max();
	// Tells the supervisor first and takes the stacks second, so the run counts as stalled even if
	// gdb hangs and the worker has to be killed.
	auto stalled = [&](const char *what) {
		Say("stall %s", what);
		std::fprintf(stderr, "\nmorvane-stress: STALL (%s); every thread's stack:\n", what);
		std::fflush(stderr);
		StacksFromGdb();
		std::fprintf(stderr, "morvane-stress: end of stacks\n");
		std::fflush(stderr);
		_exit(3);
	};
	Say("started seed %lu", args.seed);
	long done = 0;
	if (args.mode == "demo-load")
		return RunDemoLoads(args, host, sources, deadline, stall, stalled);
	for (; done < args.removals && Clock::now() < deadline; done++) {
		obs_source_t *source = sources[static_cast<size_t>(done) % sources.size()];
		// The filter comes with a reference that this loop gives back below; removing it from the
		// source does not release that one.
		obs_source_t *filter = host->AttachFilter(source, nullptr);
		if (!filter)
			Fail("the module offers no \"morvane_filter\"");
		const int frames = 1 + static_cast<int>(random() % 3);
		// Lets the video thread run the filter before the removal. A false result means the frames
		// did not come within the stall time.
		if (!host->RunFrames(frames, stall))
			stalled("the video thread ran no frame");
		std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(
			std::uniform_real_distribution<double>(0.0, frameUs)(random))));
		obs_source_filter_remove(source, filter);
		obs_source_release(filter);

		// Destruction runs on the host's own thread: bounds how many are queued there.
		const auto until = Clock::now() + stall;
		for (;;) {
			uint64_t finalized;
			{
				std::lock_guard<std::mutex> lock(watch.mutex);
				finalized = watch.finalized;
			}
			// At this point done + 1 filters have been released, so this leaves at most inFlight
			// undestroyed. With 2 allowed and done at 4, five are released: 2 finalized keeps
			// waiting (4 is not above 4), 3 goes on.
			if (static_cast<long>(finalized) + args.inFlight > done)
				break;
			if (Clock::now() > until)
				stalled("the released filters were not destroyed");
			std::this_thread::sleep_for(std::chrono::microseconds(500));
		}
		// Each one: the supervisor then knows how far a worker that crashes had come.
		Say("progress %ld", done + 1);
	}
	// The last ones destroyed too.
	const auto until = Clock::now() + stall;
	for (;;) {
		{
			std::lock_guard<std::mutex> lock(watch.mutex);
			// Here done equals the number released, so this waits until none is left in the queue
			// and the figures cover all of them.
			if (static_cast<long>(watch.finalized) >= done)
				break;
		}
		if (Clock::now() > until)
			stalled("the released filters were not destroyed");
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EndWorker(sources, done, {}, 0, 0);
}

// ---------------------------------------------------------------------------------------
// The supervisor: runs the workers, restarts them after a crash, and adds up what they say.

struct Totals {
	// Held by the job threads while they add a run and by the ticker while it reads. The summary
	// reads without it, after those threads have been joined.
	std::mutex mutex;
	long removals = 0;
	int crashes = 0, stalls = 0, reports = 0, runs = 0;
	uint64_t destroys = 0, over1s = 0, problems = 0;
	// In seconds. Percentiles of separate runs cannot be added up or averaged into one for the
	// whole, so the worst run's is kept.
	double destroyTotal = 0, longestDestroy = 0, worstP99 = 0;
	uint64_t teardowns = 0, teardownsOver1s = 0, teardownsOverLimit = 0, late = 0;
	double teardownTotal = 0, longestTeardown = 0, worstTeardownP99 = 0;
	std::vector<std::string> problemLines;
	std::vector<std::string> caught; // a summary of each crash, stall or report, with its stack
};

// The stack worth printing from a worker's standard error: the sanitizer's report, or gdb's
// stack of the thread that crashed (the one with the signal handler in it) and the thread list.
std::string StackExcerpt(const std::string &errors)
{
	std::vector<std::string> lines;
	std::istringstream in(errors);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	std::string out;
	// A sanitizer's report: from its header to the end of its first stack and summary.
	for (size_t i = 0; i < lines.size(); i++) {
		// The sanitizers print these headers themselves. The first one found is used, up to its
		// SUMMARY line or 60 lines, and later reports stay in the log file.
		if (lines[i].find("ERROR: AddressSanitizer") != std::string::npos ||
		    lines[i].find("WARNING: ThreadSanitizer") != std::string::npos ||
		    lines[i].find("runtime error:") != std::string::npos) {
			for (size_t j = i; j < lines.size() && j < i + 60; j++) {
				out += lines[j] + "\n";
				if (lines[j].find("SUMMARY:") != std::string::npos)
					break;
			}
			return out;
		}
	}
	// gdb's: the thread whose stack holds the signal handler, or, for a stall, the video thread
	// and the filter's threads.
	size_t start = std::string::npos;
	// Runs to the end without a break, so the last marker wins when a log holds more than one, for
	// instance a crash after a stall.
	for (size_t i = 0; i < lines.size(); i++)
		if (lines[i].rfind("morvane-stress: CRASH", 0) == 0 || lines[i].rfind("morvane-stress: STALL", 0) == 0)
			start = i;
	// No marker means the worker ended without its handlers, as when it was killed or left through
	// Fail; the last 3000 characters are the likeliest to say why.
	if (start == std::string::npos)
		return errors.size() > 3000 ? errors.substr(errors.size() - 3000) : errors;
	out += lines[start] + "\n";
	const bool crash = lines[start].find("CRASH") != std::string::npos;
	for (size_t i = start; i < lines.size(); i++) {
		// gdb's backtraces start each thread with \"Thread \" in the first column, whereas the
		// rows of its \"info threads\" table begin with spaces or an asterisk and are passed over.
		if (lines[i].rfind("Thread ", 0) != 0)
			continue;
		size_t end = i + 1;
		bool wanted = false;
		while (end < lines.size() && lines[end].rfind("Thread ", 0) != 0 &&
		       lines[end].rfind("morvane-stress:", 0) != 0) {
			// After a crash the signal handler's frame marks the thread that faulted. A stall has
			// no such thread, so those with the module's or the video thread's names in their
			// stacks are taken.
			if (crash ? lines[end].find("<signal handler called>") != std::string::npos
				  : (lines[end].find("Morvane") != std::string::npos ||
				     lines[end].find("obs_graphics_thread") != std::string::npos))
				wanted = true;
			end++;
		}
		if (wanted)
			for (size_t j = i; j < end && j < i + 40; j++)
				out += lines[j] + "\n";
	}
	return out;
}

std::string ReadFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs one worker process to its end; what it did and how it ended.
struct RunEnd {
	// The last progress figure received, a running count and not a sum. A removal under way when
	// the worker crashed is not in it and is made again by the next run.
	long removals = 0;
	bool done = false;
	// Set by the worker's own stall line or when the supervisor killed it for its silence.
	bool stalled = false;
	// The raw status from waitpid, to be read with the WIF macros.
	int status = 0;
	std::vector<std::string> lines;
};

RunEnd RunOne(const std::string &self, const std::vector<std::string> &workerArgs, const std::string &errorsPath,
	      double stallSeconds, std::atomic<long> *live)
{
	RunEnd end;
	int pipeFds[2];
	// Several job threads spawn workers at once. Without O_CLOEXEC another worker could inherit
	// this write end and hold the pipe open after its owner had died, so the end of file would
	// come late.
	if (pipe2(pipeFds, O_CLOEXEC) != 0)
		Fail("pipe: " + std::string(std::strerror(errno)));
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// The copy on descriptor 1 does not carry the close-on-exec flag, so it survives into the
	// worker while the original pair is closed there.
	posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
	posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
	std::vector<char *> argv;
	// The pointers refer into self and workerArgs, which outlive the spawn; the null entry added
	// last ends the list.
	argv.push_back(const_cast<char *>(self.c_str()));
	for (const std::string &arg : workerArgs)
		argv.push_back(const_cast<char *>(arg.c_str()));
	argv.push_back(nullptr);
	pid_t pid = -1;
	const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	// While the supervisor holds a write end of its own, read would never report the end of file.
	close(pipeFds[1]);
	if (rc != 0) {
		close(pipeFds[0]);
		Fail("cannot start a worker: " + std::string(std::strerror(rc)));
	}

	// Reads its lines; a worker silent for far longer than its own stall bound is killed.
	std::string pending;
	auto lastHeard = Clock::now();
	// With the default of 60 seconds this is 300. The margin leaves a slow start, and a stalled
	// worker taking its own stacks, time to finish.
	const auto silence = std::chrono::milliseconds(static_cast<long long>((stallSeconds * 2 + 180) * 1000));
	bool killed = false;
	for (;;) {
		// The one second timeout lets the silence check run even when no output arrives.
		pollfd fd{pipeFds[0], POLLIN, 0};
		const int ready = poll(&fd, 1, 1000);
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready == 0) {
			// After the kill the loop goes on until the pipe reports its end, so lines already
			// written are still read. The flag keeps the signal from being sent again.
			if (!killed && Clock::now() - lastHeard > silence) {
				kill(pid, SIGKILL);
				killed = true;
				end.stalled = true;
			}
			continue;
		}
		char buffer[4096];
		const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		lastHeard = Clock::now();
		pending.append(buffer, static_cast<size_t>(n));
		// A read can end in the middle of a line. \"progress 4\" stays in pending until \"1\" and
		// the newline arrive, and is then read as 41 instead of 4.
		for (size_t at; (at = pending.find('\n')) != std::string::npos;) {
			const std::string line = pending.substr(0, at);
			pending.erase(0, at + 1);
			if (line.rfind("progress ", 0) == 0) {
				end.removals = std::atol(line.c_str() + 9);
				*live = end.removals;
			}
			else if (line.rfind("done ", 0) == 0)
				end.done = true;
			else if (line.rfind("stall ", 0) == 0)
				end.stalled = true;
			end.lines.push_back(line);
		}
	}
	close(pipeFds[0]);
	// Collects the exit status, which also keeps dead workers from piling up as zombies.
	while (waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
	}
	return end;
}

int RunSupervisor(const Arguments &args)
{
	// The resolved path of the running program, so workers start from the same file however the
	// supervisor was called.
	const std::string self = fs::canonical("/proc/self/exe").string();
	std::string report = args.report;
	if (report.empty()) {
		std::string pattern = (fs::temp_directory_path() / "morvane-stress-XXXXXX").string();
		if (!mkdtemp(pattern.data()))
			Fail("cannot create a report folder");
		report = pattern;
	}
	fs::create_directories(report);
	// The seed is printed in the banner, so a run that took it from the clock can be started again
	// with --seed.
	const unsigned long seed = args.seeded ? args.seed
					       : static_cast<unsigned long>(
							 Clock::now().time_since_epoch().count() & 0xffffffffUL);
	std::printf("morvane-stress: %ld %s on %s, %d workers, %d fps, in flight %d, render delay %ld us, "
		    "seed %lu%s\n  module %s\n  report %s\n",
		    args.removals, args.mode == "demo-load" ? "destroy-during-demo-load cycles" : "removals",
		    args.source.c_str(), args.jobs, args.fps, args.inFlight, args.renderDelayUs, seed,
		    kSanitized ? ", sanitizer build" : "", args.module.empty() ? MORVANE_BUILD_MODULE : args.module.c_str(),
		    report.c_str());
	std::fflush(stdout);

	Totals totals;
	const auto start = Clock::now();
	const auto deadline = args.minutes > 0
				      ? start + std::chrono::milliseconds(static_cast<long long>(args.minutes * 60000))
				      : Clock::time_point::max();
	// Each job's worker's count so far in its current run.
	std::vector<std::atomic<long>> live(static_cast<size_t>(args.jobs));
	auto job = [&](int index) {
		// The remainder goes to the first jobs: 10 removals over 3 jobs give 4, 3 and 3. A job
		// that gets 0 starts no worker.
		const long share = args.removals / args.jobs + (index < args.removals % args.jobs ? 1 : 0);
		long left = share;
		for (int run = 0; left > 0; run++) {
			const auto now = Clock::now();
			if (now >= deadline)
				break;
			{
				std::lock_guard<std::mutex> lock(totals.mutex);
				if (totals.crashes + totals.stalls + totals.reports > args.maxCrashes)
					break;
			}
			// A restart gets another seed, so it does not simply replay the sequence that crashed.
			// With seed 5, index 2 and run 3 it is 5 + 2000006 + 23757 = 2023768.
			const unsigned long runSeed = seed + static_cast<unsigned long>(index) * 1000003UL +
						      static_cast<unsigned long>(run) * 7919UL;
			std::vector<std::string> workerArgs = {"--worker",
							       "--removals",
							       std::to_string(left),
							       "--source",
							       args.source,
							       "--fps",
							       std::to_string(args.fps),
							       "--in-flight",
							       std::to_string(args.inFlight),
							       "--render-delay-us",
							       std::to_string(args.renderDelayUs),
							       "--seed",
							       std::to_string(runSeed),
							       "--stall-seconds",
							       std::to_string(args.stallSeconds),
							       "--mode",
							       args.mode,
							       "--demo-masks",
							       std::to_string(args.demoMasks)};
			if (args.teardownLimit > 0)
				workerArgs.insert(workerArgs.end(), {"--teardown-limit", std::to_string(args.teardownLimit)});
			if (deadline != Clock::time_point::max()) {
				// Passes on the time that is left, not the user's figure, so a restarted worker
				// does not begin the whole period again.
				const double minutes = std::chrono::duration<double>(deadline - now).count() / 60.0;
				workerArgs.push_back("--minutes");
				workerArgs.push_back(std::to_string(std::max(minutes, 0.01)));
			}
			if (!args.module.empty()) {
				workerArgs.insert(workerArgs.end(), {"--module", args.module, "--data", args.data});
			}
			// The job and run numbers make the name unique within a report folder, so a restart
			// does not overwrite the log of the crash before it.
			const std::string errorsPath =
				report + "/worker" + std::to_string(index) + "-run" + std::to_string(run) + ".log";
			const RunEnd end = RunOne(self, workerArgs, errorsPath, args.stallSeconds, &live[static_cast<size_t>(index)]);
			// A run that stopped at its deadline leaves some over; the deadline check at the top
			// of the loop then ends the job.
			left -= end.removals;
			const std::string errors = ReadFile(errorsPath);
			// Searched for separately from the exit status, because a sanitizer can report an
			// error and let the program carry on to a normal end.
			const bool sanitizerReport = errors.find("ERROR: AddressSanitizer") != std::string::npos ||
						     errors.find("WARNING: ThreadSanitizer") != std::string::npos ||
						     errors.find("runtime error:") != std::string::npos;
			const bool signalled = WIFSIGNALED(end.status);
			const bool cleanExit = WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0 && end.done;

			// Held to the end of this pass, so the counts, the caught stacks and the printed line
			// of one run stay together.
			std::lock_guard<std::mutex> lock(totals.mutex);
			totals.runs++;
			totals.removals += end.removals;
			// Cleared under the same lock under which the run's removals were added, so the
			// ticker, which sums both while holding it, does not count them twice.
			live[static_cast<size_t>(index)] = 0;
			for (const std::string &line : end.lines) {
				unsigned long n = 0;
				double total = 0, longest = 0, p99 = 0;
				long over = 0;
				unsigned long limited = 0;
				// The number of fields converted decides whether the line matches, so the words
				// here must be the ones that EndWorker prints. The trailing overlimit field of
				// this line is left unread.
				if (std::sscanf(line.c_str(), "destroys %lu total %lf longest %lf p99 %lf over1s %ld", &n,
						&total, &longest, &p99, &over) == 5) {
					totals.destroys += n;
					totals.destroyTotal += total;
					totals.longestDestroy = std::max(totals.longestDestroy, longest);
					totals.worstP99 = std::max(totals.worstP99, p99);
					totals.over1s += static_cast<uint64_t>(over);
				} else if (std::sscanf(line.c_str(),
						       "teardowns %lu total %lf longest %lf p99 %lf over1s %ld overlimit %lu", &n,
						       &total, &longest, &p99, &over, &limited) == 6) {
					totals.teardowns += n;
					totals.teardownTotal += total;
					totals.longestTeardown = std::max(totals.longestTeardown, longest);
					totals.worstTeardownP99 = std::max(totals.worstTeardownP99, p99);
					totals.teardownsOver1s += static_cast<uint64_t>(over);
					totals.teardownsOverLimit += limited;
				} else if (line.rfind("late ", 0) == 0) {
					totals.late += std::strtoull(line.c_str() + 5, nullptr, 10);
				} else if (line.rfind("problems ", 0) == 0) {
					totals.problems += std::strtoull(line.c_str() + 9, nullptr, 10);
				} else if (line.rfind("problem ", 0) == 0 && totals.problemLines.size() < 30) {
					totals.problemLines.push_back(line.substr(8));
				}
			}
			if (cleanExit && !sanitizerReport)
				continue;
			std::string what;
			// The order decides what a run counts as. A worker killed for silence also ended by a
			// signal, but is a stall; one ended by a sanitizer is a report and not a crash.
			if (end.stalled) {
				totals.stalls++;
				what = "STALL";
			} else if (sanitizerReport) {
				totals.reports++;
				what = "SANITIZER REPORT";
			} else {
				totals.crashes++;
				what = "CRASH";
			}
			char head[256];
			std::snprintf(head, sizeof(head),
				      "%s in worker %d run %d after %ld removals in that run (%s %d); output %s", what.c_str(),
				      index, run, end.removals, signalled ? "signal" : "exit status",
				      signalled ? WTERMSIG(end.status) : WEXITSTATUS(end.status), errorsPath.c_str());
			totals.caught.push_back(std::string(head) + "\n" + StackExcerpt(errors));
			std::printf("morvane-stress: %s\n", head);
			std::fflush(stdout);
			// A worker that failed in its setup, for example because the module did not load,
			// would fail the same way each time. This ends the job; a run that made some progress,
			// or ended by a signal, is tried again.
			if (end.removals == 0 && !signalled && !sanitizerReport && !end.stalled)
				break; // a worker that cannot start at all would be restarted for ever
		}
	};
	std::vector<std::thread> threads;
	for (int i = 0; i < args.jobs; i++)
		threads.emplace_back(job, i);
	// A line a minute, so a long run shows it is alive.
	std::atomic<bool> finished{false};
	// Sleeps in short steps instead of a whole minute, so the join at the end waits a fraction of
	// a second.
	std::thread ticker([&] {
		auto next = Clock::now() + std::chrono::minutes(1);
		while (!finished) {
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			if (Clock::now() < next)
				continue;
			next += std::chrono::minutes(1);
			std::lock_guard<std::mutex> lock(totals.mutex);
			long sofar = totals.removals;
			// Totals has the runs that ended, live the ones under way, so the sum moves on during
			// a long run too.
			for (const std::atomic<long> &n : live)
				sofar += n;
			std::printf("morvane-stress: %.1f min, %ld done so far, %d crashes, %d stalls, %d reports\n",
				    std::chrono::duration<double>(Clock::now() - start).count() / 60.0, sofar,
				    totals.crashes, totals.stalls, totals.reports);
			std::fflush(stdout);
		}
	});
	for (std::thread &thread : threads)
		thread.join();
	// Set after all the jobs are joined, so the ticker goes on reporting until the last worker has
	// ended.
	finished = true;
	ticker.join();

	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	std::printf("\n== morvane-stress summary ==\n");
	std::printf("%s %ld of %ld in %.1f min (%.1f a second), %d worker runs\n", args.mode == "demo-load" ? "cycles         " : "removals       ", totals.removals,
		    args.removals, seconds / 60.0, totals.removals / std::max(seconds, 1e-9), totals.runs);
	std::printf("crashes         %d\n", totals.crashes);
	std::printf("stalls          %d\n", totals.stalls);
	std::printf("sanitizer       %d report(s)\n", totals.reports);
	std::printf("destroys        %llu timed: mean %.1f ms, worst run's 99th percentile %.1f ms, longest %.1f ms, "
		    "%llu over 1 s\n",
		    static_cast<unsigned long long>(totals.destroys),
		    totals.destroys ? totals.destroyTotal / double(totals.destroys) * 1000.0 : 0.0,
		    totals.worstP99 * 1000.0, totals.longestDestroy * 1000.0,
		    static_cast<unsigned long long>(totals.over1s));
	if (args.mode == "demo-load") {
		// The string built for the limit's count is a temporary that lives until printf returns,
		// so its pointer is good for this one call.
		std::printf("teardowns       %llu timed from the release: mean %.1f ms, worst run's 99th percentile %.1f ms, "
			    "longest %.1f ms, %llu over 1 s%s\n",
			    static_cast<unsigned long long>(totals.teardowns),
			    totals.teardowns ? totals.teardownTotal / double(totals.teardowns) * 1000.0 : 0.0,
			    totals.worstTeardownP99 * 1000.0, totals.longestTeardown * 1000.0,
			    static_cast<unsigned long long>(totals.teardownsOver1s),
			    args.teardownLimit > 0
				    ? (", " + std::to_string(totals.teardownsOverLimit) + " over the limit").c_str()
				    : "");
		std::printf("late removals   %llu (the whole folder had loaded before the removal)\n",
			    static_cast<unsigned long long>(totals.late));
	}
	std::printf("warning/error   %llu line(s)\n", static_cast<unsigned long long>(totals.problems));
	for (const std::string &line : totals.problemLines)
		std::printf("  %s\n", line.c_str());
	for (const std::string &caught : totals.caught)
		std::printf("\n-- %s", caught.c_str());
	// Warnings, late removals and a run cut short by its deadline are printed but do not fail it.
	// Without --teardown-limit the workers report 0 over the limit, so slow teardowns do not fail
	// it either.
	const bool ok = totals.crashes == 0 && totals.stalls == 0 && totals.reports == 0 && totals.teardownsOverLimit == 0;
	std::printf("\nverdict         %s\n", ok ? "PASS" : "FAIL");
	return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
	const Arguments args = Parse(argc, argv);
	// Workers leave before the display is set up; they use the one in the environment that the
	// supervisor passes on when it spawns them.
	if (args.worker)
		return RunWorker(args);
	// Without a desktop, one virtual display for all the workers.
	Platform::VirtualDisplay display;
	// An empty DISPLAY is treated like a missing one. The display object belongs to main, so it
	// lasts until the supervisor has returned and all the workers are gone.
	const char *name = std::getenv("DISPLAY");
	std::string error;
	if ((!name || !*name) && !display.Start(&error))
		Fail("no X display, and no virtual one: " + error);
	return RunSupervisor(args);
}
