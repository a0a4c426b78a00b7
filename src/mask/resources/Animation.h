#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <obs-data.h>

#include "mask/InstanceData.h"
#include "mask/resources/IBase.h"

namespace Mask {
class MaskData;
struct Part;
} // namespace Mask

namespace Mask::Resource {

// The clock of one use of an animation. The animations a document runs on its own are keyed
// by their name hash alone; one that a part also lists runs under that part's key with a
// clock of its own.
struct AnimationInstanceData : Mask::InstanceData {
	// Seconds since the first tick. Kept in double precision: a float clock coarsens to
	// whole milliseconds after a few hours and frames start to stutter.
	double elapsed = 0.0;
};

// Keyframe channels that drive part transforms: each channel names a part and one component
// of its position, quaternion rotation or scale, and holds one value per frame. Draws nothing.
class Animation : public IBase {
public:
	// The component of a part that a channel writes. Values are those of stored masks.
	enum class ChannelType : int32_t {
		Unknown = 0, // writes nothing, only marks the part stale
		PositionX = 1,
		PositionY = 2,
		PositionZ = 3,
		QuaternionX = 4,
		QuaternionY = 5,
		QuaternionZ = 6,
		QuaternionW = 7,
		ScaleX = 8,
		ScaleY = 9,
		ScaleZ = 10,
	};

	// What a channel gives outside its values. Only the post-state is consulted; "linear"
	// holds the last value like "constant" (there is no interpolation).
	enum class State : int32_t {
		Constant = 0,
		Linear = 1,
		Repeat = 2,
	};

	struct Channel {
		std::string name; // the target part
		ChannelType type = ChannelType::Unknown;
		State preState = State::Constant;
		State postState = State::Constant;
		std::vector<float> values; // one per frame

		// The value at a frame time (frames since the start, fps already applied). A value
		// holds for a whole frame. Past the last frame: the last value, or with "repeat"
		// the frame modulo the count. Negative or non-finite times count as frame 0; no
		// values at all give 0.
		float GetValue(float frameTime) const;

		// Writes the value into the component that `type` names and marks the part's local
		// matrix stale (also for an unknown type, which writes nothing). Does not touch the
		// part's useQuaternion: rotation channels move only parts that use their quaternion.
		void Apply(Part &part, float value) const;
	};

	// Whole, case-sensitive words; anything else is Unknown / Constant.
	static ChannelType ParseChannelType(std::string_view word);
	static State ParseState(std::string_view word);

	// Reads "duration", "fps" and "channels". Logs and throws std::logic_error for a
	// missing key or a channel without usable values.
	Animation(MaskData *mask, const std::string &name, obs_data_t *data);
	~Animation() override;

	Type GetType() override { return Type::Animation; }
	// Advances this use's clock (kept in the store of the part's document) and writes every
	// channel's value for the current frame into the part it names. The part only leads to
	// the document; channels naming no part of it write nothing.
	void Update(Part *part, float seconds) override;
	void Render(Part *) override {}

	// Frame time of a clock reading: elapsed × fps, 0 for anything negative or non-finite.
	static float FrameTime(double elapsed, float fps);

	float duration = 0.0f; // kept; playback does not end or loop on it
	float fps = 0.0f;
	std::vector<Channel> channels;
};

} // namespace Mask::Resource
