#pragma once

#include <cstdint>

#include <obs.h>

#include "face/ImageWrapper.h"
#include "plugin/FrameGeometry.h"

namespace Plugin {

class RenderHelper;

// The three images of one frame that the face detector reads: the full-size intensity copy
// (what the landmark regressor reads of the colour frame), and the grey copies at the
// detection and the tracking widths. The video thread draws them, stages them a frame later
// and maps them a frame after that, each step on work the GPU has long finished, so none of
// them waits for the GPU; whoever reads the mapped pixels (the detection thread) needs no
// graphics context.
//
// Every call runs inside the graphics context, except the accessors of the mapped images,
// which anyone holding the frame's lock may read while it stays mapped.
class StagedFrame {
public:
	// The render targets a frame's three images are drawn into. They need to hold a drawing
	// only until it is staged, a frame later: an instance draws into two sets in turn, while
	// each of the frames on their way to the detection thread has stage surfaces of its own.
	struct Targets {
		gs_texrender_t *images[3] = {nullptr, nullptr, nullptr};
		// False when the host made none of some.
		bool Create();
		void Destroy();
	};

	StagedFrame() = default;
	~StagedFrame() = default; // Destroy() must have run: the objects are the host's
	StagedFrame(const StagedFrame &) = delete;
	StagedFrame &operator=(const StagedFrame &) = delete;

	// Unmaps and destroys the stage surfaces.
	void Destroy();

	// Unmaps what is mapped, then draws `frame`'s three images into `targets` (the grey
	// copies at the given sizes; a size that is not usable gives no copy). False when nothing
	// could be drawn.
	bool Draw(RenderHelper &helper, Targets &targets, gs_texture_t *frame, GreySize detect,
		  GreySize track);
	// Stages what Draw() drew, from the targets it drew into (which must not have been drawn
	// into since): best a frame later, when the GPU has finished drawing it, so the copy
	// waits for nothing. False when nothing was drawn or could be staged.
	bool Stage();
	// Maps what Stage() staged: best a frame later again, when the copy is done. Afterwards
	// the images describe the mapped pixels. False when nothing was staged or a map failed
	// (nothing is left mapped then).
	bool Map();
	void Unmap();

	bool Drawn() const { return m_drawn; }
	bool Staged() const { return m_staged; }
	bool Mapped() const { return m_mapped; }
	// The mapped images (empty while not mapped). Track is Detect when both sizes are equal.
	const ImageWrapper &Capture() const { return m_images[0]; }
	const ImageWrapper &Detect() const { return m_images[1]; }
	const ImageWrapper &Track() const { return m_images[2]; }

private:
	enum { CaptureImage = 0, DetectImage = 1, TrackImage = 2, ImageCount = 3 };

	// Draws `source` into image i's target: the intensity copy for the capture, a grey copy
	// otherwise; false when it cannot.
	bool DrawImage(int i, RenderHelper &helper, gs_texture_t *source, GreySize size);
	bool StageImage(int i);

	Targets *m_drawnInto = nullptr;
	gs_stagesurf_t *m_stages[ImageCount] = {nullptr, nullptr, nullptr};
	ImageWrapper m_images[ImageCount];
	bool m_used[ImageCount] = {false, false, false}; // drawn in the last Draw()
	bool m_trackIsDetect = false;
	bool m_drawn = false;
	bool m_staged = false;
	bool m_mapped = false;
};

} // namespace Plugin
