/*
 * Reads a particle emitter's settings from mask data, advances its particles and draws each live
 * one with a single shared model. The settings belong to the resource, while particles, buckets
 * and pool size live in the document's store under the emitter's hash, so Update and Render must
 * open the same key to meet the same data. The first Update makes the pool; until then Render
 * draws nothing. Both open a further key per particle, which gives the model separate instance
 * data for each.
 */
#include "mask/resources/Emitter.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <utility>

#include <graphics/graphics.h>
#include <obs-module.h>

#include "mask/InstanceDataStore.h"
#include "mask/JsonData.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/EmitterSimulation.h"
#include "mask/resources/Material.h"
#include "mask/resources/Model.h"
#include "utils/Random.h"

namespace Mask::Resource {

namespace {

using Particle = EmitterInstanceData::Particle;
using Json::String;
using KeyScope = InstanceDataStore::Scope;

// π as the nearest single-precision value: the half turn every particle is drawn with.
constexpr float kPi = 3.14159265358979323846f;

// A missing key leaves the value alone, so the defaults in Settings survive.
void ReadFloat(obs_data_t *data, const char *key, float &value)
{
	if (obs_data_has_user_value(data, key))
		value = static_cast<float>(obs_data_get_double(data, key));
}

// A value that is not an object leaves the vector as it was; a missing member reads as 0.
void ReadVector(obs_data_t *data, const char *key, vec3 &value)
{
	if (obs_data_has_user_value(data, key)) {
		vec3 read = value;
		obs_data_get_vec3(data, key, &read);
		// Setting all three through vec3_set also zeroes the vector's unused fourth component.
		vec3_set(&value, read.x, read.y, read.z);
	}
}

void Order(float &low, float &high)
{
	if (low > high)
		std::swap(low, high);
}

// `both` sets the two bounds, `low` and `high` one each; then the pair is put in order.
void ReadRange(obs_data_t *data, const char *both, const char *low, const char *high, float &min, float &max)
{
	// The shared key is read first so that a single bound can override it: "rate" 2 with
	// "rate-max" 5 gives 2 to 5. A minimum of 4 with a maximum of 1 ends as 1 to 4.
	if (obs_data_has_user_value(data, both)) {
		min = max = static_cast<float>(obs_data_get_double(data, both));
	}
	ReadFloat(data, low, min);
	ReadFloat(data, high, max);
	Order(min, max);
}

void ReadRange(obs_data_t *data, const char *both, const char *low, const char *high, vec3 &min, vec3 &max)
{
	if (obs_data_has_user_value(data, both)) {
		ReadVector(data, both, min);
		max = min;
	}
	ReadVector(data, low, min);
	ReadVector(data, high, max);
	// Each component is ordered by itself: (1, 5, 0) and (3, 2, 0) become (1, 2, 0) and (3, 5, 0).
	Order(min.x, max.x);
	Order(min.y, max.y);
	Order(min.z, max.z);
}

// Pops the emitter's matrix and puts the mask's alpha back, also when a model's draw throws.
class DrawScope {
public:
	// Keeps the alpha found before the first particle overwrites it. The pointer is not owned and
	// may be null; what it points to must outlive the scope.
	explicit DrawScope(AlphaInstanceData *alpha) : m_alpha(alpha), m_kept(alpha ? alpha->alpha : 1.0f)
	{
		gs_matrix_push();
	}
	~DrawScope()
	{
		gs_matrix_pop();
		if (m_alpha)
			m_alpha->alpha = m_kept;
	}
	// A copy would pop the matrix stack a second time.
	DrawScope(const DrawScope &) = delete;
	DrawScope &operator=(const DrawScope &) = delete;

private:
	AlphaInstanceData *m_alpha;
	float m_kept;
};

} // namespace

EmitterInstanceData::EmitterInstanceData() = default;
EmitterInstanceData::~EmitterInstanceData() = default;

// Shifts fix the byte order, so an index has the same id on every platform: 258 is hashed as the
// bytes 2, 1, 0, 0.
uint64_t EmitterInstanceData::ParticleId(int32_t index) noexcept
{
	const uint32_t value = static_cast<uint32_t>(index);
	const char bytes[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
			       static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 24) & 0xff)};
	return IBase::HashName(std::string_view(bytes, sizeof(bytes)));
}

// Only the first call that succeeds sizes the pool; later counts are ignored. A count of 0 also
// marks the pool as made, so an emitter that was granted nothing does not ask again.
void EmitterInstanceData::EnsurePool(int32_t count)
{
	if (hasPool)
		return;
	const int32_t size = static_cast<int32_t>(std::clamp<int64_t>(count, 0, Emitter::kMaxParticles));
	pool = std::make_unique<Particle[]>(static_cast<size_t>(size));
	// Value-initialised, so every bucket starts as an empty list.
	buckets = std::make_unique<Particle *[]>(static_cast<size_t>(size) * kBucketsPerParticle);
	for (int32_t i = 0; i < size; ++i)
		pool[i].id = ParticleId(i);
	poolSize = size;
	hasPool = true;
}

Emitter::Emitter(MaskData *mask, const std::string &name, obs_data_t *data) : IBase(mask, name)
{
	if (!obs_data_has_user_value(data, "model")) {
		blog(LOG_ERROR, "[Morvane] Emitter '%s' has no model.", name.c_str());
		throw std::logic_error("Emitter has no model.");
	}
	const std::string modelName = String(data, "model");
	// The cast gives null both for an unknown name and for a resource that is not a model.
	model = std::dynamic_pointer_cast<Model>(mask->GetResource(modelName));
	if (!model) {
		blog(LOG_ERROR, "[Morvane] <Emitter '%s'> Dependency on model '%s' could not be resolved.", name.c_str(),
		     modelName.c_str());
		throw std::logic_error("Emitter depends on non-existing model.");
	}

	settings = ReadSettings(name, data);

	Utils::Random::Seed(static_cast<uint32_t>(std::time(nullptr)));
}

Emitter::~Emitter() = default;

Emitter::Settings Emitter::ReadSettings(const std::string &name, obs_data_t *data)
{
	Settings settings;

	if (!obs_data_has_user_value(data, "lifetime")) {
		blog(LOG_ERROR, "[Morvane] Emitter '%s' has no lifetime value.", name.c_str());
		throw std::logic_error("Emitter has no lifetime value.");
	}
	settings.lifetime = static_cast<float>(obs_data_get_double(data, "lifetime"));

	ReadRange(data, "rate", "rate-min", "rate-max", settings.rateMin, settings.rateMax);
	ReadRange(data, "friction", "friction-min", "friction-max", settings.frictionMin, settings.frictionMax);
	ReadRange(data, "force", "force-min", "force-max", settings.forceMin, settings.forceMax);
	ReadRange(data, "initial-velocity", "initial-velocity-min", "initial-velocity-max", settings.velocityMin,
		  settings.velocityMax);

	ReadFloat(data, "scale-start", settings.scaleStart);
	ReadFloat(data, "scale-end", settings.scaleEnd);
	ReadFloat(data, "alpha-start", settings.alphaStart);
	ReadFloat(data, "alpha-end", settings.alphaEnd);

	if (!obs_data_has_user_value(data, "num-particles")) {
		blog(LOG_ERROR, "[Morvane] Emitter '%s' has no num-particles value.", name.c_str());
		throw std::logic_error("Emitter has no num-particles value.");
	}
	// Judged on the full 64-bit value, so a huge count cannot wrap into a small one.
	const long long count = obs_data_get_int(data, "num-particles");
	// Narrowed first, 4294967297 would pass as 1. Zero is accepted and gives an emitter without
	// particles.
	if (count < 0 || count > kMaxParticles) {
		blog(LOG_ERROR, "[Morvane] Emitter '%s' asks for %lld particles; an emitter holds 0 to %lld.", name.c_str(),
		     count, static_cast<long long>(kMaxParticles));
		throw std::logic_error("Emitter has an out-of-range num-particles value.");
	}
	settings.numParticles = static_cast<int32_t>(count);

	if (obs_data_has_user_value(data, "world-space"))
		settings.worldSpace = obs_data_get_bool(data, "world-space");
	if (obs_data_has_user_value(data, "inverse-rate"))
		settings.inverseRate = obs_data_get_bool(data, "inverse-rate");
	return settings;
}

void Emitter::Update(Part *part, float seconds)
{
	if (!part || !part->mask)
		return;
	InstanceDataStore &store = part->mask->store;
	// Checked before another key is opened, so a chain of nested uses ends here instead of going
	// past the store's limit.
	if (store.Depth() >= InstanceDataStore::MaxDepth)
		return;
	KeyScope key(store, hash);
	const std::shared_ptr<EmitterInstanceData> data = store.GetData<EmitterInstanceData>();
	if (!data)
		return;
	if (!data->HasPool()) {
		bool firstShortfall = false;
		const int64_t wanted = std::clamp<int64_t>(settings.numParticles, 0, kMaxParticles);
		// The grant can be smaller than the wish and is taken once per pool: 300 granted of 500
		// leaves this use with 300 particles from then on.
		const int64_t granted = store.TakeParticles(wanted, &firstShortfall);
		if (firstShortfall)
			blog(LOG_WARNING,
			     "[Morvane] Emitter '%s': the mask's emitters would hold more than %lld "
			     "particles together; further pools are cut short.",
			     name.c_str(), static_cast<long long>(InstanceDataStore::ParticleBudget));
		data->EnsurePool(static_cast<int32_t>(granted));
	}

	seconds = EmitterSimulation::TickLength(seconds);
	Particle *pool = data->pool.get();
	for (int32_t i = 0; i < data->PoolSize(); ++i) {
		if (!pool[i].alive)
			continue;
		// Particle ids repeat between emitters; nesting them under the emitter's key keeps their
		// data apart. This loop runs before Step, so a particle that Step brings to life gets its
		// first model update on the next tick.
		KeyScope particle(store, pool[i].id);
		model->Update(part, seconds);
	}

	EmitterSimulation::SharedRandom random;
	EmitterSimulation::Step(settings, *data, part->globalMatrix, seconds, random);
}

void Emitter::Render(Part *part)
{
	if (!part || !part->mask)
		return;
	InstanceDataStore &store = part->mask->store;
	KeyScope key(store, hash);
	const std::shared_ptr<EmitterInstanceData> data = store.GetData<EmitterInstanceData>();
	if (!data || !data->HasPool())
		return;

	// Declared before the scope, so the alpha data is still held when the scope's destructor
	// writes to it.
	const std::shared_ptr<AlphaInstanceData> alpha = store.GetData<AlphaInstanceData>(AlphaInstanceData::kKey);
	DrawScope scope(alpha.get());
	const matrix4 &global = part->globalMatrix;
	const int64_t bucketCount = data->BucketCount();
	for (int64_t k = 0; k < bucketCount; ++k) {
		for (Particle *particle = data->buckets[k]; particle; particle = particle->next) {
			// Replaces the part's matrix that the document put on the stack.
			gs_matrix_identity();
			if (settings.worldSpace)
				gs_matrix_translate(&particle->position);
			else // every local-space particle is drawn at the part's origin
				gs_matrix_translate3f(global.t.x, global.t.y, global.t.z);
			// Later matrix calls act on the vertices first: the model is scaled, then turned about
			// x, then moved. A particle at x = 10 with scale 0.5 therefore stays at 10.
			gs_matrix_rotaa4f(1.0f, 0.0f, 0.0f, kPi);
			const float fraction = EmitterSimulation::AgeFraction(settings, *particle);
			const float scale = EmitterSimulation::ScaleAt(settings, fraction);
			gs_matrix_scale3f(scale, scale, scale);
			// Replaces the mask's alpha rather than multiplying it; the scope restores it after
			// the last particle.
			if (alpha)
				alpha->alpha = EmitterSimulation::AlphaAt(settings, fraction);
			// The same key as in Update, so the model draws with the data it advanced for this
			// particle.
			KeyScope id(store, particle->id);
			model->Render(part);
		}
	}
}

bool Emitter::IsDepthOnly()
{
	return model ? model->IsDepthOnly() : false;
}

bool Emitter::IsOpaque()
{
	// Sorting questions are passed to the model because it does the drawing; without one the
	// emitter counts as opaque and not depth-only.
	return model ? model->IsOpaque() : true;
}

} // namespace Mask::Resource
