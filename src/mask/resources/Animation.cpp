#include "mask/resources/Animation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include <obs-module.h>

#include "mask/MaskData.h"
#include "mask/JsonData.h"
#include "mask/Part.h"
#include "mask/resources/LoadError.h"
#include "utils/Utils.h"

namespace Mask::Resource {

namespace {

using Json::DataPtr;
using Json::ItemPtr;
using Json::Text;
using KeyScope = InstanceDataStore::Scope;

constexpr auto Fail = FailLoad;

// Payload bytes as 32-bit little-endian floats; a trailing partial float is dropped.
std::vector<float> ToFloats(const std::vector<uint8_t> &bytes)
{
	std::vector<float> values(bytes.size() / 4);
	for (size_t i = 0; i < values.size(); ++i) {
		const uint8_t *b = &bytes[i * 4];
		const uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
		std::memcpy(&values[i], &bits, sizeof(float));
	}
	return values;
}

Animation::Channel ReadChannel(const std::string &animation, obs_data_t *data)
{
	Animation::Channel channel;
	if (!obs_data_has_user_value(data, "name"))
		Fail(animation, "[Morvane] Animation '%s' channel has no name.", "Animation channel has no name.");
	channel.name = Text(obs_data_get_string(data, "name"));
	if (!obs_data_has_user_value(data, "type"))
		Fail(animation, "[Morvane] Animation '%s' channel has no type.", "Animation channel has no type.");
	channel.type = Animation::ParseChannelType(Text(obs_data_get_string(data, "type")));
	if (!obs_data_has_user_value(data, "pre-state"))
		Fail(animation, "[Morvane] Animation '%s' channel has no pre state.",
		     "Animation channel has no pre state.");
	channel.preState = Animation::ParseState(Text(obs_data_get_string(data, "pre-state")));
	// The log line says "pose state" where the exception says "post state"; both are kept.
	if (!obs_data_has_user_value(data, "post-state"))
		Fail(animation, "[Morvane] Animation '%s' channel has no pose state.",
		     "Animation channel has no post state.");
	channel.postState = Animation::ParseState(Text(obs_data_get_string(data, "post-state")));
	if (!obs_data_has_user_value(data, "values"))
		Fail(animation, "[Morvane] Animation '%s' channel has no values.", "Animation channel has no values.");
	const std::string encoded = Text(obs_data_get_string(data, "values"));
	if (encoded.empty())
		Fail(animation, "[Morvane] Animation '%s' channel has empty values data.",
		     "Animation channel has empty values data.");
	try {
		channel.values = ToFloats(Utils::DecodeData(encoded));
	} catch (const std::runtime_error &error) {
		// A compressed payload that is cut short or declares an absurd length.
		blog(LOG_ERROR, "[Morvane] Animation '%s' channel has bad values data: %s", animation.c_str(),
		     error.what());
		throw std::logic_error("Animation channel has bad values data.");
	}
	return channel;
}

// Pushes the animation's hash for the life of one update, popped on every way out.

} // namespace

Animation::ChannelType Animation::ParseChannelType(std::string_view word)
{
	static constexpr struct {
		std::string_view word;
		ChannelType type;
	} kWords[] = {
		{"part-pos-x", ChannelType::PositionX},    {"part-pos-y", ChannelType::PositionY},
		{"part-pos-z", ChannelType::PositionZ},    {"part-qrot-x", ChannelType::QuaternionX},
		{"part-qrot-y", ChannelType::QuaternionY}, {"part-qrot-z", ChannelType::QuaternionZ},
		{"part-qrot-w", ChannelType::QuaternionW}, {"part-scl-x", ChannelType::ScaleX},
		{"part-scl-y", ChannelType::ScaleY},       {"part-scl-z", ChannelType::ScaleZ},
	};
	for (const auto &entry : kWords)
		if (entry.word == word)
			return entry.type;
	return ChannelType::Unknown;
}

Animation::State Animation::ParseState(std::string_view word)
{
	if (word == "linear")
		return State::Linear;
	if (word == "repeat")
		return State::Repeat;
	return State::Constant;
}

float Animation::Channel::GetValue(float frameTime) const
{
	const size_t n = values.size();
	if (n == 0)
		return 0.0f;
	// Frames before the start (a negative fps) or at a time that is no number play frame 0;
	// times past the 64-bit range saturate instead of converting out of range.
	uint64_t i = 0;
	if (std::isfinite(frameTime) && frameTime > 0.0f)
		i = frameTime >= 18446744073709551616.0f ? UINT64_MAX : static_cast<uint64_t>(frameTime);
	if (i < n)
		return values[i];
	if (postState == State::Repeat)
		return values[i % n];
	return values[n - 1];
}

void Animation::Channel::Apply(Part &part, float value) const
{
	switch (type) {
	case ChannelType::PositionX:
		part.position.x = value;
		break;
	case ChannelType::PositionY:
		part.position.y = value;
		break;
	case ChannelType::PositionZ:
		part.position.z = value;
		break;
	case ChannelType::QuaternionX:
		part.qrotation.x = value;
		break;
	case ChannelType::QuaternionY:
		part.qrotation.y = value;
		break;
	case ChannelType::QuaternionZ:
		part.qrotation.z = value;
		break;
	case ChannelType::QuaternionW:
		part.qrotation.w = value;
		break;
	case ChannelType::ScaleX:
		part.scale.x = value;
		break;
	case ChannelType::ScaleY:
		part.scale.y = value;
		break;
	case ChannelType::ScaleZ:
		part.scale.z = value;
		break;
	case ChannelType::Unknown:
		break;
	}
	part.localDirty = true;
}

float Animation::FrameTime(double elapsed, float fps)
{
	const double t = elapsed * static_cast<double>(fps);
	if (!std::isfinite(t) || t <= 0.0)
		return 0.0f;
	// Beyond float's range it is simply very late (past every frame), not out of range.
	return t >= static_cast<double>(std::numeric_limits<float>::max()) ? std::numeric_limits<float>::max()
									: static_cast<float>(t);
}

Animation::Animation(MaskData *mask, const std::string &name, obs_data_t *data) : IBase(mask, name)
{
	if (!obs_data_has_user_value(data, "duration"))
		Fail(this->name, "[Morvane] Animation '%s' has no duration.", "Animation has no duration.");
	duration = static_cast<float>(obs_data_get_double(data, "duration"));
	if (!obs_data_has_user_value(data, "fps"))
		Fail(this->name, "[Morvane] Animation '%s' has no fps.", "Animation has no fps.");
	fps = static_cast<float>(obs_data_get_double(data, "fps"));
	if (!obs_data_has_user_value(data, "channels"))
		Fail(this->name, "[Morvane] Animation '%s' has no channels.", "Animation has no channels.");

	// A "channels" value that is not an object gives an animation without channels; members
	// that are not objects are skipped. Member names mean nothing.
	DataPtr list(obs_data_get_obj(data, "channels"));
	if (!list)
		return;
	ItemPtr item(obs_data_first(list.get()));
	while (item) {
		if (obs_data_item_gettype(item.get()) == OBS_DATA_OBJECT) {
			DataPtr object(obs_data_item_get_obj(item.get()));
			if (object)
				channels.push_back(ReadChannel(this->name, object.get()));
		}
		obs_data_item_t *raw = item.release();
		obs_data_item_next(&raw);
		item.reset(raw);
	}
}

Animation::~Animation() = default;

void Animation::Update(Part *part, float seconds)
{
	if (!part || !part->mask)
		return;
	MaskData &document = *part->mask;
	KeyScope key(document.store, hash);
	auto clock = document.store.GetData<AnimationInstanceData>();
	if (!clock)
		return;
	// A tick length that is no number would stop the clock for good.
	if (std::isfinite(seconds))
		clock->elapsed += seconds;
	const float t = FrameTime(clock->elapsed, fps);

	for (const Channel &channel : channels) {
		if (channel.name.empty())
			continue;
		std::shared_ptr<Part> target;
		try {
			target = document.GetPart(channel.name);
		} catch (const std::invalid_argument &) {
			// A part whose file entry cannot be built (an empty resource or parent name):
			// treated as absent, as the load that met it first has already reported.
			continue;
		}
		if (target)
			channel.Apply(*target, channel.GetValue(t));
	}
}

} // namespace Mask::Resource
