// The effect check's cost per new effect text (a run of morvane-effect-check: process start,
// graphics context, compile), beside compiling the same text in the host, and a cached
// verdict. Run under xvfb-run; compare within one run.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchHost.h"
#include "TestHost.h"
#include "gs/Effect.h"
#include "mask/resources/EffectCheck.h"
#include "plugin/ModuleState.h"

namespace {

namespace Check = Mask::Resource::EffectCheck;

std::string PhongSource()
{
	std::ifstream in(std::string(MORVANE_SOURCE_DIR) + "/data/effects/phong.effect");
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// A new text each time (a comment in front), so every check is a real run.
void BM_EffectCheckNewText(benchmark::State &state)
{
	if (!Bench::StartHost())
		return state.SkipWithError("no host");
	const std::string source = PhongSource();
	size_t n = 0;
	for (auto _ : state) {
		const std::string text = "// " + std::to_string(n++) + "\n" + source;
		if (Check::Check(text).verdict != Check::Verdict::Compiles)
			return state.SkipWithError("the check refused the phong effect");
	}
	Check::ClearCacheForTesting();
}

void BM_EffectCheckCached(benchmark::State &state)
{
	if (!Bench::StartHost())
		return state.SkipWithError("no host");
	const std::string source = "// cached\n" + PhongSource();
	if (Check::Check(source).verdict != Check::Verdict::Compiles)
		return state.SkipWithError("the check refused the phong effect");
	state.counters["bytes"] = double(source.size());
	for (auto _ : state)
		benchmark::DoNotOptimize(Check::Check(source).verdict);
	Check::ClearCacheForTesting();
}

void BM_EffectCompileInHost(benchmark::State &state)
{
	if (!Bench::StartHost())
		return state.SkipWithError("no host");
	const std::string source = PhongSource();
	for (auto _ : state) {
		obs_enter_graphics();
		{
			GS::Effect effect(GS::Effect::FromMemory, source);
			benchmark::DoNotOptimize(effect.GetObject());
		}
		obs_leave_graphics();
	}
}

} // namespace

BENCHMARK(BM_EffectCheckNewText)->Name("EffectCheck/new-text")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectCompileInHost)->Name("EffectCompile/in-host")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EffectCheckCached)->Name("EffectCheck/cached")->Unit(benchmark::kMicrosecond)->UseRealTime();
