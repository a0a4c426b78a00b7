#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <graphics/matrix4.h>
#include <obs-data.h>

#include "mask/InstanceData.h"
#include "mask/resources/IBase.h"
#include "mask/resources/MaterialWords.h"

namespace Mask::Resource {

class Image;

// The clock of one use of a sequence (one key chain: part, model, material, sequence). All
// tracked faces share it; it lives as long as the document.
struct SequenceInstanceData : public Mask::InstanceData {
	// The frame shown; -1 until the first update starts the clock.
	int32_t current = -1;
	// +1 forward, -1 backward (bounce modes).
	int32_t direction = 1;
	// Seconds gathered towards the next frame step; the running clock of the scroll and spin
	// modes. Double, so a filter left running for days still scrolls and spins smoothly.
	double elapsed = 0.0;
	// What remains of the pause of a delay mode.
	double delayLeft = 0.0;
};

// A texture animated through its texture matrix: the cells of a sprite sheet stepped over
// time, a scrolling offset or a spin about the texture's centre. A material binds the
// image's texture and hands the matrix to its effect as "TexMat". The sequence never changes
// after construction; each use keeps its clock in the document's instance-data store.
class Sequence : public IBase {
public:
	enum class Mode : int32_t {
		Once = 0,
		Repeat = 1,
		Bounce = 2,
		RepeatDelay = 3,
		BounceDelay = 4,
		ScrollLeft = 5,
		ScrollRight = 6,
		ScrollUp = 7,
		ScrollDown = 8,
		SpinCW = 9,
		SpinCCW = 10,
	};

	// The sheet and the timing, as read from the mask. Frames are numbered row by row from the
	// top-left cell: frame f lies in column f mod cols and row f div cols.
	struct Settings {
		int32_t rows = 0;
		int32_t cols = 0;
		int32_t first = 0;
		int32_t last = 0;
		// Frames per second in the frame modes, cycles per second in scroll and spin. A rate
		// that is not a positive finite number stands still.
		float rate = 4.0f;
		// Seconds of the pause of the delay modes.
		float delay = 0.0f;
		Mode mode = Mode::Repeat;
		bool randomStart = false;
	};

	// Reads "image" (which must name an image resource of the document or a built-in image)
	// and the sheet keys. Logs and throws std::logic_error on the first fault; an empty image
	// name passes on the document's std::invalid_argument.
	Sequence(MaskData *mask, const std::string &name, obs_data_t *data);
	~Sequence() override;

	Resource::Type GetType() override { return Resource::Type::Sequence; }
	// Advances the clock of the current key chain (the sequence's hash is pushed here).
	void Update(Part *part, float seconds) override;
	void Render(Part *) override {}

	// How the sampler that draws the sheet addresses coordinates outside it, along u and v:
	// a scroll repeats with the addressing's own period.
	struct Addressing {
		MaterialWords::AddressMode u;
		MaterialWords::AddressMode v;
	};

	// Writes the texture matrix of the clock of the current key chain: the identity when the
	// chain holds a record of another kind. Reads the clock, never advances it.
	void GetTextureMatrix(Part *part, Addressing addressing, matrix4 *matrix);
	std::shared_ptr<Image> GetImage() const { return image; }

	// The mode a "mode" word names (whole, case-sensitive), or nothing.
	static std::optional<Mode> ParseMode(std::string_view word);

	// Reads "rows", "cols", "first", "last" (required, in this order), then "rate", "delay",
	// "random-start" and "mode". Logs with the sequence's name and throws std::logic_error on
	// the first fault.
	static Settings ReadSettings(const std::string &name, obs_data_t *data);

	// The clock arithmetic, free of the document and the host, so it can be checked alone.
	// Advance starts a clock that has not started (a random start draws from the shared
	// generator) and moves it on by the seconds; negative or non-finite seconds count as 0.
	// The frame step is computed by division, so any rate ends in constant time.
	static void Advance(const Settings &settings, SequenceInstanceData &clock, double seconds);
	// The texture matrix for a clock: it maps (u, v, 0, 1) through rows x and y, the offsets in
	// their w components. A sheet with 0 columns gives the identity in the frame and scroll
	// modes. A scroll's offset (s / cols or s / rows) drops whole periods of its axis's
	// addressing, so a clock that has run for days stays exact in single precision: one sheet
	// width under "wrap", two under "mirror". Under "clamp", "border" and "mirror-once" the
	// sheet scrolls off once and stays off; the offset stops at two widths, beyond which every
	// coordinate drawn lies past the edge just as with the true offset.
	static void GetTextureMatrix(const Settings &settings, const SequenceInstanceData &clock, Addressing addressing,
				     matrix4 *matrix);

	// The sheet (set by the constructor) and the settings read with it.
	std::shared_ptr<Image> image;
	Settings settings;
};

} // namespace Mask::Resource
