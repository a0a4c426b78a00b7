#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <graphics/vec3.h>
#include <obs-data.h>

#include "mask/InstanceData.h"
#include "mask/resources/IBase.h"

namespace Mask::Resource {

class Model;

// The particles of one use of an emitter (one key chain: part, emitter). All tracked faces
// share them; they live as long as the document.
struct EmitterInstanceData : public Mask::InstanceData {
	// Buckets of the depth sort per particle of the pool.
	static constexpr int32_t kBucketsPerParticle = 10;

	struct Particle {
		// Pushed onto the key chain around the particle's model, so everything below the
		// model keeps state per particle. The same for a pool index in every emitter.
		uint64_t id = 0;
		// World space: in the mask's space; local space: relative to the part. w stays 0.
		vec3 position{};
		// Units per second. w stays 0.
		vec3 velocity{};
		float age = 0.0f;
		bool alive = false;
		// The next particle of the same depth bucket; valid for living particles after a sort.
		Particle *next = nullptr;
	};

	EmitterInstanceData();
	~EmitterInstanceData() override;

	// Allocates the pool of `count` free particles and its kBucketsPerParticle × count empty
	// buckets, once: does nothing when the pool exists. The count is kept within 0 to
	// Emitter::kMaxParticles.
	void EnsurePool(int32_t count);

	bool HasPool() const noexcept { return hasPool; }
	int32_t PoolSize() const noexcept { return poolSize; }
	int64_t BucketCount() const noexcept { return int64_t(poolSize) * kBucketsPerParticle; }

	// The identifier of the particle at a pool index: FNV-1a over the index's four
	// little-endian bytes.
	static uint64_t ParticleId(int32_t index) noexcept;

	std::unique_ptr<Particle[]> pool;
	// Heads of the depth buckets (bucket 0 holds the smallest depth), or null when empty.
	std::unique_ptr<Particle *[]> buckets;
	// The depth range seen so far: it only ever widens.
	float zMin = -100.0f;
	float zMax = 100.0f;
	// Seconds gathered towards the next emission.
	float elapsed = 0.0f;
	// The interval that `elapsed` must exceed before the next emission.
	float nextEmission = 0.0f;

private:
	int32_t poolSize = 0;
	bool hasPool = false;
};

// A particle system attached to a part: it releases particles at a random rate, lets them
// age, move, slow down and drift under a random force, and draws each living one as its
// model, scaled and faded by its age, in order of depth. The emitter never changes after
// construction; each part that carries it keeps its own particles in the document's
// instance-data store.
class Emitter : public IBase {
public:
	// More particles than this are refused when the emitter is read: a particle and its ten
	// buckets take 144 bytes, and every draw walks all the buckets.
	static constexpr int64_t kMaxParticles = 100000;

	// Everything but the model, as read from the mask. Each min/max pair is in order (a NaN
	// leaves a pair as read).
	struct Settings {
		// Emissions per second, or seconds between emissions with inverseRate.
		float rateMin = 4.0f;
		float rateMax = 4.0f;
		float lifetime = 0.0f;
		// Velocity factor applied once per tick, whatever the tick's length.
		float frictionMin = 1.0f;
		float frictionMax = 1.0f;
		float alphaStart = 1.0f;
		float alphaEnd = 1.0f;
		float scaleStart = 1.0f;
		float scaleEnd = 1.0f;
		// Units per second², not turned by the part.
		vec3 forceMin{};
		vec3 forceMax{};
		// Units per second. In world space they are turned and scaled by the part.
		vec3 velocityMin{};
		vec3 velocityMax{};
		int32_t numParticles = 0;
		bool worldSpace = true;
		bool inverseRate = false;
	};

	// Reads "model" (required; must name a model resource, built before the other keys), then
	// the settings, then reseeds the shared random generator with the calendar time. Logs and
	// throws std::logic_error on the first fault; an empty model name passes on the
	// document's std::invalid_argument.
	Emitter(MaskData *mask, const std::string &name, obs_data_t *data);
	~Emitter() override;

	Type GetType() override { return Type::Emitter; }
	// One simulation step of the particles of the current key chain, after the models of the
	// living particles were updated. The part's matrices must be up to date.
	void Update(Part *part, float seconds) override;
	// Draws the living particles of the current key chain in ascending depth, each with the
	// mask's alpha record set to its own alpha (the record is restored afterwards).
	void Render(Part *part) override;
	bool IsDepthOnly() override;
	bool IsOpaque() override;

	// Reads "lifetime", the rate, friction, force and velocity ranges, scale and alpha,
	// "num-particles", "world-space" and "inverse-rate", in this order. Logs with the emitter's
	// name and throws std::logic_error on the first fault, including a "num-particles" below 0
	// or above kMaxParticles.
	static Settings ReadSettings(const std::string &name, obs_data_t *data);

	const std::shared_ptr<Model> &GetModel() const { return model; }
	const Settings &GetSettings() const { return settings; }

private:
	std::shared_ptr<Model> model;
	Settings settings;
};

} // namespace Mask::Resource
