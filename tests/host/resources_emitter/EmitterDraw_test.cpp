// Emitters read and drawn by a document inside the live host: particles where the simulation
// put them, scaled and faded by their age, local-space particles at the part, the mask's
// alpha record left as it was, and emitters that fail or have nothing to draw yet.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "EmitterHostSupport.h"
#include "TestHost.h"
#include "mask/resources/Emitter.h"
#include "mask/resources/Material.h"
#include "mask/resources/Model.h"
#include "mask/resources/Sequence.h"

namespace {

using EmitterHostTest::Draw;
using EmitterHostTest::FindSpot;
using EmitterHostTest::kHalf;
using EmitterHostTest::kPixelsPerUnit;
using EmitterHostTest::Picture;
using EmitterHostTest::PixelOf;
using EmitterHostTest::Spot;
using Mask::Resource::Emitter;
using TestHost::Host;

// One particle per tick of 0.125 s (more than the 0.1 s interval); each is born with
// (64, 0, 0) times the tick's 0.125 s, so it moves one unit per tick, and lives 0.5 s. The
// built-in quad spans -1 to 1, so a particle of scale s covers 2s units.
std::string MaskText(bool worldSpace, const std::string &material = R"("culling": "neither", "opaque": false)",
		     const std::string &alphaEnd = "0")
{
	return R"({"parts": {"p": {"position": {"x": -2, "y": 0, "z": 0}, "resource": "sparks"}},
	  "resources": {
	    "white": {"type": "material", "effect": "effectDefault", )" +
	       material + R"(, "parameters": {"image": {"type": "image", "value": "imageWhite"}}},
	    "dot": {"type": "model", "mesh": "meshQuad", "material": "white"},
	    "sparks": {"type": "emitter", "model": "dot", "lifetime": 0.5, "num-particles": 3,
	               "rate": 0.1, "inverse-rate": true, "initial-velocity": {"x": 64, "y": 0, "z": 0},
	               "scale-start": 0.4, "scale-end": 0.2, "alpha-start": 1, "alpha-end": )" +
	       alphaEnd + R"(, "world-space": )" +
	       std::string(worldSpace ? "true" : "false") + "}}}";
}

class EmitterDraw : public EmitterHostTest::MaskTest {
protected:
	std::shared_ptr<Emitter> Sparks()
	{
		auto part = mask->GetPart("p");
		if (!part || part->resources.empty())
			return nullptr;
		return std::dynamic_pointer_cast<Emitter>(part->resources.front());
	}

	void Tick(int ticks)
	{
		for (int i = 0; i < ticks; ++i)
			mask->Tick(0.125f);
	}

	void MovePart(float x, float y)
	{
		auto part = mask->GetPart("p");
		vec3_set(&part->position, x, y, 0.0f);
		part->localDirty = true;
		mask->UpdateTransforms();
	}
};

TEST_F(EmitterDraw, ParticlesAreDrawnWhereTheyFlewScaledAndFadedByAge)
{
	Load(MaskText(true));
	ASSERT_TRUE(Sparks());
	Tick(3);
	EXPECT_EQ(mask->store.Depth(), 0u);

	// The emitter sets each particle's alpha while it draws and puts the record back.
	auto alpha = mask->store.GetData<Mask::AlphaInstanceData>(Mask::AlphaInstanceData::kKey);
	ASSERT_TRUE(alpha);
	alpha->alpha = 0.6f;
	const Picture picture = Draw(*mask);
	EXPECT_EQ(alpha->alpha, 0.6f);
	EXPECT_EQ(mask->store.Depth(), 0u);

	struct Expected {
		float x;     // born at -2, one unit per tick including the birth tick
		float scale; // 0.4 → 0.2 over the lifetime
		float alpha; // 1 → 0 over the lifetime
	};
	const Expected particles[] = {
		{1.0f, 0.25f, 0.25f}, // age 0.375
		{0.0f, 0.30f, 0.50f}, // age 0.25
		{-1.0f, 0.35f, 0.75f}, // age 0.125
	};
	for (const Expected &e : particles) {
		SCOPED_TRACE(testing::Message() << "particle at x = " << e.x);
		const Spot spot = FindSpot(picture, e.x - 0.5, e.x + 0.5);
		const double side = 2.0 * e.scale * kPixelsPerUnit;
		EXPECT_NEAR(double(spot.count), side * side, 2.0 * side);
		EXPECT_NEAR(spot.x, PixelOf(e.x), 0.75);
		EXPECT_NEAR(spot.y, PixelOf(0.0), 0.75);
		// White blended over black by the particle's own alpha, not the record's 0.6.
		EXPECT_NEAR(spot.centreRed, 255.0 * e.alpha, 4.0);
	}
	// Nothing else is lit: the pool holds three particles.
	EXPECT_EQ(FindSpot(picture, -kHalf, -1.5).count, 0u);
	EXPECT_EQ(FindSpot(picture, 1.5, kHalf).count, 0u);

	// World-space particles stay where they are when the part moves.
	MovePart(0.0f, 2.0f);
	const Picture moved = Draw(*mask);
	EXPECT_NEAR(FindSpot(moved, 0.5, 1.5).x, PixelOf(1.0), 0.75);
	EXPECT_EQ(FindSpot(moved, -kHalf, kHalf, 1.0, kHalf).count, 0u);
}

TEST_F(EmitterDraw, AFullPoolWaitsAndADeadParticlesSlotIsReused)
{
	// Fading to half only, so a particle at the end of its life still shows.
	Load(MaskText(true, R"("culling": "neither", "opaque": false)", "0.5"));
	// Ticks 4 and 5 find the pool full; the first particle passes its lifetime in tick 5.
	Tick(5);
	Picture picture = Draw(*mask);
	EXPECT_EQ(FindSpot(picture, 2.5, kHalf).count, 0u); // the first one, gone
	EXPECT_GT(FindSpot(picture, 1.5, 2.5).count, 0u);
	EXPECT_GT(FindSpot(picture, 0.5, 1.5).count, 0u);
	EXPECT_EQ(FindSpot(picture, -kHalf, 0.5).count, 0u); // nothing born while full

	// Tick 6 spends the gathered time on the freed slot; the second particle dies.
	Tick(1);
	picture = Draw(*mask);
	EXPECT_GT(FindSpot(picture, 1.5, 2.5).count, 0u);
	EXPECT_EQ(FindSpot(picture, -0.5, 1.5).count, 0u);
	const Spot newest = FindSpot(picture, -1.5, -0.5);
	EXPECT_NEAR(newest.x, PixelOf(-1.0), 0.75);
	EXPECT_NEAR(newest.centreRed, 255.0 * (1.0 - 0.5 * 0.25), 4.0);
}

TEST_F(EmitterDraw, LocalSpaceParticlesAreDrawnAtThePartsOrigin)
{
	Load(MaskText(false));
	Tick(3);
	Picture picture = Draw(*mask);
	const Spot all = FindSpot(picture, -kHalf, kHalf);
	EXPECT_GT(all.count, 0u);
	EXPECT_NEAR(all.x, PixelOf(-2.0), 0.75);
	EXPECT_NEAR(all.y, PixelOf(0.0), 0.75);
	// The largest particle covers 0.7 units: nothing where they would be in world space.
	EXPECT_EQ(FindSpot(picture, -1.5, kHalf).count, 0u);

	MovePart(1.0f, 2.0f);
	picture = Draw(*mask);
	const Spot moved = FindSpot(picture, -kHalf, kHalf);
	EXPECT_GT(moved.count, 0u);
	EXPECT_NEAR(moved.x, PixelOf(1.0), 0.75);
	EXPECT_NEAR(moved.y, PixelOf(2.0), 0.75);
}

TEST_F(EmitterDraw, NothingIsDrawnBeforeTheFirstUpdate)
{
	Load(MaskText(true));
	const Picture picture = Draw(*mask);
	EXPECT_EQ(FindSpot(picture, -kHalf, kHalf).count, 0u);
	// After one tick the first particle is there at once.
	Tick(1);
	EXPECT_GT(FindSpot(Draw(*mask), -1.5, -0.5).count, 0u);
}

TEST_F(EmitterDraw, ThePassesFollowTheModelsMaterial)
{
	Load(MaskText(true, R"("culling": "neither", "depth-only": true, "opaque": false)"));
	auto sparks = Sparks();
	ASSERT_TRUE(sparks);
	EXPECT_EQ(sparks->GetType(), Mask::Resource::Type::Emitter);
	EXPECT_TRUE(sparks->IsDepthOnly());
	EXPECT_FALSE(sparks->IsOpaque());
	EXPECT_EQ(sparks->GetModel(), std::dynamic_pointer_cast<Mask::Resource::Model>(mask->Resources().at("dot")));
	// A depth-only emitter is not drawn in the colour pass.
	Tick(1);
	EXPECT_EQ(FindSpot(Draw(*mask), -kHalf, kHalf).count, 0u);
}

TEST_F(EmitterDraw, EveryParticleKeepsTheStateBelowItsModelUnderItsOwnIdentifier)
{
	// A sequence bound to the particles' material keeps a clock per particle, under the chain
	// part, emitter, particle identifier, model, material, sequence.
	std::string text = MaskText(true);
	const std::string image = R"({"type": "image", "value": "imageWhite"})";
	text.replace(text.find(image), image.size(), R"({"type": "sequence", "value": "frames"})");
	const std::string resources = R"("resources": {)";
	text.replace(text.find(resources), resources.size(),
		     resources + R"("frames": {"type": "sequence", "image": "imageWhite", "rows": 1, "cols": 2,
		                     "first": 0, "last": 1},)");
	Load(text);
	ASSERT_TRUE(Sparks());
	ASSERT_EQ(mask->Resources().count("frames"), 1u);
	using Mask::InstanceDataStore;
	using Mask::Resource::IBase;
	const auto key = [](int index) {
		uint64_t k = InstanceDataStore::Combine(0, IBase::HashName("p"));
		k = InstanceDataStore::Combine(k, IBase::HashName("sparks"));
		k = InstanceDataStore::Combine(k, Mask::Resource::EmitterInstanceData::ParticleId(index));
		k = InstanceDataStore::Combine(k, IBase::HashName("dot"));
		k = InstanceDataStore::Combine(k, IBase::HashName("white"));
		return InstanceDataStore::Combine(k, IBase::HashName("frames"));
	};
	const auto hasClock = [&](int index) {
		return bool(mask->store.FindData<Mask::Resource::SequenceInstanceData>(key(index)));
	};
	// The models of the living particles are updated before the tick's emission: a particle's
	// clock starts in the tick after its birth.
	Tick(2);
	EXPECT_TRUE(hasClock(0));
	EXPECT_FALSE(hasClock(1));
	Tick(1);
	EXPECT_TRUE(hasClock(1));
	EXPECT_FALSE(hasClock(2));
	EXPECT_GT(FindSpot(Draw(*mask), -kHalf, kHalf).count, 0u);
	EXPECT_EQ(mask->store.Depth(), 0u);
}

TEST_F(EmitterDraw, AnEmitterThatFailsIsAbsentAndItsModelStays)
{
	std::string text = MaskText(true);
	const std::string lifetime = R"("lifetime": 0.5, )";
	text.erase(text.find(lifetime), lifetime.size());
	Load(text);
	EXPECT_FALSE(Sparks());
	EXPECT_TRUE(mask->GetPart("p")->resources.empty());
	EXPECT_EQ(mask->Resources().count("sparks"), 0u);
	EXPECT_EQ(mask->Resources().count("dot"), 1u);
	EXPECT_GE(Host::Get()->LogCount("[Morvane] Emitter 'sparks' has no lifetime value."), 1u);
}

} // namespace

TEST_F(EmitterDraw, APoolBeyondTheDocumentsParticleBudgetIsCutShort)
{
	Load(MaskText(true));
	const int64_t budget = Mask::InstanceDataStore::ParticleBudget;
	ASSERT_EQ(mask->store.TakeParticles(budget - 2), budget - 2);
	Tick(3);
	using Store = Mask::InstanceDataStore;
	const uint64_t key = Store::Combine(Store::Combine(0, mask->GetPart("p")->hash), Sparks()->hash);
	auto data = mask->store.FindData<Mask::Resource::EmitterInstanceData>(key);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(data->PoolSize(), 2) << "three asked for, two left";
	EXPECT_EQ(Host::Get()->LogCount("further pools are cut short"), 1u);
	EXPECT_EQ(mask->store.ParticlesLeft(), 0);
}
