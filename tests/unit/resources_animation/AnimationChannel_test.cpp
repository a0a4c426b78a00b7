#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mask/Part.h"
#include "mask/resources/Animation.h"

namespace {

using Mask::Part;
using Animation = Mask::Resource::Animation;
using ChannelType = Animation::ChannelType;
using State = Animation::State;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

Animation::Channel MakeChannel(std::vector<float> values, State post)
{
	Animation::Channel channel;
	channel.name = "p";
	channel.postState = post;
	channel.values = std::move(values);
	return channel;
}

// Ten frames whose value tells the frame: 100, 101, ..., 109.
const std::vector<float> kTen = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109};

struct ValueCase {
	const char *what;
	std::vector<float> values;
	float frameTime;
	float constant; // expected under "constant"
	float linear;   // under "linear"
	float repeat;   // under "repeat"
};

TEST(AnimationChannel, GetValueOverTheStates)
{
	const float maxIndexRepeat = kTen[UINT64_MAX % kTen.size()];
	const ValueCase cases[] = {
		{"first frame", kTen, 0.0f, 100, 100, 100},
		{"a value holds for its whole frame", kTen, 0.999f, 100, 100, 100},
		{"next frame starts at its edge", kTen, 1.0f, 101, 101, 101},
		{"last frame", kTen, 9.0f, 109, 109, 109},
		{"inside the last frame", kTen, 9.999f, 109, 109, 109},
		{"one past the end", kTen, 10.0f, 109, 109, 100},
		{"far past the end", kTen, 23.5f, 109, 109, 103},
		{"past the 64-bit range", kTen, 1e30f, 109, 109, maxIndexRepeat},
		{"just before the start", kTen, -0.5f, 100, 100, 100},
		{"a whole frame before the start", kTen, -1.0f, 100, 100, 100},
		{"far before the start", kTen, -1e30f, 100, 100, 100},
		{"not a number", kTen, kNaN, 100, 100, 100},
		{"infinite", kTen, kInf, 100, 100, 100},
		{"minus infinity", kTen, -kInf, 100, 100, 100},
		{"one value", {7}, 5.0f, 7, 7, 7},
		{"no values", {}, 0.0f, 0, 0, 0},
		{"no values, later frame", {}, 12.0f, 0, 0, 0},
	};
	for (const ValueCase &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(MakeChannel(c.values, State::Constant).GetValue(c.frameTime), c.constant);
		EXPECT_EQ(MakeChannel(c.values, State::Linear).GetValue(c.frameTime), c.linear);
		EXPECT_EQ(MakeChannel(c.values, State::Repeat).GetValue(c.frameTime), c.repeat);
	}
}

TEST(AnimationChannel, FrameTimeOfTheClock)
{
	struct {
		double elapsed;
		float fps;
		float expected;
	} cases[] = {
		{0.95, 10, 9.5f},   // the tenth value of ten at 10 fps
		{1.0, 10, 10.0f},   // one past the tenth
		{123.0, 0, 0.0f},   // fps 0 keeps the first value
		{2.0, -5, 0.0f},    // a negative fps stays at frame 0
		{-3.0, 10, 0.0f},   // a clock run backwards as well
		{2.0, kNaN, 0.0f},  // an fps that is no number
		{0.0, kInf, 0.0f},  // 0 × infinity
		{1.0, kInf, 0.0f},  // infinite
		{1e300, 30, std::numeric_limits<float>::max()}, // past float's range: very late
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.elapsed << " s at " << c.fps << " fps");
		EXPECT_EQ(Animation::FrameTime(c.elapsed, c.fps), c.expected);
	}

	// Ten values at 10 fps: the tenth at 0.95 s; at 1 s the tenth again, or the first on repeat.
	EXPECT_EQ(MakeChannel(kTen, State::Constant).GetValue(Animation::FrameTime(0.95, 10)), 109);
	EXPECT_EQ(MakeChannel(kTen, State::Constant).GetValue(Animation::FrameTime(1.0, 10)), 109);
	EXPECT_EQ(MakeChannel(kTen, State::Linear).GetValue(Animation::FrameTime(1.0, 10)), 109);
	EXPECT_EQ(MakeChannel(kTen, State::Repeat).GetValue(Animation::FrameTime(1.0, 10)), 100);
}

TEST(AnimationChannel, WordsAreWholeAndCaseSensitive)
{
	const struct {
		const char *word;
		ChannelType type;
	} types[] = {
		{"part-pos-x", ChannelType::PositionX},    {"part-pos-y", ChannelType::PositionY},
		{"part-pos-z", ChannelType::PositionZ},    {"part-qrot-x", ChannelType::QuaternionX},
		{"part-qrot-y", ChannelType::QuaternionY}, {"part-qrot-z", ChannelType::QuaternionZ},
		{"part-qrot-w", ChannelType::QuaternionW}, {"part-scl-x", ChannelType::ScaleX},
		{"part-scl-y", ChannelType::ScaleY},       {"part-scl-z", ChannelType::ScaleZ},
		{"Part-pos-x", ChannelType::Unknown},      {"part-pos-x ", ChannelType::Unknown},
		{"part-pos", ChannelType::Unknown},        {"part-rot-x", ChannelType::Unknown},
		{"", ChannelType::Unknown},
	};
	for (const auto &t : types)
		EXPECT_EQ(Animation::ParseChannelType(t.word), t.type) << "'" << t.word << "'";
	// The values are those stored masks were written with.
	EXPECT_EQ(static_cast<int>(ChannelType::QuaternionW), 7);
	EXPECT_EQ(static_cast<int>(ChannelType::ScaleZ), 10);

	EXPECT_EQ(Animation::ParseState("constant"), State::Constant);
	EXPECT_EQ(Animation::ParseState("linear"), State::Linear);
	EXPECT_EQ(Animation::ParseState("repeat"), State::Repeat);
	EXPECT_EQ(Animation::ParseState("Repeat"), State::Constant);
	EXPECT_EQ(Animation::ParseState("loop"), State::Constant);
	EXPECT_EQ(static_cast<int>(State::Repeat), 2);
}

// Every component of a part, in one array, to see exactly which one a channel wrote.
std::vector<float> Components(const Part &p)
{
	return {p.position.x,  p.position.y,  p.position.z,  p.qrotation.x, p.qrotation.y, p.qrotation.z,
		p.qrotation.w, p.scale.x,     p.scale.y,     p.scale.z,     p.rotation.x,  p.rotation.y,
		p.rotation.z};
}

TEST(AnimationChannel, ApplyWritesOneComponentAndMarksThePartStale)
{
	for (int type = 0; type <= 10; ++type) {
		SCOPED_TRACE(testing::Message() << "type " << type);
		Part part;
		part.localDirty = false;
		part.globalDirty = false;
		std::vector<float> expected = Components(part);
		if (type > 0)
			expected[type - 1] = 42.5f; // the table order above follows the type values

		Animation::Channel channel = MakeChannel({42.5f}, State::Constant);
		channel.type = static_cast<ChannelType>(type);
		channel.Apply(part, 42.5f);

		EXPECT_EQ(Components(part), expected);
		EXPECT_TRUE(part.localDirty);
		EXPECT_FALSE(part.useQuaternion); // rotation channels do not switch the part over
	}
}

} // namespace
