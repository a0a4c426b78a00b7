#pragma once

// Helpers of the emitter tests that need no host: scripted random draws, records with a pool
// laid out by hand and part matrices.

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <graphics/matrix4.h>

#include "Vectors.h"
#include "mask/resources/Emitter.h"
#include "mask/resources/EmitterSimulation.h"

namespace EmitterTest {

using Mask::Resource::Emitter;
using Mask::Resource::EmitterInstanceData;
using Particle = EmitterInstanceData::Particle;
using TestHost::Rows;
using TestHost::V;

// Hands out the values it was given, in order, and counts the draws. Running out is a test
// failure (the simulation drew more than the test expected); it then answers 0.5.
class ScriptedRandom final : public Mask::Resource::EmitterSimulation::RandomSource {
public:
	ScriptedRandom() = default;
	explicit ScriptedRandom(std::vector<float> values) : m_values(values.begin(), values.end()) {}

	void Add(std::vector<float> values) { m_values.insert(m_values.end(), values.begin(), values.end()); }
	// Answers `value` to every draw once the script is used up, instead of failing.
	void Otherwise(float value)
	{
		m_hasFallback = true;
		m_fallback = value;
	}

	float Uniform() override
	{
		++m_draws;
		if (m_values.empty()) {
			if (!m_hasFallback)
				ADD_FAILURE() << "draw " << m_draws << " was not scripted";
			return m_hasFallback ? m_fallback : 0.5f;
		}
		const float value = m_values.front();
		m_values.pop_front();
		return value;
	}

	size_t Draws() const { return m_draws; }
	size_t Left() const { return m_values.size(); }

private:
	std::deque<float> m_values;
	size_t m_draws = 0;
	bool m_hasFallback = false;
	float m_fallback = 0.5f;
};

inline Emitter::Settings BaseSettings(int32_t particles, float lifetime = 10.0f)
{
	Emitter::Settings settings;
	settings.numParticles = particles;
	settings.lifetime = lifetime;
	return settings;
}

inline matrix4 Identity()
{
	matrix4 m;
	matrix4_identity(&m);
	return m;
}

inline int LiveCount(const EmitterInstanceData &data)
{
	int count = 0;
	for (int32_t i = 0; i < data.PoolSize(); ++i)
		count += data.pool[i].alive ? 1 : 0;
	return count;
}

// Indices of the living particles, in pool order.
inline std::vector<int> Living(const EmitterInstanceData &data)
{
	std::vector<int> indices;
	for (int32_t i = 0; i < data.PoolSize(); ++i)
		if (data.pool[i].alive)
			indices.push_back(i);
	return indices;
}

// The pool indices in drawing order: bucket by bucket, each chain from its head.
inline std::vector<int> DrawOrder(const EmitterInstanceData &data)
{
	std::vector<int> order;
	for (int64_t k = 0; k < data.BucketCount(); ++k)
		for (const Particle *p = data.buckets[k]; p; p = p->next)
			order.push_back(int(p - data.pool.get()));
	return order;
}

// The bucket holding a particle, or -1.
inline int64_t BucketHolding(const EmitterInstanceData &data, int index)
{
	for (int64_t k = 0; k < data.BucketCount(); ++k)
		for (const Particle *p = data.buckets[k]; p; p = p->next)
			if (p == &data.pool[index])
				return k;
	return -1;
}

// Makes a particle of the pool live with the given state.
inline Particle &Place(EmitterInstanceData &data, int index, vec3 position, vec3 velocity = V(0, 0, 0),
		       float age = 0.0f)
{
	Particle &p = data.pool[index];
	p.alive = true;
	p.position = position;
	p.velocity = velocity;
	p.age = age;
	return p;
}

} // namespace EmitterTest
