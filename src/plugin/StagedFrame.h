#pragma once

#include <cstdint>
#include <vector>

#include <obs.h>

#include "face/ImageWrapper.h"
#include "plugin/FrameGeometry.h"
#include "plugin/GreyImages.h"

namespace Plugin {

// One frame on its way to the face detector. The video thread stages a copy of the frame's
// colour texture in the frame it is drawn (the capture target is redrawn every frame) and
// maps it a frame later, when the copy is done, so neither step waits for the GPU. The
// detection thread then makes the three grey images the detector reads from the mapped
// pixels (GreyImages), on the CPU and without the graphics context. One copy of the frame
// replaces three conversion draws, each a full-frame pass on the video thread's GPU (CPU
// time there under a software renderer).
//
// Stage(), Map(), Unmap() and Destroy() run inside the graphics context, holding the frame's
// lock; MakeGrey() and the accessors need only the frame's lock, while the frame stays mapped.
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

	bool Staged() const { return m_staged; }
	bool Mapped() const { return m_mapped; }
	// The mapped colour pixels (empty while not mapped).
	const ImageWrapper &Colour() const { return m_colour; }

	// Makes the grey images of the mapped colour pixels into `images`. False when nothing
	// is mapped or its layout is not one the conversion reads; the images are empty then.
	bool MakeGrey(GreyImages &images) const;

private:
	gs_stagesurf_t *m_stage = nullptr;
	ImageWrapper m_colour;
	GreySize m_detectSize;
	GreySize m_trackSize;
	bool m_staged = false;
	bool m_mapped = false;
};

} // namespace Plugin
