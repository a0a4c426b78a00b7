#include "plugin/MaskLayer.h"

namespace Plugin {

MaskLayer::~MaskLayer()
{
	if (m_texture)
		gs_texture_destroy(m_texture);
}

bool MaskLayer::Begin(int32_t width, int32_t height, gs_zstencil_t *depth)
{
	if (m_begun || width <= 0 || height <= 0 || !depth)
		return false;
	const uint32_t w = static_cast<uint32_t>(width);
	const uint32_t h = static_cast<uint32_t>(height);
	if (m_texture && (gs_texture_get_width(m_texture) != w || gs_texture_get_height(m_texture) != h)) {
		gs_texture_destroy(m_texture);
		m_texture = nullptr;
	}
	if (!m_texture)
		m_texture = gs_texture_create(w, h, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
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
	m_begun = true;
	return true;
}

void MaskLayer::End()
{
	if (!m_begun)
		return;
	gs_set_render_target_with_color_space(m_previousTarget, m_previousDepth, m_previousSpace);
	gs_matrix_pop();
	gs_projection_pop();
	gs_viewport_pop();
	m_begun = false;
}

} // namespace Plugin
