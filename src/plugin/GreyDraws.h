#pragma once

#include <obs.h>

#include "plugin/FilterChoices.h"
#include "plugin/FrameGeometry.h"
#include "plugin/StagedFrame.h"

namespace Plugin {

class RenderHelper;

// The grey copies of a captured frame that the GPU draws for the face detector, as the
// performance setting asks (GreyWork), each into a one-channel target of its own. The targets
// are made with the first draw that needs them and kept; each makes its texture anew only when
// its size changes. Video thread, inside the graphics context.
class GreyDraws {
public:
	GreyDraws() = default;
	~GreyDraws() = default; // Destroy() must have run: the targets are the host's
	GreyDraws(const GreyDraws &) = delete;
	GreyDraws &operator=(const GreyDraws &) = delete;

	void Destroy();

	// Draws what `work` asks of `frame` (a colour texture) and returns the textures to stage:
	// the copies drawn, and the colour frame unless every grey image was drawn. One luma copy
	// serves both sizes when they are equal. A copy that could not be drawn is left to the CPU.
	FrameTextures Draw(GreyWork work, gs_texture_t *frame, GreySize detect, GreySize track, RenderHelper &helper);

private:
	enum { IntensityTarget = 0, DetectTarget = 1, TrackTarget = 2, TargetCount = 3 };

	// Target i's texture, drawn by `draw` at w x h; null when it could not be.
	template <typename DrawInto>
	gs_texture_t *DrawTarget(int i, uint32_t w, uint32_t h, DrawInto draw);

	gs_texrender_t *m_targets[TargetCount] = {nullptr, nullptr, nullptr};
};

} // namespace Plugin
