// The filter's cost per frame in the live host: tick and render of a 720p picture holding one
// face with a one-model mask drawn on it, against the same picture passed through with
// "deactivated" on; the detection thread's rate; the memory one and three filters take.
//
// Run under xvfb-run, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/morvane_bench --benchmark_filter='Filter|PassThrough'
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <obs.h>

#include "BenchHost.h"
#include "TestHost.h"
#include "platform/FreeMemory.h"
#include "plugin/ModuleState.h"
#include "plugin/MorvaneFilterInstance.h"

namespace {

namespace fs = std::filesystem;
using TestHost::Host;

fs::path Scratch()
{
	static const fs::path dir = [] {
		char pattern[] = "/tmp/morvane-filter-bench-XXXXXX";
		const char *made = mkdtemp(pattern);
		return fs::path(made ? made : "/tmp");
	}();
	return dir;
}

bool WaitForSize(obs_source_t *source)
{
	for (int i = 0; i < 1000 && obs_source_get_width(source) == 0; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	return obs_source_get_width(source) > 0;
}

// The portrait's face, reviewed by eye, and where the 720p picture puts it.
constexpr int kPortraitFaceX = 223, kPortraitFaceY = 127;
constexpr int kFaceX = 640, kFaceY = 300;
// Enlarged so that the face is as large in the 500-pixel-wide detection copy as in the
// portrait's own: about 230 pixels wide.
constexpr double kScale = 2.5;

// 1280 × 720: the astronaut portrait enlarged about its face, grey where it ends.
std::string Picture720p()
{
	static const std::string path = [] {
		std::string error;
		obs_source_t *portrait = Bench::StartHost()->MakeSource(TestHost::TestFile("photos/astronaut.png"), &error);
		if (!portrait || !WaitForSize(portrait))
			return std::string();
		const TestHost::Image face = Bench::StartHost()->Render(portrait);
		obs_source_release(portrait);
		TestHost::Image canvas;
		canvas.width = 1280;
		canvas.height = 720;
		canvas.rgba.assign(size_t(canvas.width) * canvas.height * 4, 128);
		for (uint32_t y = 0; y < canvas.height; y++)
			for (uint32_t x = 0; x < canvas.width; x++) {
				const int sx = int((int(x) - kFaceX) / kScale) + kPortraitFaceX;
				const int sy = int((int(y) - kFaceY) / kScale) + kPortraitFaceY;
				if (sx < 0 || sy < 0 || sx >= int(face.width) || sy >= int(face.height))
					continue;
				std::copy(face.At(uint32_t(sx), uint32_t(sy)), face.At(uint32_t(sx), uint32_t(sy)) + 4,
					  &canvas.rgba[(size_t(y) * canvas.width + x) * 4]);
			}
		const std::string file = (Scratch() / "face-720p.png").string();
		return TestHost::WritePng(file, canvas, &error) ? file : std::string();
	}();
	return path;
}

std::string MaskFolder()
{
	const fs::path folder = Scratch() / "mask";
	fs::create_directories(folder);
	fs::copy_file(TestHost::TestFile("masks/plugin-red.json"), folder / "red.json",
		      fs::copy_options::overwrite_existing);
	return folder.string();
}

// A 720p picture with a filter source on it. The filter the host made for that source stays
// deactivated; the instance measured here is driven by the benchmark itself, tick and render
// back to back, and reads the same parent picture through the host.
class Rig {
public:
	explicit Rig(bool deactivated)
	{
		std::string error;
		source = Bench::StartHost()->MakeSource(Picture720p(), &error);
		if (!source || !WaitForSize(source))
			return;
		obs_data_t *idle = obs_data_create();
		obs_data_set_bool(idle, "deactivated", true);
		filter = Bench::StartHost()->AttachFilter(source, idle);
		obs_data_release(idle);

		obs_data_t *settings = obs_data_create();
		obs_data_set_int(settings, "Mask", 1);
		obs_data_set_int(settings, "perfSetting", 1);
		obs_data_set_bool(settings, "drawmask", true);
		obs_data_set_bool(settings, "deactivated", deactivated);
		obs_data_set_bool(settings, "demoMode", true);
		obs_data_set_string(settings, "demoFolder", MaskFolder().c_str());
		obs_data_set_double(settings, "demoInterval", 1e9);
		obs_data_set_double(settings, "demoDelay", 0.0);
		if (filter)
			instance = std::make_unique<Plugin::MorvaneFilter::Instance>(settings, filter);
		obs_data_release(settings);

		obs_enter_graphics();
		target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
		stage = gs_stagesurface_create(1280, 720, GS_RGBA);
		obs_leave_graphics();
	}
	~Rig()
	{
		instance.reset();
		obs_enter_graphics();
		if (target)
			gs_texrender_destroy(target);
		if (stage)
			gs_stagesurface_destroy(stage);
		obs_leave_graphics();
		if (filter) {
			obs_source_filter_remove(source, filter);
			obs_source_release(filter);
		}
		if (source)
			obs_source_release(source);
	}
	bool Ready() const { return instance && target && stage; }

	// One frame as the host runs it: the tick, then the render into an output target, which
	// is read back so that the GPU's work is inside the time.
	void Frame()
	{
		instance->Tick(1.0f / 30.0f);
		obs_enter_graphics();
		gs_texrender_reset(target);
		if (gs_texrender_begin(target, 1280, 720)) {
			vec4 clear;
			vec4_zero(&clear);
			gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
			gs_ortho(0.0f, 1280.0f, 0.0f, 720.0f, -100.0f, 100.0f);
			instance->Render(nullptr);
			gs_texrender_end(target);
			gs_stage_texture(stage, gs_texrender_get_texture(target));
			uint8_t *data = nullptr;
			uint32_t linesize = 0;
			if (gs_stagesurface_map(stage, &data, &linesize)) {
				const uint8_t *pixel = data + size_t(kFaceY) * linesize + size_t(kFaceX) * 4;
				faceRed = pixel[0] > 200 && pixel[1] < 60 && pixel[2] < 60;
				gs_stagesurface_unmap(stage);
			}
		}
		obs_leave_graphics();
	}

	bool faceRed = false; // the mask's red at the face in the last frame
	obs_source_t *source = nullptr;
	obs_source_t *filter = nullptr;
	std::unique_ptr<Plugin::MorvaneFilter::Instance> instance;
	gs_texrender_t *target = nullptr;
	gs_stagesurf_t *stage = nullptr;
};

void RunFrames(benchmark::State &state, bool deactivated)
{
	if (!Bench::StartHost()) {
		state.SkipWithError("no host");
		return;
	}
	Rig rig(deactivated);
	if (!rig.Ready()) {
		state.SkipWithError("cannot set up the filter");
		return;
	}
	// Until the mask is loaded and the face is tracked.
	for (int i = 0; i < 90; i++) {
		rig.Frame();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	if (rig.faceRed == deactivated) {
		state.SkipWithError(deactivated ? "a mask is drawn while deactivated"
						: "the mask is not drawn on the face");
		return;
	}
	const uint64_t setsBefore = rig.instance->PublishedSets();
	const auto start = std::chrono::steady_clock::now();
	for (auto _ : state)
		rig.Frame();
	const double seconds =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	state.counters["results/s"] =
		benchmark::Counter(double(rig.instance->PublishedSets() - setsBefore) / seconds);
}

void BM_FilterMemory(benchmark::State &state)
{
	Host *host = Bench::StartHost();
	if (!host) {
		state.SkipWithError("no host");
		return;
	}
	for (auto _ : state) {
		std::string error;
		std::vector<obs_source_t *> sources, filters;
		obs_data_t *settings = obs_data_create();
		obs_data_set_bool(settings, "demoMode", true);
		obs_data_set_string(settings, "demoFolder", MaskFolder().c_str());
		const size_t before = Platform::ResidentBytes();
		size_t one = 0;
		for (int i = 0; i < 3; i++) {
			obs_source_t *source = host->MakeSource(Picture720p(), &error);
			WaitForSize(source);
			sources.push_back(source);
			filters.push_back(host->AttachFilter(source, settings));
			std::this_thread::sleep_for(std::chrono::milliseconds(500));
			if (i == 0)
				one = Platform::ResidentBytes();
		}
		const size_t three = Platform::ResidentBytes();
		state.counters["MiB_one"] = double(one - before) / (1024.0 * 1024.0);
		state.counters["MiB_three"] = double(three - before) / (1024.0 * 1024.0);
		for (size_t i = 0; i < sources.size(); i++) {
			obs_source_filter_remove(sources[i], filters[i]);
			obs_source_release(filters[i]);
			obs_source_release(sources[i]);
		}
		obs_data_release(settings);
	}
}

void BM_FilterFrame(benchmark::State &state)
{
	RunFrames(state, false);
}

void BM_PassThrough(benchmark::State &state)
{
	RunFrames(state, true);
}

} // namespace

BENCHMARK(BM_FilterMemory)->Name("FilterMemory/720p")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterFrame)->Name("FilterFrame/720p")->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_PassThrough)->Name("PassThrough/720p")->Unit(benchmark::kMillisecond)->MinTime(5.0);
