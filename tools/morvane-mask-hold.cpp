// Measures how long a switch between masks holds back the filter's video thread. A filter on
// a picture with a face is driven frame by frame at the host's rate, as the host's video
// thread drives it: the tick, then the render inside the graphics context. Meanwhile the mask
// choice steps through "Mask 1" to "Mask 10" of the module's data folder. Per switch it prints
// the load time and the longest hold of a frame in the switch's window: the tick (which waits
// for the instance mutex) plus the wait to enter the graphics context, and the whole frame.
// A probe thread also enters and leaves the graphics context every half millisecond: its longest
// wait is the longest that anything held the context, which a frame may meet at any moment.
// The filter runs "deactivated" unless --active is given, so that the detection thread, which
// also enters the graphics context, stays idle and the holds are the switches' own.
//
// --folder DIR takes the masks of DIR instead (its *.json files in name order, ten at most, as
// "Mask 1" onwards).
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/morvane-mask-hold [--rounds N] [--active]
//                                                                          [--folder DIR]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <obs.h>

#include "TestHost.h"
#include "plugin/ModuleState.h"
#include "plugin/MorvaneFilterInstance.h"

namespace {

using Clock = std::chrono::steady_clock;
using TestHost::Host;

double Ms(Clock::duration d)
{
	return std::chrono::duration<double, std::milli>(d).count();
}

struct FrameTimes {
	double hold = 0;  // tick plus the wait for the graphics context
	double frame = 0; // tick, wait and render
};

// A filter instance on a picture, driven by this program instead of the host's video thread.
class Rig {
public:
	bool Start()
	{
		std::string error;
		source = Host::Get()->MakeSource(TestHost::TestFile("photos/astronaut.png"), &error);
		if (!source) {
			std::fprintf(stderr, "no picture: %s\n", error.c_str());
			return false;
		}
		for (int i = 0; i < 500 && obs_source_get_width(source) == 0; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		width = obs_source_get_width(source);
		height = obs_source_get_height(source);
		// The host's own filter stays deactivated; it gives the instance its parent picture.
		obs_data_t *idle = obs_data_create();
		obs_data_set_bool(idle, "deactivated", true);
		filter = Host::Get()->AttachFilter(source, idle);
		obs_data_release(idle);
		if (!filter || !width)
			return false;
		obs_data_t *settings = Settings(0);
		instance = std::make_unique<Plugin::MorvaneFilter::Instance>(settings, filter);
		obs_data_release(settings);
		obs_enter_graphics();
		target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
		obs_leave_graphics();
		return target != nullptr;
	}

	~Rig()
	{
		instance.reset();
		obs_enter_graphics();
		if (target)
			gs_texrender_destroy(target);
		obs_leave_graphics();
		if (filter) {
			obs_source_filter_remove(source, filter);
			obs_source_release(filter);
		}
		if (source)
			obs_source_release(source);
	}

	static obs_data_t *Settings(int choice)
	{
		obs_data_t *settings = obs_data_create();
		obs_data_set_bool(settings, "deactivated", deactivated);
		obs_data_set_int(settings, "Mask", choice);
		obs_data_set_int(settings, "perfSetting", 1);
		obs_data_set_bool(settings, "drawmask", true);
		return settings;
	}

	void Choose(int choice)
	{
		obs_data_t *settings = Settings(choice);
		instance->Update(settings);
		obs_data_release(settings);
	}

	FrameTimes Frame()
	{
		const auto start = Clock::now();
		instance->Tick(1.0f / 30.0f);
		obs_enter_graphics();
		const auto entered = Clock::now();
		gs_texrender_reset(target);
		if (gs_texrender_begin(target, width, height)) {
			vec4 clear;
			vec4_zero(&clear);
			gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
			gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
			instance->Render(nullptr);
			gs_texrender_end(target);
		}
		gs_flush();
		obs_leave_graphics();
		return {Ms(entered - start), Ms(Clock::now() - start)};
	}

	static inline bool deactivated = true;
	obs_source_t *source = nullptr;
	obs_source_t *filter = nullptr;
	std::unique_ptr<Plugin::MorvaneFilter::Instance> instance;
	gs_texrender_t *target = nullptr;
	uint32_t width = 0, height = 0;
};

namespace fs = std::filesystem;

// A module data folder: the build tree's, with masks/ holding the folder's masks as the ten
// choices. Empty when it cannot be made; the number of masks in `count`.
std::string DataFolderWith(const fs::path &masks, int &count)
{
	std::vector<fs::path> files;
	std::error_code error;
	for (const auto &entry : fs::directory_iterator(masks, error))
		if (entry.path().extension() == ".json")
			files.push_back(fs::absolute(entry.path()));
	std::sort(files.begin(), files.end());
	if (files.size() > 10)
		files.resize(10);
	count = int(files.size());
	char pattern[] = "/tmp/morvane-mask-hold-XXXXXX";
	if (files.empty() || !mkdtemp(pattern))
		return {};
	const fs::path dir = pattern;
	for (const auto &entry : fs::directory_iterator(MORVANE_BUILD_DATA_DIR))
		if (entry.path().filename() != "masks")
			fs::create_symlink(entry.path(), dir / entry.path().filename());
	fs::create_directory(dir / "masks");
	for (size_t i = 0; i < files.size(); ++i)
		fs::create_symlink(files[i], dir / "masks" / ("mask" + std::to_string(i + 1) + ".json"));
	return dir.string();
}

// Enters and leaves the graphics context in a loop; Take() gives the longest wait since the
// last call.
class GraphicsProbe {
public:
	GraphicsProbe()
		: m_thread([this] {
			  while (!m_stop) {
				  const auto start = Clock::now();
				  obs_enter_graphics();
				  const double waited = Ms(Clock::now() - start);
				  obs_leave_graphics();
				  double seen = m_longest.load();
				  while (waited > seen && !m_longest.compare_exchange_weak(seen, waited)) {
				  }
				  std::this_thread::sleep_for(std::chrono::microseconds(500));
			  }
		  })
	{
	}
	~GraphicsProbe()
	{
		m_stop = true;
		m_thread.join();
	}
	double Take() { return m_longest.exchange(0.0); }

private:
	std::atomic<bool> m_stop{false};
	std::atomic<double> m_longest{0.0};
	std::thread m_thread;
};

size_t LoadLines(int choice)
{
	const std::string file = "masks/mask" + std::to_string(choice + 1) + ".json";
	return Host::Get()->LogCount(file + "' successful!") + Host::Get()->LogCount(file + ".");
}

} // namespace

int main(int argc, char **argv)
{
	int rounds = 2;
	int masks = 10;
	Host::Options options;
	for (int i = 1; i < argc; ++i) {
		if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
			rounds = std::max(1, std::atoi(argv[++i]));
		} else if (!std::strcmp(argv[i], "--active")) {
			Rig::deactivated = false;
		} else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc) {
			options.dataDir = DataFolderWith(argv[++i], masks);
			if (options.dataDir.empty()) {
				std::fprintf(stderr, "no masks in %s\n", argv[i]);
				return 2;
			}
		} else {
			std::fprintf(stderr, "usage: morvane-mask-hold [--rounds N] [--active] [--folder DIR]\n");
			return 2;
		}
	}
	std::string error;
	Host *host = Host::Start(options, &error);
	if (!host) {
		std::fprintf(stderr, "cannot start the host: %s\n", error.c_str());
		return 1;
	}
	Plugin::Module::SetPointer(host->Module());

	int rc = 0;
	{
		Rig rig;
		if (!rig.Start()) {
			std::fprintf(stderr, "cannot set up the filter\n");
			rc = 1;
		} else {
			const auto frame = std::chrono::microseconds(1000000 / 30);
			auto next = Clock::now();
			auto run = [&](const std::function<bool()> &done, int after, FrameTimes &worst) {
				int left = after;
				while (left > 0) {
					const FrameTimes t = rig.Frame();
					worst.hold = std::max(worst.hold, t.hold);
					worst.frame = std::max(worst.frame, t.frame);
					if (done())
						--left;
					next += frame;
					if (next < Clock::now())
						next = Clock::now();
					std::this_thread::sleep_until(next);
				}
			};
			// Mask 1 loaded and drawn first; then the quiet frames give the baseline.
			GraphicsProbe probe;
			FrameTimes first, quiet;
			run([] { return LoadLines(0) > 0; }, 30, first);
			probe.Take();
			run([] { return true; }, 90, quiet);
			std::printf("quiet frames: longest hold %.2f ms, longest frame %.2f ms, longest graphics wait %.2f ms\n",
				    quiet.hold, quiet.frame, probe.Take());
			std::printf("%-8s %6s %10s %14s %15s %16s\n", "round", "mask", "load ms", "longest hold", "longest frame",
				    "graphics wait");
			double worstHold = 0, worstWait = 0;
			for (int round = 0; round < rounds; ++round) {
				for (int k = 1; k <= masks; ++k) {
					const int choice = k % masks; // Mask 2 onwards, then Mask 1 again
					const size_t before = LoadLines(choice);
					FrameTimes worst;
					probe.Take();
					const auto asked = Clock::now();
					Clock::time_point loaded{};
					rig.Choose(choice);
					// The switch's window: until the load's line, then 15 frames more.
					run([&] {
						if (loaded == Clock::time_point{} && LoadLines(choice) > before)
							loaded = Clock::now();
						return loaded != Clock::time_point{};
					},
					    15, worst);
					const double wait = probe.Take();
					worstHold = std::max(worstHold, worst.hold);
					worstWait = std::max(worstWait, wait);
					std::printf("%-8d %6d %10.1f %11.2f ms %12.2f ms %13.2f ms\n", round + 1, choice + 1,
						    Ms(loaded - asked), worst.hold, worst.frame, wait);
				}
			}
			std::printf("longest hold over all switches: %.2f ms, longest graphics wait %.2f ms (one frame: 33.3 ms)\n",
				    worstHold, worstWait);
		}
	}
	Host::Shutdown();
	if (options.dataDir.rfind("/tmp/morvane-mask-hold-", 0) == 0) {
		std::error_code ignored;
		fs::remove_all(options.dataDir, ignored);
	}
	return rc;
}
