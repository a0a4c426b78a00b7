#include <cstdint>

#include <benchmark/benchmark.h>

#include <graphics/matrix4.h>

#include "mask/resources/Emitter.h"
#include "mask/resources/EmitterSimulation.h"
#include "utils/Random.h"

// One emitter tick (emission attempt, ageing and motion, depth sort) over a pool whose every
// particle is alive, drawing from the shared generator as the real tick does. The models'
// updates and the drawing are not included. The per-particle figures should stay flat as the
// count grows: the tick is linear in the pool size.

namespace {

namespace Sim = Mask::Resource::EmitterSimulation;
using Mask::Resource::Emitter;
using Mask::Resource::EmitterInstanceData;

void EmitterTick(benchmark::State &state)
{
	const auto count = static_cast<int32_t>(state.range(0));
	Emitter::Settings settings;
	settings.numParticles = count;
	settings.lifetime = 1e30f; // nobody dies: the pool stays full
	settings.frictionMin = 0.98f;
	settings.frictionMax = 1.0f;
	vec3_set(&settings.forceMin, -1.0f, -1.0f, -1.0f);
	vec3_set(&settings.forceMax, 1.0f, 1.0f, 1.0f);

	EmitterInstanceData data;
	data.EnsurePool(count);
	Sim::SharedRandom random;
	Utils::Random::Seed(42);
	for (int32_t i = 0; i < count; ++i) {
		EmitterInstanceData::Particle &p = data.pool[i];
		p.alive = true;
		vec3_set(&p.position, Sim::Between(-5.0f, 5.0f, random), Sim::Between(-5.0f, 5.0f, random),
			 Sim::Between(-100.0f, 100.0f, random));
		vec3_set(&p.velocity, Sim::Between(-1.0f, 1.0f, random), Sim::Between(-1.0f, 1.0f, random),
			 Sim::Between(-10.0f, 10.0f, random));
	}
	matrix4 global;
	matrix4_identity(&global);

	for (auto _ : state) {
		Sim::Step(settings, data, global, 1.0f / 30.0f, random);
		benchmark::DoNotOptimize(data.buckets.get());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * count);
	state.counters["per_particle"] =
		benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(EmitterTick)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
