// Loading and releasing generated mask documents in the live host, by size: a chain of parts
// and a chain of materials. Loading should grow linearly with the document; a document past
// the limits is refused quickly.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/morvane_bench --benchmark_filter='MaskLoad'
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <obs.h>

#include "BigMasks.h"
#include "BenchHost.h"
#include "TestHost.h"
#include "mask/MaskData.h"
#include "plugin/ModuleState.h"

namespace {

using Clock = std::chrono::steady_clock;

// The generated document's file, written once and kept for the run.
std::string Document(bool materials, int count)
{
	static std::map<std::pair<bool, int>, std::string> made;
	std::string &path = made[{materials, count}];
	if (path.empty()) {
		path = (std::filesystem::temp_directory_path() /
			("morvane-bench-" + std::string(materials ? "materials-" : "parts-") + std::to_string(count) +
			 ".json"))
			       .string();
		std::ofstream(path, std::ios::binary)
			<< (materials ? TestHost::MaterialChainMask(count) : TestHost::PartChainMask(count));
	}
	return path;
}

// One load and one release a iteration, each timed on its own; the load's time is the
// iteration's.
void Run(benchmark::State &state, bool materials)
{
	if (!Bench::StartHost()) {
		state.SkipWithError("no host");
		return;
	}
	const int count = static_cast<int>(state.range(0));
	const std::string path = Document(materials, count);
	double releaseSeconds = 0, parseSeconds = 0;
	size_t parts = 0, resources = 0;
	for (auto _ : state) {
		auto mask = std::make_unique<Mask::MaskData>();
		const auto start = Clock::now();
		try {
			mask->Load(path);
		} catch (const std::exception &) {
		}
		const auto loaded = Clock::now();
		state.SetIterationTime(std::chrono::duration<double>(loaded - start).count());
		parts = mask->Parts().size();
		resources = mask->Resources().size();
		mask.reset();
		releaseSeconds += std::chrono::duration<double>(Clock::now() - loaded).count();
		// The host's own parse of the same file, for comparison: refused files skip it.
		if (parts) {
			const auto parse = Clock::now();
			obs_data_release(obs_data_create_from_json_file(path.c_str()));
			parseSeconds += std::chrono::duration<double>(Clock::now() - parse).count();
		}
	}
	state.counters["host_parse_ms"] = 1000.0 * parseSeconds / double(state.iterations());
	state.counters["release_ms"] = 1000.0 * releaseSeconds / double(state.iterations());
	state.counters["parts"] = double(parts);
	state.counters["resources"] = double(resources);
}

void MaskLoadPartChain(benchmark::State &state)
{
	Run(state, false);
}

void MaskLoadMaterialChain(benchmark::State &state)
{
	Run(state, true);
}

BENCHMARK(MaskLoadPartChain)
	->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(200000)
	->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MaskLoadMaterialChain)
	->Arg(1000)->Arg(4000)->Arg(200000)
	->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
