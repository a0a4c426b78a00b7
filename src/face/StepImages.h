#pragma once

#include "face/DetectorSchedule.h"
#include "face/ImageWrapper.h"

namespace Plugin {

// The images of one detector step, made only as the step reads them: a step that tracks does
// not search, most steps neither search nor track, and the landmark fit reads the colour
// frame only around each face. Each image always tells its size (the step decides by the
// sizes whether the frame is a new one); its pixels are there once it is made.
class StepImages {
public:
	// The intensity copy of the colour frame, at the frame's size: readable inside the
	// regions made so far.
	virtual const ImageWrapper &Capture() const = 0;
	virtual const ImageWrapper &Detect() const = 0;
	virtual const ImageWrapper &Track() const = 0;

	// Each makes its image (once a step; a second call costs nothing). A failure leaves the
	// image without pixels, as an image that could not be staged.
	virtual void MakeDetect() = 0;
	virtual void MakeTrack() = 0;
	// The intensity copy inside `region` (frame pixels, clipped to the frame).
	virtual void MakeCapture(const CropWindow &region) = 0;

protected:
	~StepImages() = default;
};

} // namespace Plugin
