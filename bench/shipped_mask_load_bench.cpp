// Loading each shipped mask as the filter's mask thread does (a new document, the three
// built-in parts, Load, inside the graphics context), in the live host; the release is not
// timed. A mask made for a live stream should load in a few tens of milliseconds.
//
// Run under xvfb-run, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/morvane_bench --benchmark_filter=ShippedMaskLoad
// and with MESA_SHADER_CACHE_DISABLE=true for loads that compile every shader afresh.
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <obs.h>

#include "BenchHost.h"
#include "TestHost.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "plugin/ModuleState.h"

namespace {

using TestHost::Host;

void ShippedMaskLoad(benchmark::State &state)
{
	if (!Bench::StartHost()) {
		state.SkipWithError("no host");
		return;
	}
	const std::string path =
		std::string(MORVANE_BUILD_DATA_DIR) + "/masks/mask" + std::to_string(state.range(0)) + ".json";
	auto root = std::make_shared<Mask::Part>();
	auto world = std::make_shared<Mask::Part>();
	auto nose = std::make_shared<Mask::Part>(root);
	for (auto _ : state) {
		obs_enter_graphics();
		auto mask = std::make_unique<Mask::MaskData>();
		mask->AddPart("root", root);
		mask->AddPart("world", world);
		mask->AddPart("nose", nose);
		mask->Load(path);
		state.PauseTiming();
		mask.reset();
		obs_leave_graphics();
		state.ResumeTiming();
	}
}

BENCHMARK(ShippedMaskLoad)->DenseRange(1, 10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
