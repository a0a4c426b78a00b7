// A steady-state simulation step allocates nothing: the pool and buckets are made once.
// This program counts every global allocation while a flag is up.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "CountingAllocator.h"
#include "EmitterTestSupport.h"

using TestHost::g_allocations;
using TestHost::g_counting;

namespace {

using namespace EmitterTest;
namespace Sim = Mask::Resource::EmitterSimulation;

TEST(EmitterAllocation, SteadyStateStepsAllocateNothing)
{
	Emitter::Settings settings = BaseSettings(1000, 0.5f);
	settings.rateMin = settings.rateMax = 600.0f; // 20 per tick: particles are born and die
	settings.velocityMin = V(-1, -1, -1);
	settings.velocityMax = V(1, 1, 1);
	settings.forceMin = V(-5, -5, -5);
	settings.forceMax = V(5, 5, 5);
	settings.frictionMin = 0.9f;
	EmitterInstanceData data;
	data.EnsurePool(settings.numParticles);
	Sim::SharedRandom random;
	const matrix4 global = Identity();
	for (int tick = 0; tick < 30; ++tick)
		Sim::Step(settings, data, global, 1.0f / 30.0f, random);
	ASSERT_GT(LiveCount(data), 0);

	g_allocations = 0;
	g_counting = true;
	for (int tick = 0; tick < 120; ++tick)
		Sim::Step(settings, data, global, 1.0f / 30.0f, random);
	g_counting = false;
	EXPECT_EQ(g_allocations.load(), 0u);
	EXPECT_GT(LiveCount(data), 0);
}

} // namespace
