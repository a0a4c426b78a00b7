#pragma once

#include <graphics/matrix4.h>

#include "mask/resources/Emitter.h"

// The particle arithmetic of an emitter, free of the document, the models and the host's
// graphics, so it can be driven with scripted random draws. Nothing here allocates.
namespace Mask::Resource::EmitterSimulation {

// Where the random numbers come from: each call is one fresh value uniform in [0, 1].
class RandomSource {
public:
	virtual float Uniform() = 0;

protected:
	~RandomSource() = default;
};

// The process-wide generator: an integer from 0 to 32767 divided by 32767, both ends
// reachable.
class SharedRandom final : public RandomSource {
public:
	float Uniform() override;
};

// Below this every diagonal entry of a part's global matrix counts as zero: the part is
// dormant and emits nothing. Also the interval under which one particle is emitted per tick.
inline constexpr float kEpsilon = 1e-6f;

// a + (b − a)·r.
float Between(float a, float b, RandomSource &random);
// Each component its own draw, in the order z, y, x; w is 0.
void Between(const vec3 &a, const vec3 &b, RandomSource &random, vec3 *out);

// The tick length the particles live by: one that is negative or not a finite number counts
// as 0. A NaN age never passes the lifetime and an infinite elapsed time never emits again,
// so one broken tick would otherwise jam the emitter with a full pool for good.
float TickLength(float seconds);

// Steps 1 to 3 of a tick, on a record whose pool exists: emission (when the part is not
// dormant), then ageing and motion of every living particle, then the depth sort. Random
// draws, in order: per emitted particle its velocity (z, y, x); once after the emissions the
// next interval; per living particle that survives its ageing the friction, then the force
// (z, y, x). `global` is the part's global matrix; `seconds` goes through TickLength.
void Step(const Emitter::Settings &settings, EmitterInstanceData &data, const matrix4 &global, float seconds,
	  RandomSource &random);

// The parts of Step, in the order it runs them.
void Emit(const Emitter::Settings &settings, EmitterInstanceData &data, const matrix4 &global, float seconds,
	  RandomSource &random);
void Age(const Emitter::Settings &settings, EmitterInstanceData &data, float seconds, RandomSource &random);
// Chains every living particle into the bucket of its depth, widening the depth range first;
// a particle whose depth is not a finite number joins no bucket (it is not drawn).
void Sort(EmitterInstanceData &data);

// The bucket a depth falls in among `bucketCount`, for a finite depth inside the range:
// (n − 1)·(z − zMin)/(zMax − zMin) in single precision, truncated and kept in 0 to n − 1.
int64_t BucketOf(float z, float zMin, float zMax, int64_t bucketCount);

bool IsDormant(const matrix4 &global);

// The part of a particle's life gone by, its scale and its alpha.
float AgeFraction(const Emitter::Settings &settings, const EmitterInstanceData::Particle &particle);
float ScaleAt(const Emitter::Settings &settings, float fraction);
float AlphaAt(const Emitter::Settings &settings, float fraction);

} // namespace Mask::Resource::EmitterSimulation
