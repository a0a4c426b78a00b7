#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <obs-data.h>

#include "../mask/MaskTestSupport.h"
#include "AnimationTestSupport.h"
#include "Json.h"
#include "LogCatcher.h"
#include "TempFile.h"
#include "mask/InstanceDataStore.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/Animation.h"

namespace {

using Mask::InstanceDataStore;
using Mask::MaskData;
using Mask::Part;
using Mask::Resource::AnimationInstanceData;
using Animation = Mask::Resource::Animation;
using AnimationTest::ChannelJson;
using AnimationTest::Values;


std::shared_ptr<Animation> MakeAnimation(MaskData &mask, const std::string &name, float fps,
					 const std::string &channels)
{
	TestHost::DataPtr data = TestHost::Json("{\"duration\": 1, \"fps\": " + std::to_string(fps) +
						", \"channels\": {" + channels + "}}");
	return std::make_shared<Animation>(&mask, name, data.get());
}

// A document with the filter's parts and two plain parts of its own, driven directly.
class AnimationUpdate : public ::testing::Test {
protected:
	void SetUp() override
	{
		mask.AddPart("p", p);
		mask.AddPart("q", q);
		for (Part *part : {p.get(), q.get(), builtIns.root.get()})
			part->localDirty = false;
	}

	MaskData mask;
	MaskTest::BuiltInParts builtIns{mask};
	std::shared_ptr<Part> p = std::make_shared<Part>();
	std::shared_ptr<Part> q = std::make_shared<Part>();
};

TEST_F(AnimationUpdate, ChannelsFollowTheClockAndMarkTheirPartsStale)
{
	// 4 fps: a frame lasts 0.25 s, which adds up exactly.
	auto walk = MakeAnimation(mask, "walk", 4,
				  "\"1\": " + ChannelJson("p", "part-pos-x", {10, 11, 12}) + ", \"2\": " +
					  ChannelJson("p", "part-scl-y", {2, 3}, "repeat") + ", \"3\": " +
					  ChannelJson("q", "part-qrot-z", {0.5f, 0.25f}, "linear"));
	const struct {
		float seconds;
		float x, sy, qz;
	} steps[] = {
		{0.0f, 10, 2, 0.5f},   // the first tick already writes frame 0
		{0.25f, 11, 3, 0.25f}, // frame 1 starts at its edge
		{0.2f, 11, 3, 0.25f},  // 0.45 s: still frame 1
		{0.05f, 12, 2, 0.25f}, // 0.5 s: frame 2; scale repeats, the rotation holds its last value
		{1.0f, 12, 2, 0.25f},  // 1.5 s: frame 6
		{0.25f, 12, 3, 0.25f}, // frame 7
	};
	double elapsed = 0;
	for (const auto &step : steps) {
		elapsed += step.seconds;
		SCOPED_TRACE(testing::Message() << elapsed << " s");
		p->localDirty = q->localDirty = false;
		walk->Update(builtIns.root.get(), step.seconds);
		EXPECT_EQ(p->position.x, step.x);
		EXPECT_EQ(p->scale.y, step.sy);
		EXPECT_EQ(q->qrotation.z, step.qz);
		EXPECT_TRUE(p->localDirty);
		EXPECT_TRUE(q->localDirty);
		EXPECT_FALSE(builtIns.root->localDirty); // the part handed in only leads to the document
	}
	EXPECT_EQ(p->position.y, 0.0f); // nothing else written
	EXPECT_EQ(p->scale.x, 1.0f);

	// One clock, keyed by the animation's hash alone; the stack is left as found.
	auto clock = mask.store.FindData<AnimationInstanceData>(
		InstanceDataStore::Combine(0, Mask::Resource::IBase::HashName("walk")));
	ASSERT_TRUE(clock);
	EXPECT_DOUBLE_EQ(clock->elapsed, elapsed);
	EXPECT_EQ(mask.store.RecordCount(), 1u);
	EXPECT_EQ(mask.store.Depth(), 0u);
}

TEST_F(AnimationUpdate, AUseUnderAPartsKeyHasAClockOfItsOwn)
{
	auto anim = MakeAnimation(mask, "a", 1, "\"c\": " + ChannelJson("q", "part-pos-z", {0, 1, 2, 3, 4}));
	anim->Update(builtIns.root.get(), 3.0f);
	EXPECT_EQ(q->position.z, 3.0f);

	mask.store.Push(p->hash);
	anim->Update(p.get(), 1.0f);
	EXPECT_EQ(mask.store.Depth(), 1u);
	mask.store.Pop();
	EXPECT_EQ(q->position.z, 1.0f); // the part's use started at 0
	EXPECT_EQ(mask.store.RecordCount(), 2u);

	anim->Update(builtIns.root.get(), 1.0f);
	EXPECT_EQ(q->position.z, 4.0f); // the document's own clock went on from 3 s
}

TEST_F(AnimationUpdate, ChannelsWithoutATargetWriteNothing)
{
	auto anim = MakeAnimation(mask, "a", 10,
				  "\"1\": " + ChannelJson("", "part-pos-x", {5}) + ", \"2\": " +
					  ChannelJson("missing", "part-pos-x", {6}) + ", \"3\": " +
					  ChannelJson("q", "part-pos-y", {7}) + ", \"4\": " + ChannelJson("p", "no-such-type", {8}));
	ASSERT_NO_THROW(anim->Update(builtIns.root.get(), 0.1f));
	EXPECT_EQ(q->position.y, 7.0f); // later channels still run
	EXPECT_FALSE(mask.Parts().count("missing"));
	// An unknown type writes no value but marks its part stale.
	EXPECT_TRUE(p->localDirty);
	EXPECT_EQ(p->position.x, 0.0f);
	EXPECT_EQ(p->position.y, 0.0f);
	EXPECT_EQ(p->scale.x, 1.0f);
	EXPECT_EQ(p->qrotation.w, 1.0f);

	// Without a way to a document the update does nothing at all.
	Part orphan;
	ASSERT_NO_THROW(anim->Update(&orphan, 1.0f));
	ASSERT_NO_THROW(anim->Update(nullptr, 1.0f));
	EXPECT_EQ(mask.store.RecordCount(), 1u);
}

TEST_F(AnimationUpdate, BadTickLengthsAndRatesStayAtTheFirstFrame)
{
	const std::string channel = "\"c\": " + ChannelJson("p", "part-pos-x", {1, 2, 3}, "repeat");
	auto still = MakeAnimation(mask, "still", 0, channel);
	auto backwards = MakeAnimation(mask, "backwards", -10, channel);
	for (int i = 0; i < 5; ++i) {
		still->Update(builtIns.root.get(), 0.7f);
		EXPECT_EQ(p->position.x, 1.0f) << "fps 0, tick " << i;
		backwards->Update(builtIns.root.get(), 0.7f);
		EXPECT_EQ(p->position.x, 1.0f) << "negative fps, tick " << i;
	}

	auto clocked = MakeAnimation(mask, "clocked", 1, channel);
	clocked->Update(builtIns.root.get(), 1.0f);
	EXPECT_EQ(p->position.x, 2.0f);
	// A tick length that is no number is not added; the clock goes on afterwards.
	clocked->Update(builtIns.root.get(), std::numeric_limits<float>::quiet_NaN());
	EXPECT_EQ(p->position.x, 2.0f);
	clocked->Update(builtIns.root.get(), std::numeric_limits<float>::infinity());
	EXPECT_EQ(p->position.x, 2.0f);
	clocked->Update(builtIns.root.get(), 1.0f);
	EXPECT_EQ(p->position.x, 3.0f);
	// A negative tick runs the clock back; before the start it plays frame 0.
	clocked->Update(builtIns.root.get(), -5.0f);
	EXPECT_EQ(p->position.x, 1.0f);
}

TEST(AnimationClock, HoursOfTicksDoNotDrift)
{
	// Eight hours of 60 Hz ticks: a float clock would be off by a large part of a frame.
	MaskData mask;
	MaskTest::BuiltInParts builtIns{mask};
	auto p = std::make_shared<Part>();
	mask.AddPart("p", p);
	std::vector<float> frames(40);
	for (size_t i = 0; i < frames.size(); ++i)
		frames[i] = float(i);
	auto anim = MakeAnimation(mask, "a", 4, "\"c\": " + ChannelJson("p", "part-pos-x", frames, "repeat"));
	const float tick = 1.0f / 60.0f;
	const int ticks = 8 * 3600 * 60;
	for (int i = 0; i < ticks; ++i)
		anim->Update(builtIns.root.get(), tick);
	const double elapsed = double(tick) * ticks;
	const uint64_t frame = uint64_t(elapsed * 4);
	EXPECT_EQ(p->position.x, float(frame % frames.size()));
}

// Through the document: Load reads every "animation" resource and Tick runs them in name
// order before the transforms.
class AnimatedMask : public ::testing::Test {
protected:
	void Load(const std::string &json)
	{
		file = std::make_unique<TestHost::TempFile>(json);
		mask.Load(file->Path());
	}

	TestHost::LogCatcher log;
	std::unique_ptr<TestHost::TempFile> file;
	MaskData mask;
	MaskTest::BuiltInParts builtIns{mask};
};

TEST_F(AnimatedMask, TheLaterAnimationByNameWinsAndTransformsFollow)
{
	Load(R"({"parts": {"p": {"position": {"x": 1, "y": 2, "z": 3}}, "c": {"parent": "p"}},
	  "resources": {
	    "b-second": {"type": "animation", "duration": 1, "fps": 1, "channels": {"x": )" +
	     ChannelJson("p", "part-pos-x", {20, 21}) + R"(}},
	    "a-first": {"type": "animation", "duration": 1, "fps": 1, "channels": {"x": )" +
	     ChannelJson("p", "part-pos-x", {10, 11}) + R"(, "y": )" + ChannelJson("p", "part-pos-y", {-4}) +
	     R"(, "y2": )" + ChannelJson("p", "part-pos-y", {-6}) + R"(}},
	    "unused": {"type": "image"}}})");
	ASSERT_EQ(mask.Animations().size(), 2u);

	mask.Tick(0.0f);
	auto p = mask.GetPart("p");
	auto c = mask.GetPart("c");
	ASSERT_TRUE(p && c);
	EXPECT_EQ(p->position.x, 20.0f);  // "b-second" runs after "a-first"
	EXPECT_EQ(p->position.y, -6.0f); // within one animation the later channel ("y2" after "y")
	EXPECT_EQ(p->position.z, 3.0f);
	// The tick rebuilt the matrices from the written values, down to the child.
	EXPECT_EQ(c->globalMatrix.t.x, 20.0f);
	EXPECT_EQ(c->globalMatrix.t.y, -6.0f);
	EXPECT_EQ(c->globalMatrix.t.z, 3.0f);

	mask.Tick(1.0f);
	EXPECT_EQ(c->globalMatrix.t.x, 21.0f);
	EXPECT_EQ(mask.store.Depth(), 0u);
	EXPECT_EQ(log.CountContaining("[Morvane] Animation"), 0u);
}

TEST_F(AnimatedMask, AQuaternionChannelMovesOnlyPartsThatUseTheirQuaternion)
{
	const float half = std::sqrt(0.5f);
	Load(R"({"parts": {"euler": {"rotation": {"x": 0}}, "quat": {"qrotation": {"x": 0, "y": 0, "z": 0, "w": 1}}},
	  "resources": {"turn": {"type": "animation", "duration": 1, "fps": 1, "channels": {
	    "ez": )" + ChannelJson("euler", "part-qrot-z", {half}) + R"(, "ew": )" +
	     ChannelJson("euler", "part-qrot-w", {half}) + R"(,
	    "qz": )" + ChannelJson("quat", "part-qrot-z", {half}) + R"(, "qw": )" +
	     ChannelJson("quat", "part-qrot-w", {half}) + R"(}}}})");
	mask.Tick(0.1f);
	auto euler = mask.GetPart("euler");
	auto quat = mask.GetPart("quat");
	ASSERT_TRUE(euler && quat);
	// Both store the quaternion; only the part that uses it turns (90 degrees about z).
	EXPECT_FLOAT_EQ(euler->qrotation.w, half);
	EXPECT_FALSE(euler->useQuaternion);
	EXPECT_FLOAT_EQ(euler->globalMatrix.x.x, 1.0f);
	EXPECT_NEAR(euler->globalMatrix.x.y, 0.0f, 1e-6f);
	EXPECT_NEAR(quat->globalMatrix.x.x, 0.0f, 1e-6f);
	EXPECT_NEAR(std::fabs(quat->globalMatrix.x.y), 1.0f, 1e-6f);
}

TEST_F(AnimatedMask, AFaultyAnimationIsLoggedAndAbsentWhileTheRestRuns)
{
	Load(R"({"parts": {"p": {}}, "resources": {
	    "broken": {"type": "animation", "fps": 1, "channels": {}},
	    "fine": {"type": "animation", "duration": 1, "fps": 1, "channels": {"x": )" +
	     ChannelJson("p", "part-scl-x", {5}) + R"(}}}})");
	EXPECT_EQ(log.Count("[Morvane] Animation 'broken' has no duration."), 1u);
	ASSERT_EQ(mask.Animations().size(), 1u);
	EXPECT_TRUE(mask.Animations().count("fine"));
	mask.Tick(0.1f);
	EXPECT_EQ(mask.GetPart("p")->scale.x, 5.0f);
}

TEST_F(AnimatedMask, AChannelNamingAPartThatCannotBeBuiltDoesNotStopTheTick)
{
	// Load stops at "z" (an empty parent name) after "holder" was built with its animation.
	TestHost::TempFile source(R"({"parts": {"holder": {"resource": "spin"}, "z": {"parent": ""}},
	  "resources": {"spin": {"type": "animation", "duration": 1, "fps": 1, "channels": {
	    "a": )" + ChannelJson("z", "part-pos-x", {1}) + R"(, "b": )" + ChannelJson("holder", "part-pos-x", {9}) +
				  R"(}}}})");
	EXPECT_THROW(mask.Load(source.Path()), std::invalid_argument);
	auto holder = mask.GetPart("holder");
	ASSERT_TRUE(holder);
	ASSERT_EQ(holder->resources.size(), 1u);
	ASSERT_NO_THROW(mask.Tick(0.1f));
	EXPECT_EQ(holder->position.x, 9.0f);
	EXPECT_EQ(mask.store.Depth(), 0u);
}

} // namespace
