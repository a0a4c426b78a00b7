#pragma once

#include <cstdint>
#include <vector>

#include <obs.h>

#include "face/ImageWrapper.h"
#include "plugin/FrameGeometry.h"
#include "plugin/GreyImages.h"
#include "plugin/TappedFrame.h"

namespace Plugin {

// The textures of one frame to stage: its colour frame, and the grey copies the GPU drew of
// it for the detector (see GreyWork). Each may be null: a grey copy not given is made by the
// detection thread from the colour pixels, which are then staged too.
struct FrameTextures {
	gs_texture_t *colour = nullptr;    // RGBA or BGRA
	gs_texture_t *intensity = nullptr; // GS_R8 at the frame's size
	gs_texture_t *detect = nullptr;    // GS_R8 at the detection size
	gs_texture_t *track = nullptr;     // GS_R8 at the tracking size; unused when it is the detection size
};

// One frame on its way to the face detector. The video thread stages a copy of the frame's
// textures in the frame they are drawn (the capture target and the grey targets are redrawn
// every frame) and maps them a frame later, when the copy is done, so neither step waits for
// the GPU. The detection thread then takes the grey images the detector reads from the mapped
// pixels (GreyImages): as the GPU drew them, or made from the colour pixels on the CPU,
// without the graphics context. What a frame staged is kept with it, so a frame staged before
// the performance setting changed is read as it was staged.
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
	~StagedFrame() = default; // Destroy() must have run: the stage surfaces are the host's
	StagedFrame(const StagedFrame &) = delete;
	StagedFrame &operator=(const StagedFrame &) = delete;

	// Unmaps and destroys the stage surfaces.
	void Destroy();

	// Unmaps what is mapped, then stages `frame` (a colour texture, RGBA or BGRA), to be
	// turned into grey copies of the given sizes (a size that is not usable gives no copy).
	// False when nothing could be staged.
	bool Stage(gs_texture_t *frame, GreySize detect, GreySize track);
	// The same of the textures given. False, staging nothing, when a texture is not of the
	// format and size it stands for, or a grey copy that is not given has no colour frame to
	// be made of.
	bool Stage(const FrameTextures &textures, GreySize detect, GreySize track);
	// Maps what Stage() staged: best a frame later, when the copy is done. False when nothing
	// was staged or the map failed (nothing is left mapped then).
	bool Map();
	void Unmap();

	// Takes a copy of a source's own frame, to be made into grey copies of the given sizes.
	// False, taking nothing, when the layout is not one TappedFrame reads, or while a stage
	// is pending or mapped (only the graphics context can let go of those: Destroy).
	bool Tap(const obs_source_frame &frame, GreySize detect, GreySize track);

	bool HasSurface() const;
	bool Staged() const { return m_staged; }
	bool Mapped() const { return m_mapped; }
	// The last Map() of a staged frame failed: the frame is lost (until the next Stage()).
	bool MapFailed() const { return m_mapFailed; }
	// Mapped, or holding a tapped frame: what MakeGrey() reads.
	bool Ready() const { return m_mapped || m_tapReady; }
	// The mapped colour pixels (empty while not mapped, or when no colour frame was staged).
	const ImageWrapper &Colour() const { return m_views[ColourSurface]; }

	// Puts the grey images of the mapped frame into `images` (those the GPU drew as they are,
	// the others made of the colour pixels), or makes them of the tapped frame's. False when
	// the frame is not ready or its layout is not one the conversion reads; the images are
	// empty then.
	bool MakeGrey(GreyImages &images) const;

private:
	enum { ColourSurface = 0, IntensitySurface = 1, DetectSurface = 2, TrackSurface = 3, SurfaceCount = 4 };

	// Surface i made (or kept) for `texture`'s size and format; false when it cannot be.
	bool Prepare(int i, gs_texture_t *texture);

	gs_stagesurf_t *m_stages[SurfaceCount] = {nullptr, nullptr, nullptr, nullptr};
	// What the last Stage() staged into each surface, and the views of them while mapped.
	bool m_used[SurfaceCount] = {false, false, false, false};
	ImageWrapper m_views[SurfaceCount];
	GreySize m_detectSize;
	GreySize m_trackSize;
	bool m_staged = false;
	bool m_mapped = false;
	bool m_mapFailed = false;
	TappedFrame m_tapped;
	bool m_tapReady = false;
};

} // namespace Plugin
