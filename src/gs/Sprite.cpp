/*
 * Keeps one four-vertex dynamic buffer for the object's life; each draw rewrites its positions and
 * texture coordinates, uploads them and draws a triangle strip.
 */
#include "gs/Sprite.h"

#include <graphics/vec2.h>
#include <graphics/vec3.h>
#include <util/bmem.h>

namespace GS {

Sprite::Sprite()
{
	gs_vb_data *data = gs_vbdata_create();
	data->num = 4;
	// Without GS_DUP_BUFFER the host keeps these very arrays and frees them with the buffer, so
	// they must come from its own allocator.
	data->points = static_cast<vec3 *>(bzalloc(sizeof(vec3) * 4));
	data->num_tex = 1;
	data->tvarray = static_cast<gs_tvertarray *>(bzalloc(sizeof(gs_tvertarray)));
	data->tvarray[0].width = 2;
	data->tvarray[0].array = bzalloc(sizeof(vec2) * 4);
	m_buffer = gs_vertexbuffer_create(data, GS_DYNAMIC);
	if (!m_buffer)
		gs_vbdata_destroy(data);
}

Sprite::~Sprite()
{
	if (m_buffer)
		gs_vertexbuffer_destroy(m_buffer);
}

void Sprite::Draw(float left, float top, float right, float bottom, float width, float height)
{
	if (!m_buffer || width <= 0.0f || height <= 0.0f)
		return;
	gs_vb_data *data = gs_vertexbuffer_get_data(m_buffer);
	vec2 *uv = static_cast<vec2 *>(data->tvarray[0].array);
	// A strip: top left, top right, bottom left, bottom right.
	const float xs[4] = {left, right, left, right};
	const float ys[4] = {top, top, bottom, bottom};
	for (int i = 0; i < 4; i++) {
		vec3_set(&data->points[i], xs[i], ys[i], 0.0f);
		// Texels become fractions of the texture: x = 50 in a width of 200 gives 0.25.
		vec2_set(&uv[i], xs[i] / width, ys[i] / height);
	}
	gs_vertexbuffer_flush(m_buffer);
	gs_load_vertexbuffer(m_buffer);
	gs_load_indexbuffer(nullptr);
	// A vertex count of 0 draws the whole loaded buffer.
	gs_draw(GS_TRISTRIP, 0, 0);
}

} // namespace GS
