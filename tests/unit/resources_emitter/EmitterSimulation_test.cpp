// The particle simulation with scripted random draws: emission timing, the pool, ageing,
// friction and forces, world and local space, dormant parts and the depth buckets.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "EmitterTestSupport.h"
#include "mask/resources/IBase.h"
#include "utils/Random.h"

namespace {

using namespace EmitterTest;
namespace Sim = Mask::Resource::EmitterSimulation;

constexpr float kInf = std::numeric_limits<float>::infinity();

void ExpectVec(const vec3 &actual, float x, float y, float z, float tolerance = 1e-5f)
{
	EXPECT_NEAR(actual.x, x, tolerance);
	EXPECT_NEAR(actual.y, y, tolerance);
	EXPECT_NEAR(actual.z, z, tolerance);
	EXPECT_EQ(actual.w, 0.0f);
}

TEST(EmitterStep, TheFirstUpdateEmitsAtOnceWithTheDrawsInOrder)
{
	Emitter::Settings settings = BaseSettings(3);
	settings.worldSpace = false;
	settings.velocityMax = V(10, 20, 30);
	settings.rateMin = 2.0f;
	settings.rateMax = 6.0f;
	settings.frictionMin = 0.5f;
	settings.frictionMax = 1.0f;
	settings.forceMax = V(100, 200, 300);
	EmitterInstanceData data;
	data.EnsurePool(3);

	// Velocity z, y, x; the interval; then for the living particle the friction and the
	// force z, y, x.
	ScriptedRandom random({0.3f, 0.2f, 0.1f, 0.5f, 1.0f, 0.1f, 0.2f, 0.3f});
	Sim::Step(settings, data, Identity(), 0.5f, random);
	EXPECT_EQ(random.Draws(), 8u);
	EXPECT_EQ(random.Left(), 0u);

	ASSERT_EQ(Living(data), std::vector<int>{0});
	const Particle &p = data.pool[0];
	EXPECT_FLOAT_EQ(p.age, 0.5f);
	// Drawn velocity (1, 4, 9) moved the particle for the whole tick before force and friction.
	ExpectVec(p.position, 0.5f, 2.0f, 4.5f);
	// Friction 1, then the force (30, 40, 30) for half a second.
	ExpectVec(p.velocity, 16.0f, 24.0f, 24.0f);
	EXPECT_FLOAT_EQ(data.nextEmission, 0.25f); // 1 / (2 + 4 · 0.5)
	EXPECT_EQ(data.elapsed, 0.0f);
}

TEST(EmitterStep, TheIntervalComesFromTheRateOrItsInverse)
{
	struct Case {
		float rate;
		bool inverse;
		float seconds;
		int ticksBetween;
	};
	const Case cases[] = {
		// More than 0.25 s first gather at the eighth tick of 1/30 s.
		{4.0f, false, 1.0f / 30.0f, 8},
		{0.25f, true, 1.0f / 30.0f, 8},
		// Exactly 0.5 s after four ticks of 0.125 s is not more than the interval.
		{0.5f, true, 0.125f, 5},
		{2.0f, false, 0.125f, 5},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "rate " << c.rate << (c.inverse ? " inverse" : "") << ", tick "
						<< c.seconds);
		Emitter::Settings settings = BaseSettings(10, 100.0f);
		settings.rateMin = settings.rateMax = c.rate;
		settings.inverseRate = c.inverse;
		EmitterInstanceData data;
		data.EnsurePool(10);
		ScriptedRandom random;
		random.Otherwise(0.5f);

		Sim::Step(settings, data, Identity(), c.seconds, random);
		ASSERT_EQ(LiveCount(data), 1);
		// The time beyond the interval is dropped at each emission, so the gaps stay equal.
		for (int expected = 2; expected <= 3; ++expected) {
			int ticks = 0;
			while (LiveCount(data) < expected && ticks < 100) {
				Sim::Step(settings, data, Identity(), c.seconds, random);
				++ticks;
			}
			EXPECT_EQ(ticks, c.ticksBetween);
		}
	}
}

TEST(EmitterStep, TheRateIsDrawnBetweenItsBounds)
{
	for (bool inverse : {false, true}) {
		SCOPED_TRACE(inverse ? "inverse" : "rate");
		Emitter::Settings settings = BaseSettings(1);
		settings.rateMin = 2.0f;
		settings.rateMax = 6.0f;
		settings.inverseRate = inverse;
		EmitterInstanceData data;
		data.EnsurePool(1);
		ScriptedRandom random({0.5f, 0.5f, 0.5f, 0.25f});
		random.Otherwise(0.5f);
		Sim::Step(settings, data, Identity(), 0.1f, random);
		EXPECT_FLOAT_EQ(data.nextEmission, inverse ? 3.0f : 1.0f / 3.0f);
	}
}

TEST(EmitterStep, ADrawnRateOfZeroNeverEmitsAgain)
{
	Emitter::Settings settings = BaseSettings(5, 1e9f);
	settings.rateMin = 0.0f;
	settings.rateMax = 4.0f;
	EmitterInstanceData data;
	data.EnsurePool(5);
	ScriptedRandom random({0.5f, 0.5f, 0.5f, 0.0f});
	random.Otherwise(0.5f);
	Sim::Step(settings, data, Identity(), 1.0f, random);
	EXPECT_EQ(data.nextEmission, kInf);
	for (int i = 0; i < 1000; ++i)
		Sim::Step(settings, data, Identity(), 1.0f, random);
	EXPECT_EQ(LiveCount(data), 1);
	EXPECT_FLOAT_EQ(data.elapsed, 1000.0f);
}

TEST(EmitterStep, AnIntervalOfZeroEmitsOneParticleEveryTick)
{
	Emitter::Settings settings = BaseSettings(5);
	settings.rateMin = settings.rateMax = 0.0f;
	settings.inverseRate = true;
	EmitterInstanceData data;
	data.EnsurePool(5);
	ScriptedRandom random;
	random.Otherwise(0.5f);
	for (int tick = 1; tick <= 3; ++tick) {
		Sim::Step(settings, data, Identity(), 1.0f, random);
		EXPECT_EQ(LiveCount(data), tick);
	}
}

TEST(EmitterStep, AFullPoolGathersTimeAndSpendsItOnTheFreedSlots)
{
	Emitter::Settings settings = BaseSettings(5, 100.0f);
	settings.rateMin = settings.rateMax = 0.125f;
	settings.inverseRate = true;
	EmitterInstanceData data;
	data.EnsurePool(5);
	for (int i = 0; i < 5; ++i)
		Place(data, i, V(0, 0, 0));
	data.nextEmission = 0.125f;
	ScriptedRandom random;
	random.Otherwise(0.5f);

	for (int tick = 0; tick < 3; ++tick)
		Sim::Step(settings, data, Identity(), 0.125f, random);
	EXPECT_EQ(data.elapsed, 0.375f);
	// Friction and force for all five every tick; the two ticks past the interval still draw
	// the next one.
	EXPECT_EQ(random.Draws(), 3u * 5u * 4u + 2u);

	// Four intervals gathered, two slots free: the first free slots from index 0 fill.
	data.pool[1].alive = false;
	data.pool[3].alive = false;
	Sim::Step(settings, data, Identity(), 0.125f, random);
	EXPECT_EQ(LiveCount(data), 5);
	EXPECT_EQ(data.pool[1].age, 0.125f);
	EXPECT_EQ(data.pool[3].age, 0.125f);
	EXPECT_EQ(data.elapsed, 0.0f);

	// Two intervals gathered, four slots free: two particles.
	for (int i : {0, 1, 2, 3})
		data.pool[i].alive = false;
	Sim::Step(settings, data, Identity(), 0.25f, random);
	EXPECT_EQ(Living(data), (std::vector<int>{0, 1, 4}));
}

TEST(EmitterStep, AHugeBurstStopsAtTheFirstRepetitionWithoutAFreeSlot)
{
	Emitter::Settings settings = BaseSettings(2, 1e9f);
	settings.rateMin = settings.rateMax = 1e-3f;
	settings.inverseRate = true;
	EmitterInstanceData data;
	data.EnsurePool(2);
	Place(data, 0, V(0, 0, 0));
	ScriptedRandom random;
	random.Otherwise(0.5f);

	// A billion repetitions asked for: one slot is filled, the rest end at once.
	data.elapsed = 1e6f;
	data.nextEmission = 1e-3f;
	Sim::Step(settings, data, Identity(), 0.0f, random);
	EXPECT_EQ(LiveCount(data), 2);
	EXPECT_EQ(data.elapsed, 0.0f);

	// A quotient beyond the 32-bit range emits nothing, but the next interval is drawn.
	data.pool[1].alive = false;
	data.elapsed = 1e12f;
	data.nextEmission = 1e-3f;
	const size_t before = random.Draws();
	Sim::Step(settings, data, Identity(), 0.0f, random);
	EXPECT_EQ(LiveCount(data), 1);
	EXPECT_EQ(data.elapsed, 1e12f);
	EXPECT_EQ(random.Draws() - before, 1u + 4u);
}

// A tick that is no number, infinite or negative counts as no time: it must not leave ages
// that never pass the lifetime, or an elapsed time that never emits again.
TEST(EmitterStep, ABrokenTickCountsAsNoTimeAndTheEmitterCarriesOn)
{
	const float ticks[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, -1.0f};
	for (const float bad : ticks) {
		SCOPED_TRACE(bad);
		// One particle a tick until the pool is full.
		Emitter::Settings settings = BaseSettings(4, 2.0f);
		settings.rateMin = settings.rateMax = 0.25f;
		settings.inverseRate = true;
		EmitterInstanceData data;
		data.EnsurePool(4);
		ScriptedRandom random;
		random.Otherwise(0.5f);
		for (int tick = 0; tick < 4; ++tick)
			Sim::Step(settings, data, Identity(), 0.3f, random);
		ASSERT_EQ(LiveCount(data), 4);
		std::vector<float> ages;
		for (int i = 0; i < 4; ++i)
			ages.push_back(data.pool[i].age);
		const float elapsed = data.elapsed;

		Sim::Step(settings, data, Identity(), bad, random);
		for (int i = 0; i < 4; ++i)
			EXPECT_EQ(data.pool[i].age, ages[i]);
		EXPECT_EQ(data.elapsed, elapsed);

		// The old particles die in their time and new ones take their slots.
		for (int tick = 0; tick < 8; ++tick)
			Sim::Step(settings, data, Identity(), 0.3f, random);
		EXPECT_GT(LiveCount(data), 0);
		for (int i = 0; i < 4; ++i)
			if (data.pool[i].alive)
				EXPECT_LT(data.pool[i].age, 8 * 0.3f);
	}
}

TEST(EmitterStep, AParticleDiesWithoutMovingOnceItsAgePassesTheLifetime)
{
	Emitter::Settings settings = BaseSettings(3, 1.0f);
	EmitterInstanceData data;
	data.EnsurePool(3);
	Place(data, 0, V(1, 2, 3), V(5, 0, 0), 0.9f);
	Place(data, 1, V(0, 0, 0), V(4, 0, 0), 0.5f);
	ScriptedRandom random;
	random.Otherwise(1.0f);
	Sim::Age(settings, data, 0.5f, random);

	EXPECT_FALSE(data.pool[0].alive);
	ExpectVec(data.pool[0].position, 1, 2, 3);
	// Reaching the lifetime exactly is not passing it.
	EXPECT_TRUE(data.pool[1].alive);
	ExpectVec(data.pool[1].position, 2, 0, 0);
	EXPECT_EQ(random.Draws(), 4u); // friction and force for the survivor only

	Sim::Sort(data);
	EXPECT_EQ(DrawOrder(data), std::vector<int>{1});
}

TEST(EmitterStep, WithLifetimeZeroAParticleDiesInTheTickItIsBorn)
{
	Emitter::Settings settings = BaseSettings(2, 0.0f);
	EmitterInstanceData data;
	data.EnsurePool(2);
	ScriptedRandom random;
	random.Otherwise(0.5f);
	for (int tick = 0; tick < 3; ++tick) {
		Sim::Step(settings, data, Identity(), 1.0f / 30.0f, random);
		EXPECT_EQ(LiveCount(data), 0);
		EXPECT_TRUE(DrawOrder(data).empty());
	}
}

TEST(EmitterStep, FrictionAppliesOncePerTickAtAnyTickRate)
{
	for (float seconds : {1.0f / 30.0f, 1.0f / 60.0f}) {
		SCOPED_TRACE(seconds);
		Emitter::Settings settings = BaseSettings(1);
		settings.frictionMin = settings.frictionMax = 0.5f;
		EmitterInstanceData data;
		data.EnsurePool(1);
		Place(data, 0, V(0, 0, 0), V(0, 0, 8));
		ScriptedRandom random;
		random.Otherwise(0.5f);
		for (int tick = 0; tick < 3; ++tick)
			Sim::Age(settings, data, seconds, random);
		ExpectVec(data.pool[0].velocity, 0, 0, 1);
		// Each tick moves with the velocity before that tick's friction.
		ExpectVec(data.pool[0].position, 0, 0, 14.0f * seconds);
	}
}

TEST(EmitterStep, FrictionAndForceAreDrawnInTheirRanges)
{
	Emitter::Settings settings = BaseSettings(1);
	settings.frictionMin = 0.2f;
	settings.frictionMax = 0.6f;
	settings.forceMax = V(2, 4, 6);
	EmitterInstanceData data;
	data.EnsurePool(1);
	Place(data, 0, V(0, 0, 0), V(10, 10, 10));
	// Friction, then the force's z, y and x.
	ScriptedRandom random({0.5f, 0.5f, 0.25f, 1.0f});
	Sim::Age(settings, data, 0.5f, random);
	// 10 · 0.4, plus (2, 1, 3) for half a second.
	ExpectVec(data.pool[0].velocity, 5.0f, 4.5f, 5.5f);
}

TEST(EmitterStep, WorldSpaceTurnsScalesAndShortensTheBirthVelocity)
{
	// A part scaled by 2, turned a quarter about z, placed at (5, 6, 7).
	const matrix4 global = Rows(V(0, 2, 0), V(-2, 0, 0), V(0, 0, 2), V(5, 6, 7));
	const float s = 1.0f / 30.0f;
	for (bool world : {true, false}) {
		SCOPED_TRACE(world ? "world space" : "local space");
		Emitter::Settings settings = BaseSettings(1);
		settings.worldSpace = world;
		settings.velocityMax = V(1, 3, 5);
		EmitterInstanceData data;
		data.EnsurePool(1);
		// Velocity z, y, x gives (1, 3, 0).
		ScriptedRandom random({0.0f, 1.0f, 1.0f});
		random.Otherwise(0.5f);
		Sim::Step(settings, data, global, s, random);
		const Particle &p = data.pool[0];
		ASSERT_TRUE(p.alive);
		if (world) {
			// (1, 3, 0) through the part is (-6, 2, 0), times the tick's seconds.
			ExpectVec(p.velocity, -6.0f * s, 2.0f * s, 0.0f);
			ExpectVec(p.position, 5.0f - 6.0f * s * s, 6.0f + 2.0f * s * s, 7.0f);
		} else {
			ExpectVec(p.velocity, 1.0f, 3.0f, 0.0f);
			ExpectVec(p.position, 1.0f * s, 3.0f * s, 0.0f);
		}
	}
}

TEST(EmitterStep, ADormantPartEmitsNothingAndGathersNoTime)
{
	const float third = 1.0f / std::sqrt(3.0f);
	matrix4 turned = Identity();
	// 120° about (1, 1, 1) cycles the axes: the diagonal holds zeros.
	matrix4_rotate_aa4f(&turned, &turned, third, third, third, 2.0943951f);
	struct Case {
		const char *name;
		matrix4 global;
		bool dormant;
	};
	const Case cases[] = {
		{"identity", Identity(), false},
		{"scaled to zero", Rows(V(0, 0, 0), V(0, 0, 0), V(0, 0, 0), V(3, 3, 3)), true},
		{"turned 120 degrees about (1, 1, 1)", turned, true},
		{"mirrored on every axis", Rows(V(-1, 0, 0), V(0, -1, 0), V(0, 0, -1), V(0, 0, 0)), true},
		{"one axis just above the threshold", Rows(V(1e-7f, 0, 0), V(0, 1e-7f, 0), V(0, 0, 1e-5f), V(0, 0, 0)),
		 false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(Sim::IsDormant(c.global), c.dormant);
		Emitter::Settings settings = BaseSettings(4);
		settings.worldSpace = false;
		EmitterInstanceData data;
		data.EnsurePool(4);
		Place(data, 3, V(0, 0, 0), V(1, 0, 0));
		ScriptedRandom random;
		random.Otherwise(1.0f);
		for (int tick = 0; tick < 3; ++tick)
			Sim::Step(settings, data, c.global, 0.5f, random);
		if (c.dormant) {
			EXPECT_EQ(Living(data), std::vector<int>{3});
			EXPECT_EQ(data.elapsed, 0.0f);
			EXPECT_EQ(data.nextEmission, 0.0f);
			EXPECT_EQ(random.Draws(), 3u * 4u); // friction and force only
		} else {
			EXPECT_GT(LiveCount(data), 1);
		}
		// Living particles go on ageing and moving either way.
		EXPECT_FLOAT_EQ(data.pool[3].age, 1.5f);
		ExpectVec(data.pool[3].position, 1.5f, 0, 0);
	}
}

TEST(EmitterSort, BucketsRunFromTheSmallestDepthAndTheRangeOnlyWidens)
{
	EmitterInstanceData data;
	data.EnsurePool(10);
	ASSERT_EQ(data.BucketCount(), 100);
	Place(data, 0, V(0, 0, -100));
	Place(data, 1, V(0, 0, 100));
	Place(data, 2, V(0, 0, 0));
	Place(data, 3, V(0, 0, 0));
	Sim::Sort(data);
	EXPECT_EQ(BucketHolding(data, 0), 0);
	EXPECT_EQ(BucketHolding(data, 1), 99);
	EXPECT_EQ(BucketHolding(data, 2), 49); // 99 · 100 / 200
	// Within a bucket the particle sorted last comes first.
	EXPECT_EQ(DrawOrder(data), (std::vector<int>{0, 3, 2, 1}));

	// The range widens as the sort meets the particle: those before it keep the old range
	// for this sort.
	Place(data, 4, V(0, 0, 150));
	Sim::Sort(data);
	EXPECT_EQ(data.zMax, 150.0f);
	EXPECT_EQ(BucketHolding(data, 4), 99);
	EXPECT_EQ(BucketHolding(data, 1), 99);
	Sim::Sort(data);
	EXPECT_EQ(BucketHolding(data, 4), 99);
	EXPECT_EQ(BucketHolding(data, 1), 79); // 99 · 200 / 250
	EXPECT_EQ(BucketHolding(data, 2), 39);

	data.pool[4].position.z = 0.0f;
	Place(data, 5, V(0, 0, -300));
	Sim::Sort(data);
	Sim::Sort(data);
	EXPECT_EQ(data.zMax, 150.0f);
	EXPECT_EQ(data.zMin, -300.0f);
	EXPECT_EQ(BucketHolding(data, 5), 0);
	EXPECT_EQ(BucketHolding(data, 4), 66); // 99 · 300 / 450

	// The buckets are rebuilt at every sort: a particle that died is in none.
	data.pool[5].alive = false;
	Sim::Sort(data);
	EXPECT_EQ(BucketHolding(data, 5), -1);
	EXPECT_EQ(DrawOrder(data).size(), 5u);
}

TEST(EmitterSort, DepthsThatAreNotFiniteJoinNoBucketAndLeaveTheRange)
{
	EmitterInstanceData data;
	data.EnsurePool(6);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	Place(data, 0, V(0, 0, 10));
	Place(data, 1, V(0, 0, nan));
	Place(data, 2, V(0, 0, kInf));
	Place(data, 3, V(0, 0, -kInf));
	Sim::Sort(data);
	EXPECT_EQ(data.zMin, -100.0f);
	EXPECT_EQ(data.zMax, 100.0f);
	EXPECT_EQ(DrawOrder(data), std::vector<int>{0});

	// Depths so far apart that the range overflows single precision still land in a bucket.
	Place(data, 4, V(0, 0, 3e38f));
	Place(data, 5, V(0, 0, -3e38f));
	Sim::Sort(data);
	const std::vector<int> order = DrawOrder(data);
	EXPECT_EQ(order.size(), 3u);
	for (int index : {0, 4, 5}) {
		const int64_t bucket = BucketHolding(data, index);
		EXPECT_GE(bucket, 0) << index;
		EXPECT_LT(bucket, data.BucketCount()) << index;
	}
}

TEST(EmitterSort, BucketIndicesStayInRange)
{
	struct Case {
		float z, zMin, zMax;
		int64_t count;
		int64_t bucket;
	};
	const Case cases[] = {
		{-100.0f, -100.0f, 100.0f, 100, 0},
		{100.0f, -100.0f, 100.0f, 100, 99},
		{99.9999f, -100.0f, 100.0f, 100, 98},
		{5.0f, -100.0f, 100.0f, 10, 4}, // 9 · 105 / 200 = 4.7
		{7.0f, -100.0f, 100.0f, 1, 0},
		{1e30f, -100.0f, 100.0f, 100, 99}, // outside the range it was not widened to
		{-1e30f, -100.0f, 100.0f, 100, 0},
		// The product overflows single precision: no order, but inside the buckets.
		{1.0f, -3e38f, 3e38f, 100, 0},
		{1.0f, -1e38f, 1e38f, 100, 99},
		{1.0f, -100.0f, 100.0f, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.z << " in " << c.zMin << ".." << c.zMax << " of " << c.count);
		EXPECT_EQ(Sim::BucketOf(c.z, c.zMin, c.zMax, c.count), c.bucket);
	}
}

TEST(EmitterPool, IsAllocatedOnceWithFreeParticlesEmptyBucketsAndFixedIdentifiers)
{
	EmitterInstanceData data;
	EXPECT_FALSE(data.HasPool());
	EXPECT_EQ(data.zMin, -100.0f);
	EXPECT_EQ(data.zMax, 100.0f);
	data.EnsurePool(70001);
	ASSERT_TRUE(data.HasPool());
	ASSERT_EQ(data.PoolSize(), 70001);
	ASSERT_EQ(data.BucketCount(), 700010);
	EXPECT_EQ(LiveCount(data), 0);
	bool bucketsEmpty = true;
	for (int64_t k = 0; k < data.BucketCount(); ++k)
		bucketsEmpty = bucketsEmpty && data.buckets[k] == nullptr;
	EXPECT_TRUE(bucketsEmpty);
	// FNV-1a 64 of the index as four little-endian bytes.
	EXPECT_EQ(data.pool[0].id, UINT64_C(0x4d25767f9dce13f5));
	EXPECT_EQ(data.pool[1].id, UINT64_C(0xad2aca7747985764));
	EXPECT_EQ(data.pool[256].id, UINT64_C(0x447bfb7f98e6154a));
	EXPECT_EQ(data.pool[70000].id, UINT64_C(0xce175310117c3e53));
	EXPECT_EQ(EmitterInstanceData::ParticleId(1), data.pool[1].id);

	Particle *first = data.pool.get();
	data.EnsurePool(5);
	EXPECT_EQ(data.pool.get(), first);
	EXPECT_EQ(data.PoolSize(), 70001);
}

TEST(EmitterPool, CountsOutsideTheLimitsAreKeptWithinThem)
{
	EmitterInstanceData none;
	none.EnsurePool(-5);
	EXPECT_TRUE(none.HasPool());
	EXPECT_EQ(none.PoolSize(), 0);
	EXPECT_EQ(none.BucketCount(), 0);

	EmitterInstanceData huge;
	huge.EnsurePool(std::numeric_limits<int32_t>::max());
	EXPECT_EQ(huge.PoolSize(), Emitter::kMaxParticles);

	// An empty pool never emits nor sorts anything.
	Emitter::Settings settings = BaseSettings(0);
	ScriptedRandom random;
	random.Otherwise(0.5f);
	Sim::Step(settings, none, Identity(), 1.0f, random);
	EXPECT_EQ(LiveCount(none), 0);
}

TEST(EmitterRandom, TheSharedSourceDividesTheGeneratorsValueBy32767)
{
	Utils::Random::Seed(1234);
	std::vector<int> values;
	for (int i = 0; i < 100; ++i)
		values.push_back(Utils::Random::Next());
	Utils::Random::Seed(1234);
	Sim::SharedRandom random;
	for (int value : values)
		EXPECT_EQ(random.Uniform(), float(value) / 32767.0f);
}

} // namespace
