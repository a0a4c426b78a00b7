/*
 * Builds Animation objects from JSON text through the host's data objects and checks what the
 * constructor makes of them. Good documents are read back through the public fields: duration, fps
 * and a list of channels, whose base64 payload becomes floats. Bad ones must throw
 * std::logic_error and leave one error line in the log, which a LogCatcher collects while it is in
 * scope. Each test makes its own MaskData, passed to the constructor by pointer.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <obs-data.h>

#include "AnimationTestSupport.h"
#include "Json.h"
#include "LogCatcher.h"
#include "mask/MaskData.h"
#include "mask/resources/Animation.h"

namespace {

using Mask::MaskData;
using Animation = Mask::Resource::Animation;
using ChannelType = Animation::ChannelType;
using State = Animation::State;
using AnimationTest::Base64;
using AnimationTest::ChannelJson;
using AnimationTest::Values;

using TestHost::Json;

TEST(AnimationJson, ReadsHeaderAndChannelsInTheHostsOrder)
{
	// Declared before the animation, which is handed its address, so that it is also destroyed
	// after it.
	MaskData mask;
	TestHost::LogCatcher log;
	// Twelve bytes of floats, deflated before the base64 step. The other payloads in these tests
	// are mostly plain bytes, so this channel covers the inflating path.
	const std::string packed = Base64(AnimationTest::Compressed(AnimationTest::FloatBytes({0.25f, -1.5f, 3e7f})));
	// Member names of "channels" mean nothing; the host yields them sorted ("a" < "b" < "c").
	auto data = Json(R"({"type": "animation", "duration": 2.5, "fps": 24,
	  "channels": {
	    "c": )" + ChannelJson("arm", "part-scl-z", {1, 2}, "linear") + R"(,
	    "a": {"name": "head", "type": "part-qrot-w", "pre-state": "repeat", "post-state": "repeat",
	          "values": ")" + packed + R"("},
	    "b": 17, "b2": "text", "b3": [1, 2],
	    "b4": {"name": "", "type": "bogus", "pre-state": "??", "post-state": "", "values": ")" +
			     Values({9}) + R"("}}})");
	ASSERT_TRUE(data);

	Animation animation(&mask, "walk", data.get());
	EXPECT_EQ(animation.GetType(), Mask::Resource::Type::Animation);
	EXPECT_EQ(animation.name, "walk");
	EXPECT_EQ(animation.hash, Mask::Resource::IBase::HashName("walk"));
	EXPECT_EQ(animation.duration, 2.5f);
	EXPECT_EQ(animation.fps, 24.0f);
	EXPECT_FALSE(animation.IsDepthOnly());
	EXPECT_TRUE(animation.IsOpaque());
	// Six members go in, but b, b2 and b3 are a number, a string and an array. Only a, b4 and c
	// are objects, and they take indexes 0, 1 and 2.
	ASSERT_EQ(animation.channels.size(), 3u);

	const Animation::Channel &head = animation.channels[0];
	EXPECT_EQ(head.name, "head");
	EXPECT_EQ(head.type, ChannelType::QuaternionW);
	EXPECT_EQ(head.preState, State::Repeat);
	EXPECT_EQ(head.postState, State::Repeat);
	EXPECT_EQ(head.values, (std::vector<float>{0.25f, -1.5f, 3e7f})); // inflated payload

	// This is b4. An empty name is accepted because the key is there; only a missing key is an
	// error. Words that match nothing fall back to Unknown and Constant instead of throwing.
	const Animation::Channel &odd = animation.channels[1];
	EXPECT_EQ(odd.name, "");
	EXPECT_EQ(odd.type, ChannelType::Unknown);
	EXPECT_EQ(odd.preState, State::Constant);
	EXPECT_EQ(odd.postState, State::Constant);
	EXPECT_EQ(odd.values, std::vector<float>{9});

	const Animation::Channel &arm = animation.channels[2];
	EXPECT_EQ(arm.name, "arm");
	EXPECT_EQ(arm.type, ChannelType::ScaleZ);
	EXPECT_EQ(arm.postState, State::Linear);
	EXPECT_EQ(arm.values, (std::vector<float>{1, 2}));

	EXPECT_TRUE(log.Lines().empty()); // members that are not objects are skipped silently
}

TEST(AnimationJson, ValuesAreWholeFloatsRoundedDown)
{
	MaskData mask;
	const struct {
		std::vector<uint8_t> bytes;
		// Whole floats expected, the byte count divided by four and rounded down: 3 bytes give 0,
		// 7 give 1, 16 give 4.
		size_t count;
	} cases[] = {
		{{0x00, 0x00, 0x80}, 0},                               // shorter than one float
		{{0x00, 0x00, 0x80, 0x3f, 0x01, 0x02, 0x03}, 1},       // 1.0 and three stray bytes
		{AnimationTest::FloatBytes({5, 6, 7, 8}), 4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes");
		// The post-state is repeat on purpose: wrapping a frame index takes a remainder by the
		// number of values, which is zero in the first case.
		auto data = Json(R"({"duration": 1, "fps": 10, "channels": {"x": {"name": "p", "type": "part-pos-x",
		  "pre-state": "constant", "post-state": "repeat", "values": ")" + Base64(c.bytes) + R"("}}})");
		Animation animation(&mask, "a", data.get());
		// The channel stays in the list even when its payload holds no whole float.
		ASSERT_EQ(animation.channels.size(), 1u);
		ASSERT_EQ(animation.channels[0].values.size(), c.count);
		if (c.count == 0) {
			// Repeat over no values: 0 at every frame, never a division by zero.
			for (float t : {0.0f, 1.0f, 7.5f})
				EXPECT_EQ(animation.channels[0].GetValue(t), 0.0f);
		} else {
			EXPECT_EQ(animation.channels[0].values[0], c.count == 1 ? 1.0f : 5.0f);
		}
	}
}

TEST(AnimationJson, AChannelsValueThatIsNoObjectGivesNoChannelsWithoutALine)
{
	MaskData mask;
	TestHost::LogCatcher log;
	// The key is present in all four, which sets them apart from a document without "channels";
	// that one throws.
	for (const char *channels : {"5", "\"text\"", "[{\"name\": \"p\"}]", "{}"}) {
		auto data = Json(std::string(R"({"duration": 1, "fps": 10, "channels": )") + channels + "}");
		ASSERT_TRUE(data) << channels;
		Animation animation(&mask, "a", data.get());
		EXPECT_TRUE(animation.channels.empty()) << channels;
	}
	EXPECT_TRUE(log.Lines().empty());
}

TEST(AnimationJson, MissingOrUnusableKeysLogAndThrow)
{
	const std::string good = Values({1, 2});
	// Puts the given members in a channel "x" beside a valid "ok". The host yields "ok" first, so
	// the constructor has already read one good channel when it meets the bad one.
	auto channel = [&](const std::string &members) {
		return R"({"duration": 1, "fps": 10, "channels": {"ok": )" + ChannelJson("p", "part-pos-x", {1}) +
		       R"(, "x": {)" + members + "}}}";
	};
	// Each fragment carries its own trailing comma, so a case can leave one out and still be valid
	// JSON, provided the last member is written without a comma.
	const std::string name = R"("name": "p", )";
	const std::string type = R"("type": "part-pos-x", )";
	const std::string pre = R"("pre-state": "constant", )";
	const std::string post = R"("post-state": "constant", )";
	const struct {
		std::string json;
		// Matched as a prefix of the logged text, whereas `what` must equal the exception's whole
		// message.
		std::string line;
		std::string what;
	} cases[] = {
		{R"({"fps": 10, "channels": {}})", "[Morvane] Animation 'anim' has no duration.", "Animation has no duration."},
		{R"({"duration": 1, "channels": {}})", "[Morvane] Animation 'anim' has no fps.", "Animation has no fps."},
		{R"({"duration": 1, "fps": 10})", "[Morvane] Animation 'anim' has no channels.", "Animation has no channels."},
		// The first missing key is the one reported.
		{R"({"channels": 4})", "[Morvane] Animation 'anim' has no duration.", "Animation has no duration."},
		{channel(type + pre + post + R"("values": ")" + good + "\""),
		 "[Morvane] Animation 'anim' channel has no name.", "Animation channel has no name."},
		{channel(name + pre + post + R"("values": ")" + good + "\""),
		 "[Morvane] Animation 'anim' channel has no type.", "Animation channel has no type."},
		{channel(name + type + post + R"("values": ")" + good + "\""),
		 "[Morvane] Animation 'anim' channel has no pre state.", "Animation channel has no pre state."},
		{channel(name + type + pre + R"("values": ")" + good + "\""),
		 "[Morvane] Animation 'anim' channel has no pose state.", "Animation channel has no post state."},
		{channel(name + type + pre + R"("post-state": "constant")"),
		 "[Morvane] Animation 'anim' channel has no values.", "Animation channel has no values."},
		{channel(name + type + pre + post + R"("values": "")"),
		 "[Morvane] Animation 'anim' channel has empty values data.", "Animation channel has empty values data."},
		{channel(name + type + pre + post + R"("values": 12)"),
		 "[Morvane] Animation 'anim' channel has empty values data.", "Animation channel has empty values data."},
		{channel(name + "\"type\": \"part-pos-x\"," + R"("pre-state": 1, )" + post + R"("values": {})"),
		 "[Morvane] Animation 'anim' channel has empty values data.", "Animation channel has empty values data."},
		// A zlib stream too short to hold its length trailer.
		{channel(name + type + pre + post + R"("values": ")" + Base64({0x78, 0x9c, 0x01, 0x02}) + "\""),
		 "[Morvane] Animation 'anim' channel has bad values data", "Animation channel has bad values data."},
	};
	// A new mask and log catcher for each case, so the count of one line below belongs to that
	// case alone.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.json);
		MaskData mask;
		TestHost::LogCatcher log;
		auto data = Json(c.json);
		// The text must parse, or the case would not be testing the missing or unusable key.
		ASSERT_TRUE(data);
		try {
			Animation animation(&mask, "anim", data.get());
			// Reached only if the constructor returns. An exception of another type is not caught
			// here and fails the test as well.
			ADD_FAILURE() << "no exception";
		} catch (const std::logic_error &error) {
			EXPECT_EQ(std::string(error.what()), c.what);
		}
		// Exactly one line, so an error is not reported again on its way out. It is an ASSERT
		// because the next checks index the first line.
		ASSERT_EQ(log.Lines().size(), 1u);
		EXPECT_EQ(log.Lines()[0].level, LOG_ERROR);
		// rfind with position 0 can match only at the start, so this is a prefix test. The
		// bad-data case needs it, as its expected line stops before the end of the sentence.
		EXPECT_EQ(log.Lines()[0].text.rfind(c.line, 0), 0u) << log.Lines()[0].text;
	}
}

} // namespace
