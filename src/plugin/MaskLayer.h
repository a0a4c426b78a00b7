#pragma once

#include <cstdint>
#include <optional>

#include <obs.h>

#include "gs/DrawBounds.h"

namespace Plugin {

// Where a target may hold something other than its clear value since it was last cleared:
// an empty rectangle when nowhere, none when that is not known (anywhere).
using DrawnRegion = std::optional<GS::DrawBounds::Rect>;

// The region holding both.
DrawnRegion Union(const DrawnRegion &a, const DrawnRegion &b);

// The layer an instance draws its masks into, composited over the frame it was drawn in or
// the one after it: a colour target of the instance's own (it may hold the masks from one
// frame to the next), drawn with a
// depth buffer that the instances of its size share (the depth holds nothing between two
// draws). Made, drawn and destroyed inside the graphics context.
//
// Each draw goes Begin, Clear, the draws, End with where they reached: the layer keeps where its
// colour was drawn, and the depth buffer's owner where its depth was, so that a clear can
// be limited to those regions.
class MaskLayer {
public:
	MaskLayer() = default;
	~MaskLayer();
	MaskLayer(const MaskLayer &) = delete;
	MaskLayer &operator=(const MaskLayer &) = delete;

	// Makes the layer `width` x `height` (again when the size changed) and binds it, with
	// `depth`, as the render target, the viewport on it and the matrix reset, as a texture
	// render begins. `depthDrawn` is where `depth` was drawn since its last clear, kept by
	// its owner (none when it was just made). False, binding nothing, when it cannot.
	bool Begin(int32_t width, int32_t height, gs_zstencil_t *depth, DrawnRegion *depthDrawn);
	// The colour to transparent and the depth to the far plane: all of both, or, with
	// `onlyWhereDrawn`, only where each was drawn since its last clear.
	void Clear(bool onlyWhereDrawn);
	// Binds back what was bound before Begin and restores the viewport, projection and matrix.
	// `colour` and `depth` are where the draws since Begin may have drawn each (none when
	// that is not known).
	void End(const DrawnRegion &colour, const DrawnRegion &depth);

	// The colour drawn, null before the first Begin.
	gs_texture_t *Texture() const { return m_texture; }

private:
	gs_texture_t *m_texture = nullptr;
	DrawnRegion m_colourDrawn; // the texture's
	DrawnRegion *m_depthDrawn = nullptr; // while begun
	int32_t m_width = 0, m_height = 0;
	gs_texture_t *m_previousTarget = nullptr;
	gs_zstencil_t *m_previousDepth = nullptr;
	gs_color_space m_previousSpace = GS_CS_SRGB;
	bool m_begun = false;
};

} // namespace Plugin
