#pragma once

#include <cstdint>

#include <obs.h>

namespace Plugin {

// The layer an instance draws its masks into, composited over the frame it was drawn in or
// the one after it: a colour target of the instance's own (it may hold the masks from one
// frame to the next), drawn with a
// depth buffer that the instances of its size share (the depth holds nothing between two
// draws). Made, drawn and destroyed inside the graphics context.
class MaskLayer {
public:
	MaskLayer() = default;
	~MaskLayer();
	MaskLayer(const MaskLayer &) = delete;
	MaskLayer &operator=(const MaskLayer &) = delete;

	// Makes the layer `width` x `height` (again when the size changed) and binds it, with
	// `depth`, as the render target, the viewport on it and the matrix reset, as a texture
	// render begins. False, binding nothing, when it cannot.
	bool Begin(int32_t width, int32_t height, gs_zstencil_t *depth);
	// Binds back what was bound before Begin and restores the viewport, projection and matrix.
	void End();

	// The colour drawn, null before the first Begin.
	gs_texture_t *Texture() const { return m_texture; }

private:
	gs_texture_t *m_texture = nullptr;
	gs_texture_t *m_previousTarget = nullptr;
	gs_zstencil_t *m_previousDepth = nullptr;
	gs_color_space m_previousSpace = GS_CS_SRGB;
	bool m_begun = false;
};

} // namespace Plugin
