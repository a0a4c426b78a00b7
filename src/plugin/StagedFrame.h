#pragma once

#include <cstdint>

#include <obs.h>

#include "face/ImageWrapper.h"
#include "plugin/FrameGeometry.h"

namespace Plugin {

class RenderHelper;

// The three images of one frame that the face detector reads: the full-size intensity copy
// (what the landmark regressor reads of the colour frame), and the grey copies at the
// detection and the tracking widths. They are drawn and staged on the video thread, and
// mapped there one frame later, when the GPU has long finished them: no map waits for the
// GPU, and whoever reads the mapped pixels (the detection thread) needs no graphics context.
//
// Every call runs inside the graphics context, except the accessors of the mapped images,
// which anyone holding the frame's lock may read while it stays mapped.
class StagedFrame {
public:
	StagedFrame() = default;
	~StagedFrame() = default; // Destroy() must have run: the objects are the host's
	StagedFrame(const StagedFrame &) = delete;
	StagedFrame &operator=(const StagedFrame &) = delete;

	// The three render targets; false when the host made none of some.
	bool Create();
	// Unmaps and destroys everything.
	void Destroy();

	// Unmaps what is mapped, then draws `frame`'s three images (the grey copies at the given
	// sizes; a size that is not usable gives no copy) and stages them. False when nothing
	// could be staged; the frame then holds no images.
	bool Stage(RenderHelper &helper, gs_texture_t *frame, GreySize detect, GreySize track);
	// Maps what Stage() staged; afterwards the images describe the mapped pixels. False when
	// nothing was staged or a map failed (nothing is left mapped then).
	bool Map();
	void Unmap();

	bool Staged() const { return m_staged; }
	bool Mapped() const { return m_mapped; }
	// The mapped images (empty while not mapped). Track is Detect when both sizes are equal.
	const ImageWrapper &Capture() const { return m_images[0]; }
	const ImageWrapper &Detect() const { return m_images[1]; }
	const ImageWrapper &Track() const { return m_images[2]; }

private:
	enum { CaptureImage = 0, DetectImage = 1, TrackImage = 2, ImageCount = 3 };

	// Draws `source` into image i's target (the intensity copy for the capture, a grey copy
	// otherwise) and stages it; false when it cannot.
	bool DrawAndStage(int i, RenderHelper &helper, gs_texture_t *source, GreySize size);

	gs_texrender_t *m_targets[ImageCount] = {nullptr, nullptr, nullptr};
	gs_stagesurf_t *m_stages[ImageCount] = {nullptr, nullptr, nullptr};
	ImageWrapper m_images[ImageCount];
	bool m_used[ImageCount] = {false, false, false}; // staged in the last Stage()
	bool m_trackIsDetect = false;
	bool m_staged = false;
	bool m_mapped = false;
};

} // namespace Plugin
