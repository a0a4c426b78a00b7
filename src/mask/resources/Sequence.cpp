#include "mask/resources/Sequence.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <obs-module.h>

#include "mask/InstanceDataStore.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/Image.h"
#include "mask/resources/LoadError.h"
#include "utils/Random.h"

namespace Mask::Resource {

namespace {

constexpr auto Fail = FailLoad;

using Mode = Sequence::Mode;
using Settings = Sequence::Settings;
using AddressMode = MaterialWords::AddressMode;

constexpr double kTwoPi = 6.283185307179586;

// More frame steps than this in one update are counted as this many. Any count above 2^32
// carries every frame out of the 32-bit range, which the end rules treat alike, so the
// result is the same as with the true count.
constexpr int64_t kMaxSteps = INT64_C(1) << 40;

bool IsFrameMode(Mode mode)
{
	return mode == Mode::Once || mode == Mode::Repeat || mode == Mode::Bounce || mode == Mode::RepeatDelay ||
	       mode == Mode::BounceDelay;
}

bool IsBounce(Mode mode)
{
	return mode == Mode::Bounce || mode == Mode::BounceDelay;
}

bool IsDelay(Mode mode)
{
	return mode == Mode::RepeatDelay || mode == Mode::BounceDelay;
}

// A rate that is zero, negative or not a finite number leaves the clock where it is.
bool IsMoving(const Settings &settings)
{
	return settings.rate > 0.0f && std::isfinite(settings.rate);
}

void StartClock(const Settings &settings, SequenceInstanceData &clock)
{
	clock.current = 0;
	if (!settings.randomStart)
		return;
	const float r = static_cast<float>(Utils::Random::Next()) / static_cast<float>(Utils::Random::Max);
	const float value = (static_cast<float>(settings.last) - static_cast<float>(settings.first)) * r +
			    static_cast<float>(settings.first);
	// Float rounding of large frame numbers may land just outside the range, and outside the
	// 32-bit range the conversion would be undefined: keep it between the two ends.
	const double low = std::min(settings.first, settings.last);
	const double high = std::max(settings.first, settings.last);
	clock.current = static_cast<int32_t>(std::trunc(std::clamp(static_cast<double>(value), low, high)));
}

// Takes whole frame times out of `elapsed` while more than one frame time is left, so the
// remainder lies in (0, frameTime] (a clock exactly one frame time in steps 0 frames), and
// returns how many were taken. Computed by division: constant time for every rate.
int64_t TakeFrameSteps(double &elapsed, double frameTime)
{
	const double quotient = elapsed / frameTime;
	if (!(quotient < static_cast<double>(kMaxSteps))) {
		double rest = std::fmod(elapsed, frameTime);
		if (!(rest > 0.0))
			rest = frameTime;
		elapsed = rest;
		return kMaxSteps;
	}
	int64_t steps = static_cast<int64_t>(std::ceil(quotient)) - 1;
	double rest = elapsed - static_cast<double>(steps) * frameTime;
	// The division rounds; settle the count so the remainder really is in (0, frameTime].
	if (rest > frameTime) {
		++steps;
		rest -= frameTime;
	} else if (rest <= 0.0 && steps > 0) {
		--steps;
		rest += frameTime;
	}
	elapsed = rest;
	return std::max<int64_t>(steps, 0);
}

// Beyond this many sheet widths a scroll under a non-repeating addressing changes nothing
// drawn: every coordinate of the sheet's cell already lies past the edge.
constexpr double kScrolledOff = 2.0;

// A scroll's offset s / cells along one axis, in texture coordinates, with whole periods of
// the axis's addressing dropped first.
float ScrollOffset(double cycles, int32_t cells, AddressMode address)
{
	if (cells == 0)
		return static_cast<float>(cycles / static_cast<double>(cells));
	const double width = static_cast<double>(cells);
	switch (address) {
	case AddressMode::Wrap:
		return static_cast<float>(std::fmod(cycles, width) / width);
	case AddressMode::Mirror:
		return static_cast<float>(std::fmod(cycles, 2.0 * width) / width);
	default:
		return static_cast<float>(std::clamp(cycles / width, -kScrolledOff, kScrolledOff));
	}
}

struct KeyScope {
	KeyScope(InstanceDataStore &store, uint64_t hash) : store(store) { store.Push(hash); }
	~KeyScope() { store.Pop(); }
	KeyScope(const KeyScope &) = delete;
	KeyScope &operator=(const KeyScope &) = delete;
	InstanceDataStore &store;
};

int32_t ReadInt32(obs_data_t *data, const char *key)
{
	// The low 32 bits of the host's 64-bit value.
	return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(obs_data_get_int(data, key))));
}

} // namespace

Sequence::Sequence(MaskData *mask, const std::string &name, obs_data_t *data) : IBase(mask, name)
{
	if (!obs_data_has_user_value(data, "image"))
		Fail(name, "[Morvane] Sequence '%s' has no image.", "Sequence has no image.");
	const std::string imageName = obs_data_get_string(data, "image");
	// An empty name throws the document's own argument error, which passes on as it is.
	std::shared_ptr<IBase> resource = mask ? mask->GetResource(imageName) : nullptr;
	image = std::dynamic_pointer_cast<Image>(resource);
	if (!image) {
		blog(LOG_ERROR, "[Morvane] <Sequence '%s'> Dependency on image '%s' could not be resolved.", name.c_str(),
		     imageName.c_str());
		throw std::logic_error("Sequence depends on non-existing image.");
	}
	settings = ReadSettings(name, data);
}

Sequence::~Sequence()
{
	image.reset();
}

std::optional<Sequence::Mode> Sequence::ParseMode(std::string_view word)
{
	struct Entry {
		std::string_view word;
		Mode mode;
	};
	static constexpr Entry kWords[] = {
		{"once", Mode::Once},
		{"repeat", Mode::Repeat},
		{"bounce", Mode::Bounce},
		{"repeat-delay", Mode::RepeatDelay},
		{"bounce-delay", Mode::BounceDelay},
		{"scroll-left", Mode::ScrollLeft},
		{"scroll-right", Mode::ScrollRight},
		{"scroll-up", Mode::ScrollUp},
		{"scroll-down", Mode::ScrollDown},
		{"spin-cw", Mode::SpinCW},
		{"spin-ccw", Mode::SpinCCW},
	};
	for (const Entry &entry : kWords)
		if (word == entry.word)
			return entry.mode;
	return std::nullopt;
}

Sequence::Settings Sequence::ReadSettings(const std::string &name, obs_data_t *data)
{
	Settings settings;
	if (!obs_data_has_user_value(data, "rows"))
		Fail(name, "[Morvane] Sequence '%s' has no rows value.", "Sequence has no rows value.");
	settings.rows = ReadInt32(data, "rows");
	if (!obs_data_has_user_value(data, "cols"))
		Fail(name, "[Morvane] Sequence '%s' has no cols value.", "Sequence has no cols value.");
	settings.cols = ReadInt32(data, "cols");
	if (!obs_data_has_user_value(data, "first"))
		Fail(name, "[Morvane] Sequence '%s' has no first value.", "Sequence has no first value.");
	settings.first = ReadInt32(data, "first");
	if (!obs_data_has_user_value(data, "last"))
		Fail(name, "[Morvane] Sequence '%s' has no last value.", "Sequence has no last value.");
	settings.last = ReadInt32(data, "last");

	if (obs_data_has_user_value(data, "rate"))
		settings.rate = static_cast<float>(obs_data_get_double(data, "rate"));
	if (obs_data_has_user_value(data, "delay"))
		settings.delay = static_cast<float>(obs_data_get_double(data, "delay"));
	if (obs_data_has_user_value(data, "random-start"))
		settings.randomStart = obs_data_get_bool(data, "random-start");

	if (obs_data_has_user_value(data, "mode")) {
		const char *word = obs_data_get_string(data, "mode");
		const std::optional<Mode> mode = ParseMode(word);
		if (!mode) {
			blog(LOG_ERROR, "[Morvane] Sequence '%s' has invalid mode '%s'.", name.c_str(), word);
			throw std::logic_error("Sequence has bad mode.");
		}
		settings.mode = *mode;
	}
	return settings;
}

void Sequence::Advance(const Settings &settings, SequenceInstanceData &clock, double seconds)
{
	// Time never runs backwards, and a broken host clock must not poison the record.
	if (!(seconds > 0.0) || !std::isfinite(seconds))
		seconds = 0.0;

	if (clock.current < 0)
		StartClock(settings, clock);

	if (!IsMoving(settings))
		return;
	const double frameTime = 1.0 / static_cast<double>(settings.rate);
	clock.elapsed += seconds;
	if (!IsFrameMode(settings.mode))
		return;

	// A running pause holds the first frame and gathers no time. When it ends, the time of
	// this update counts towards the next step.
	if (IsDelay(settings.mode) && clock.current == settings.first && clock.delayLeft > 0.0) {
		clock.delayLeft -= seconds;
		if (clock.delayLeft > 0.0) {
			clock.elapsed = 0.0;
			return;
		}
		clock.delayLeft = 0.0;
	}

	if (clock.elapsed < frameTime)
		return;
	const int64_t steps = TakeFrameSteps(clock.elapsed, frameTime);

	const int64_t first = settings.first;
	const int64_t last = settings.last;
	int64_t current = static_cast<int64_t>(clock.current) + static_cast<int64_t>(clock.direction) * steps;
	bool pause = false;
	// One turn at an end, whatever the overshoot.
	if (current > last) {
		if (IsBounce(settings.mode)) {
			clock.direction = -1;
			current = last - 1;
		} else if (settings.mode == Mode::Once) {
			current = last;
		} else {
			current = first;
			// A repeating sheet pauses on its first frame each time it starts over.
			pause = settings.mode == Mode::RepeatDelay;
		}
	}
	if (current < first) {
		clock.direction = 1;
		current = IsBounce(settings.mode) ? first + 1 : first;
		pause = IsDelay(settings.mode);
	}
	if (pause) {
		clock.delayLeft = settings.delay;
		current = first;
	}
	// A bounce over a single frame would otherwise turn to a frame outside the sheet's range.
	if (first <= last)
		current = std::clamp(current, first, last);
	clock.current = static_cast<int32_t>(std::clamp<int64_t>(current, INT32_MIN, INT32_MAX));
}

void Sequence::GetTextureMatrix(const Settings &settings, const SequenceInstanceData &clock, Addressing addressing,
				matrix4 *matrix)
{
	matrix4_identity(matrix);
	const Mode mode = settings.mode;

	if (IsFrameMode(mode)) {
		if (settings.cols == 0)
			return;
		const int64_t frame = std::max(clock.current, 0);
		const int64_t col = frame % settings.cols;
		const int64_t row = frame / settings.cols;
		const float cols = static_cast<float>(settings.cols);
		const float rows = static_cast<float>(settings.rows);
		matrix->x.x = 1.0f / cols;
		matrix->x.w = static_cast<float>(col) / cols;
		matrix->y.y = 1.0f / rows;
		matrix->y.w = static_cast<float>(row) / rows;
		return;
	}

	const double rate = IsMoving(settings) ? static_cast<double>(settings.rate) : 0.0;
	const double cycles = clock.elapsed * rate;

	if (mode == Mode::SpinCW || mode == Mode::SpinCCW) {
		// Whole turns are dropped before going to single precision, so a long-running spin
		// keeps its angle exact.
		double angle = (cycles - std::floor(cycles)) * kTwoPi;
		if (mode == Mode::SpinCW)
			angle = -angle;
		const float c = static_cast<float>(std::cos(angle));
		const float s = static_cast<float>(std::sin(angle));
		vec4_set(&matrix->x, c, -s, 0.0f, 0.5f - 0.5f * c + 0.5f * s);
		vec4_set(&matrix->y, s, c, 0.0f, 0.5f - 0.5f * s - 0.5f * c);
		return;
	}

	// Scroll modes.
	if (settings.cols == 0)
		return;
	const float cols = static_cast<float>(settings.cols);
	const float rows = static_cast<float>(settings.rows);
	matrix->x.x = 1.0f / cols;
	matrix->y.y = 1.0f / rows;
	const auto offset = [cycles](int32_t cells, AddressMode address) {
		return ScrollOffset(cycles, cells, address);
	};
	switch (mode) {
	case Mode::ScrollLeft:
		matrix->x.w = offset(settings.cols, addressing.u);
		break;
	case Mode::ScrollRight:
		matrix->x.w = -offset(settings.cols, addressing.u);
		break;
	case Mode::ScrollUp:
		matrix->y.w = offset(settings.rows, addressing.v);
		break;
	case Mode::ScrollDown:
		matrix->y.w = -offset(settings.rows, addressing.v);
		break;
	default:
		break;
	}
}

void Sequence::Update(Part *part, float seconds)
{
	if (!part || !part->mask)
		return;
	KeyScope scope(part->mask->store, hash);
	if (auto clock = part->mask->store.GetData<SequenceInstanceData>())
		Advance(settings, *clock, seconds);
}

void Sequence::GetTextureMatrix(Part *part, Addressing addressing, matrix4 *matrix)
{
	matrix4_identity(matrix);
	if (!part || !part->mask)
		return;
	KeyScope scope(part->mask->store, hash);
	if (auto clock = part->mask->store.GetData<SequenceInstanceData>())
		GetTextureMatrix(settings, *clock, addressing, matrix);
}

} // namespace Mask::Resource
