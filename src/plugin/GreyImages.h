#pragma once

#include <cstdint>
#include <vector>

#include "face/GreyConversion.h"
#include "face/ImageWrapper.h"
#include "plugin/FrameGeometry.h"
#include "plugin/TappedFrame.h"

namespace Plugin {

// The three grey images the face detector reads of one frame, made on the CPU from its
// colour pixels: the full-size intensity copy (what the landmark regressor reads of the
// colour frame) and the grey copies at the detection and the tracking sizes. The detection
// thread keeps one set and makes each frame's images into it, so the frames on their way to
// it hold only their colour copy, and the buffers keep their memory from one frame to the
// next (no allocation once the sizes are stable). The images stay valid after the colour
// pixels they were made from are gone, until the next Make or Clear.
class GreyImages {
public:
	// False when `colour` is empty or its layout is not one the conversion reads; the
	// images are empty then. A size that is not usable gives no copy; Track is Detect when
	// both sizes are equal.
	bool Make(const ImageWrapper &colour, GreySize detect, GreySize track);
	// The same of a source's own frame, without a colour copy of it.
	bool Make(const TappedFrame &frame, GreySize detect, GreySize track);
	void Clear();

	const ImageWrapper &Capture() const { return m_images[CaptureImage]; }
	const ImageWrapper &Detect() const { return m_images[DetectImage]; }
	const ImageWrapper &Track() const { return m_images[TrackImage]; }

private:
	enum { CaptureImage = 0, DetectImage = 1, TrackImage = 2, ImageCount = 3 };

	class ScaledRows;

	// Image i's buffer, sized for packed rows of the given size (it keeps its memory when the
	// next frame is no larger); null when the size is not usable.
	uint8_t *Buffer(int i, GreySize size);
	// Image i is its buffer, of the given size.
	void Keep(int i, GreySize size);
	// Image i, of the given size, written by `convert` into its buffer; none when the size is
	// not usable or `convert` fails.
	template <class Convert> void Store(int i, GreySize size, Convert &&convert);
	// The detection and tracking copies, resampled from `luma` (colour, or grey at full size).
	void StoreScaled(const ImageWrapper &luma, GreySize detect, GreySize track);

	GreyConversion m_detectLuma;
	GreyConversion m_trackLuma;
	std::vector<uint8_t> m_buffers[ImageCount];
	ImageWrapper m_images[ImageCount];
	// The last two luma rows of a source's own frame, while its images are made.
	std::vector<uint8_t> m_lumaRows;
};

} // namespace Plugin
