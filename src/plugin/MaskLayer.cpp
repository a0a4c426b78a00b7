#include "plugin/MaskLayer.h"

#include <algorithm>

namespace Plugin {

namespace {

using Rect = GS::DrawBounds::Rect;

bool SameRect(const Rect &a, const Rect &b)
{
	return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// What a clear of a buffer drawn in `drawn` must cover: all of it unless only the drawn
// region is asked for and that is known.
Rect ToClear(const DrawnRegion &drawn, bool onlyWhereDrawn, int32_t width, int32_t height)
{
	if (onlyWhereDrawn && drawn)
		return drawn->Empty() ? Rect{} : *drawn;
	return Rect{0, 0, width, height};
}

// A clear of `flags` inside `rect` (all of the target when it covers it). The scissor is
// the target's own rows from the top, as the draws' reach is; it is off again after.
void ClearRect(uint32_t flags, const Rect &rect, int32_t width, int32_t height)
{
	if (rect.Empty())
		return;
	vec4 transparent;
	vec4_zero(&transparent);
	const bool whole = rect.left <= 0 && rect.top <= 0 && rect.right >= width && rect.bottom >= height;
	if (whole) {
		gs_clear(flags, &transparent, 1.0f, 0);
		return;
	}
	const gs_rect scissor{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
	gs_set_scissor_rect(&scissor);
	gs_clear(flags, &transparent, 1.0f, 0);
	gs_set_scissor_rect(nullptr);
}

} // namespace

DrawnRegion Union(const DrawnRegion &a, const DrawnRegion &b)
{
	if (!a || !b)
		return std::nullopt;
	if (a->Empty())
		return b;
	if (b->Empty())
		return a;
	return Rect{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
		    std::max(a->bottom, b->bottom)};
}

MaskLayer::~MaskLayer()
{
	if (m_texture)
		gs_texture_destroy(m_texture);
}

bool MaskLayer::Begin(int32_t width, int32_t height, gs_zstencil_t *depth, DrawnRegion *depthDrawn)
{
	if (m_begun || width <= 0 || height <= 0 || !depth || !depthDrawn)
		return false;
	const uint32_t w = static_cast<uint32_t>(width);
	const uint32_t h = static_cast<uint32_t>(height);
	if (m_texture && (gs_texture_get_width(m_texture) != w || gs_texture_get_height(m_texture) != h)) {
		gs_texture_destroy(m_texture);
		m_texture = nullptr;
	}
	if (!m_texture) {
		m_texture = gs_texture_create(w, h, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
		// A new target holds whatever its memory held.
		m_colourDrawn.reset();
	}
	if (!m_texture)
		return false;
	gs_viewport_push();
	gs_projection_push();
	gs_matrix_push();
	gs_matrix_identity();
	m_previousTarget = gs_get_render_target();
	m_previousDepth = gs_get_zstencil_target();
	m_previousSpace = gs_get_color_space();
	gs_set_render_target_with_color_space(m_texture, depth, GS_CS_SRGB);
	gs_set_viewport(0, 0, width, height);
	m_depthDrawn = depthDrawn;
	m_width = width;
	m_height = height;
	m_begun = true;
	return true;
}

void MaskLayer::Clear(bool onlyWhereDrawn)
{
	if (!m_begun)
		return;
	const Rect colour = ToClear(m_colourDrawn, onlyWhereDrawn, m_width, m_height);
	const Rect depth = ToClear(*m_depthDrawn, onlyWhereDrawn, m_width, m_height);
	if (SameRect(colour, depth)) {
		ClearRect(GS_CLEAR_COLOR | GS_CLEAR_DEPTH, colour, m_width, m_height);
	} else {
		ClearRect(GS_CLEAR_COLOR, colour, m_width, m_height);
		ClearRect(GS_CLEAR_DEPTH, depth, m_width, m_height);
	}
	m_colourDrawn = Rect{};
	*m_depthDrawn = Rect{};
}

void MaskLayer::End(const DrawnRegion &colour, const DrawnRegion &depth)
{
	if (!m_begun)
		return;
	// What was drawn before (nothing, after a clear) and what these draws reached.
	m_colourDrawn = Union(m_colourDrawn, colour);
	*m_depthDrawn = Union(*m_depthDrawn, depth);
	m_depthDrawn = nullptr;
	gs_set_render_target_with_color_space(m_previousTarget, m_previousDepth, m_previousSpace);
	gs_matrix_pop();
	gs_projection_pop();
	gs_viewport_pop();
	m_begun = false;
}

} // namespace Plugin
