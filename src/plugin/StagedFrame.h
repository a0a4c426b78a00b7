#pragma once

#include <cstdint>
#include <vector>

#include <obs.h>

#include "face/ImageWrapper.h"
#include "plugin/FrameGeometry.h"
#include "plugin/GreyImages.h"
#include "plugin/TappedFrame.h"

namespace Plugin {

// One frame on its way to the face detector. The video thread stages a copy of the frame's
// colour texture in the frame it is drawn (the capture target is redrawn every frame) and
// maps it a frame later, when the copy is done, so neither step waits for the GPU. The
// detection thread then makes the three grey images the detector reads from the mapped
// pixels (GreyImages), on the CPU and without the graphics context. One copy of the frame
// replaces three conversion draws, each a full-frame pass on the video thread's GPU (CPU
// time there under a software renderer).
//
// Or the frame is an asynchronous source's own, copied as the host hands it to the filter
// before uploading it (Tap): then nothing is staged, and the detection thread makes the grey
// images straight from its planes.
//
// Stage(), Map(), Unmap() and Destroy() run inside the graphics context,
// holding the frame's lock; Tap(), MakeGrey() and the accessors need only the frame's lock.
class StagedFrame {
public:
	StagedFrame() = default;
	~StagedFrame() = default; // Destroy() must have run: the stage surface is the host's
	StagedFrame(const StagedFrame &) = delete;
	StagedFrame &operator=(const StagedFrame &) = delete;

	// Unmaps and destroys the stage surface.
	void Destroy();

	// Unmaps what is mapped, then stages `frame` (a colour texture, RGBA or BGRA), to be
	// turned into grey copies of the given sizes (a size that is not usable gives no copy).
	// False when nothing could be staged.
	bool Stage(gs_texture_t *frame, GreySize detect, GreySize track);
	// Maps what Stage() staged: best a frame later, when the copy is done. False when nothing
	// was staged or the map failed (nothing is left mapped then).
	bool Map();
	void Unmap();

	// Takes a copy of a source's own frame, to be made into grey copies of the given sizes.
	// False, taking nothing, when the layout is not one TappedFrame reads, or while a stage
	// is pending or mapped (only the graphics context can let go of those: Destroy).
	bool Tap(const obs_source_frame &frame, GreySize detect, GreySize track);

	bool HasSurface() const { return m_stage != nullptr; }
	bool Staged() const { return m_staged; }
	bool Mapped() const { return m_mapped; }
	// The last Map() of a staged frame failed: the frame is lost (until the next Stage()).
	bool MapFailed() const { return m_mapFailed; }
	// Mapped, or holding a tapped frame: what MakeGrey() reads.
	bool Ready() const { return m_mapped || m_tapReady; }
	// The mapped colour pixels (empty while not mapped).
	const ImageWrapper &Colour() const { return m_colour; }

	// Makes the grey images of the mapped colour pixels, or of the tapped frame's, into
	// `images`. False when the frame is not ready or its layout is not one the conversion
	// reads; the images are empty then.
	bool MakeGrey(GreyImages &images) const;

private:
	gs_stagesurf_t *m_stage = nullptr;
	ImageWrapper m_colour;
	GreySize m_detectSize;
	GreySize m_trackSize;
	bool m_staged = false;
	bool m_mapped = false;
	bool m_mapFailed = false;
	TappedFrame m_tapped;
	bool m_tapReady = false;
};

} // namespace Plugin
