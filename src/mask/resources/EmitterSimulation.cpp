#include "mask/resources/EmitterSimulation.h"

#include <algorithm>
#include <cmath>

#include <graphics/vec4.h>

#include "utils/Random.h"

namespace Mask::Resource::EmitterSimulation {

using Particle = EmitterInstanceData::Particle;

float SharedRandom::Uniform()
{
	return static_cast<float>(Utils::Random::Next()) / static_cast<float>(Utils::Random::Max);
}

float Between(float a, float b, RandomSource &random)
{
	return a + (b - a) * random.Uniform();
}

void Between(const vec3 &a, const vec3 &b, RandomSource &random, vec3 *out)
{
	// Stored mask behaviour depends on this draw order.
	const float z = Between(a.z, b.z, random);
	const float y = Between(a.y, b.y, random);
	const float x = Between(a.x, b.x, random);
	vec3_set(out, x, y, z);
}

bool IsDormant(const matrix4 &global)
{
	return global.x.x < kEpsilon && global.y.y < kEpsilon && global.z.z < kEpsilon;
}

void Emit(const Emitter::Settings &settings, EmitterInstanceData &data, const matrix4 &global, float seconds,
	  RandomSource &random)
{
	// A part scaled (or turned) to nothing gathers no time, so it does not burst on waking.
	if (IsDormant(global))
		return;
	data.elapsed += seconds;
	if (data.elapsed <= data.nextEmission)
		return;

	int64_t count = 0;
	if (data.nextEmission <= kEpsilon) {
		count = 1;
	} else {
		// A quotient outside the 32-bit range (or not a number) emits nothing this tick.
		const float quotient = data.elapsed / data.nextEmission;
		if (quotient >= -2147483648.0f && quotient < 2147483648.0f)
			count = static_cast<int32_t>(quotient);
	}

	// The first free slot from index 0 for every emission. Nothing dies while emitting, so the
	// next free slot always lies past the one just taken and the scan resumes there.
	Particle *pool = data.pool.get();
	const int32_t size = data.PoolSize();
	int32_t slot = 0;
	for (int64_t i = 0; i < count; ++i) {
		while (slot < size && pool[slot].alive)
			++slot;
		// A full pool stays full for the rest of the tick. `elapsed` keeps the time gathered,
		// which is spent as soon as particles die.
		if (slot == size)
			break;
		Particle &particle = pool[slot++];
		data.elapsed = 0.0f;
		particle.age = 0.0f;
		particle.alive = true;
		if (settings.worldSpace) {
			vec3_set(&particle.position, global.t.x, global.t.y, global.t.z);
			vec3 drawn;
			Between(settings.velocityMin, settings.velocityMax, random, &drawn);
			vec4 direction;
			vec4_set(&direction, drawn.x, drawn.y, drawn.z, 0.0f);
			vec4 turned;
			vec4_transform(&turned, &direction, &global);
			// Scaled by the birth tick's length: masks are tuned to this.
			vec3_set(&particle.velocity, turned.x * seconds, turned.y * seconds, turned.z * seconds);
		} else {
			vec3_zero(&particle.position);
			Between(settings.velocityMin, settings.velocityMax, random, &particle.velocity);
		}
	}

	// A drawn rate of 0 gives an infinite interval: that particle system emits no more.
	const float rate = Between(settings.rateMin, settings.rateMax, random);
	data.nextEmission = settings.inverseRate ? rate : 1.0f / rate;
}

void Age(const Emitter::Settings &settings, EmitterInstanceData &data, float seconds, RandomSource &random)
{
	Particle *pool = data.pool.get();
	const int32_t size = data.PoolSize();
	for (int32_t i = 0; i < size; ++i) {
		Particle &particle = pool[i];
		if (!particle.alive)
			continue;
		particle.age += seconds;
		if (particle.age > settings.lifetime) {
			particle.alive = false;
			continue;
		}
		vec3 step;
		vec3_mulf(&step, &particle.velocity, seconds);
		vec3_add(&particle.position, &particle.position, &step);
		// Once per tick, whatever the tick's length.
		vec3_mulf(&particle.velocity, &particle.velocity,
			  Between(settings.frictionMin, settings.frictionMax, random));
		vec3 force;
		Between(settings.forceMin, settings.forceMax, random, &force);
		vec3_mulf(&force, &force, seconds);
		vec3_add(&particle.velocity, &particle.velocity, &force);
	}
}

int64_t BucketOf(float z, float zMin, float zMax, int64_t bucketCount)
{
	if (bucketCount <= 0)
		return 0;
	const float last = static_cast<float>(bucketCount - 1);
	const float k = last * (z - zMin) / (zMax - zMin);
	// Rounding at the ends, or a range too wide for single precision, must not leave the
	// buckets.
	if (!(k > 0.0f))
		return 0;
	if (k >= last)
		return bucketCount - 1;
	return static_cast<int64_t>(k);
}

void Sort(EmitterInstanceData &data)
{
	const int64_t bucketCount = data.BucketCount();
	Particle **buckets = data.buckets.get();
	std::fill_n(buckets, bucketCount, nullptr);
	Particle *pool = data.pool.get();
	const int32_t size = data.PoolSize();
	for (int32_t i = 0; i < size; ++i) {
		Particle &particle = pool[i];
		if (!particle.alive)
			continue;
		const float z = particle.position.z;
		// An infinite or undefined depth has no place in the order and would spoil the range.
		if (!std::isfinite(z)) {
			particle.next = nullptr;
			continue;
		}
		if (z > data.zMax)
			data.zMax = z;
		if (z < data.zMin)
			data.zMin = z;
		Particle *&head = buckets[BucketOf(z, data.zMin, data.zMax, bucketCount)];
		particle.next = head;
		head = &particle;
	}
}

float TickLength(float seconds)
{
	return std::isfinite(seconds) && seconds > 0.0f ? seconds : 0.0f;
}

void Step(const Emitter::Settings &settings, EmitterInstanceData &data, const matrix4 &global, float seconds,
	  RandomSource &random)
{
	seconds = TickLength(seconds);
	Emit(settings, data, global, seconds, random);
	Age(settings, data, seconds, random);
	Sort(data);
}

float AgeFraction(const Emitter::Settings &settings, const EmitterInstanceData::Particle &particle)
{
	return particle.age / settings.lifetime;
}

float ScaleAt(const Emitter::Settings &settings, float fraction)
{
	return settings.scaleStart + (settings.scaleEnd - settings.scaleStart) * fraction;
}

float AlphaAt(const Emitter::Settings &settings, float fraction)
{
	return settings.alphaStart + (settings.alphaEnd - settings.alphaStart) * fraction;
}

} // namespace Mask::Resource::EmitterSimulation
