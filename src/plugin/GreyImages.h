#pragma once

#include <cstdint>
#include <vector>

#include "face/GreyConversion.h"
#include "face/ImageWrapper.h"
#include "face/StepImages.h"
#include "plugin/FrameGeometry.h"
#include "plugin/TappedFrame.h"

namespace Plugin {

// The three grey images the face detector reads of one frame, made on the CPU from its
// colour pixels or a source's own planes, or taken as the GPU drew them: the full-size
// intensity copy (what the landmark regressor reads of the colour frame) and the grey copies
// at the detection and the tracking sizes. The detection thread keeps one set and makes each frame's images into it, so the
// frames on their way to it hold only their colour copy, and the buffers keep their memory
// from one frame to the next (no allocation once the sizes are stable).
//
// At once (the default), Make() makes all three images. On demand, Make() keeps a copy of the
// frame (a memory copy, a small part of what converting it costs) and only the images' sizes,
// and the detector makes what its step reads as it reads it (StepImages): a step on a frame
// with one face makes the intensity only round that face, and the luma copy that the step
// neither searches nor tracks on is never made. The images stay valid after the pixels they
// were made from are gone, until the next Make or Clear.
//
// An image the GPU drew (Premade) is copied as it is when Make() takes it, on demand too: the
// mapped stage it is read from goes when the detection thread lets go of its frame.
//
// The luma copies of a YUV frame are resampled from its luma plane, stretched to full range:
// the colour's luma for grey pixels, and within the difference of the frame's luma weights
// from Rec. 601's for coloured ones (what a face search and a tracker read is the same).
class GreyImages final : public StepImages {
public:
	// The host profiler's scope of the work the images take (the copy kept on demand, and
	// each image made).
	static const char *const ProfileName;

	// One-channel images of a frame that the GPU drew, each at its image's size; an empty one
	// is made from the colour pixels instead. The tracking copy is the detection copy's when
	// both sizes are equal.
	struct Premade {
		ImageWrapper capture; // the intensity, at the frame's size
		ImageWrapper detect;
		ImageWrapper track;
	};

	// False when `colour` is empty or its layout is not one the conversion reads; the
	// images are empty then. A size that is not usable gives no copy; Track is Detect when
	// both sizes are equal.
	bool Make(const ImageWrapper &colour, GreySize detect, GreySize track);
	// The same with the premade images taken in place of the ones they stand for: `colour`
	// may be empty when they are all there. False, the images empty, when a premade image is
	// not a grey one of its size, or an image to make has no colour pixels to be made of.
	bool Make(const ImageWrapper &colour, const Premade &premade, GreySize detect, GreySize track);
	// The same of a source's own frame, without a colour copy of it.
	bool Make(const TappedFrame &frame, GreySize detect, GreySize track);
	void Clear();

	// Whether the next Make()s make the images on demand.
	void SetOnDemand(bool onDemand) { m_onDemand = onDemand; }
	bool OnDemand() const { return m_onDemand; }

	const ImageWrapper &Capture() const override { return m_images[CaptureImage]; }
	const ImageWrapper &Detect() const override { return m_images[DetectImage]; }
	const ImageWrapper &Track() const override { return m_images[TrackImage]; }

	void MakeDetect() override;
	void MakeTrack() override;
	void MakeCapture(const CropWindow &region) override;

private:
	enum { CaptureImage = 0, DetectImage = 1, TrackImage = 2, ImageCount = 3 };

	// Announces the images of a frame of the given size that were not premade, and makes them
	// unless on demand.
	bool Begin(GreySize frame, GreySize detect, GreySize track);
	// Takes `colour` as what the images are made of: a view of the caller's pixels, or on
	// demand a copy of them.
	void TakeColour(const ImageWrapper &colour);
	// Image i's buffer, sized for packed rows of the given size (it keeps its memory when the
	// next frame is no larger); null when the size is not usable.
	uint8_t *Buffer(int i, GreySize size);
	// Image i has its size and no pixels yet.
	void Announce(int i, GreySize size);
	// The detection or tracking copy, resampled from the frame.
	void MakeScaled(int i, GreyConversion &conversion);
	void MakeAll();

	bool m_onDemand = false;
	// What the images are made of: the colour pixels, or a source's own frame (its planes).
	ImageWrapper m_colour;
	const TappedFrame *m_frame = nullptr;
	// The copies kept of either, on demand.
	std::vector<uint8_t> m_colourCopy;
	TappedFrame m_frameCopy;
	uint8_t m_levels[256] = {};

	GreySize m_sizes[ImageCount];
	bool m_made[ImageCount] = {false, false, false};
	// Taken as the GPU drew it (and so made, whatever region is asked for).
	bool m_premade[ImageCount] = {false, false, false};
	GreyConversion m_detectLuma;
	GreyConversion m_trackLuma;
	std::vector<uint8_t> m_buffers[ImageCount];
	ImageWrapper m_images[ImageCount];
};

} // namespace Plugin
