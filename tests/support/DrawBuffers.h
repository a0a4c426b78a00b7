#pragma once

#include <cstdint>

#include <graphics/graphics.h>

#include "Png.h"
#include "ReadBack.h"
#include "gs/Effect.h"

namespace TestHost {

// Draws the vertex (and index, when not null) buffer with one technique of `effect` into a
// cleared `width` x `height` target, with pixel coordinates (y down), no culling, blending or
// depth test, and reads it back. `setParams` runs after the technique begins, before its
// passes, as the host wants parameters set.
template <typename SetParams>
Image DrawBuffers(GS::Effect &effect, const char *technique, gs_vertbuffer_t *vb, gs_indexbuffer_t *ib, uint32_t width,
		  uint32_t height, SetParams setParams)
{
	return DrawOffscreen(width, height, GS_ZS_NONE, [&] {
		gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
		const gs_cull_mode cull = gs_get_cull_mode();
		gs_set_cull_mode(GS_NEITHER);
		gs_blend_state_push();
		gs_enable_blending(false);
		gs_enable_depth_test(false);

		gs_load_vertexbuffer(vb);
		gs_load_indexbuffer(ib);
		gs_technique_t *tech = gs_effect_get_technique(effect.GetObject(), technique);
		const size_t passes = gs_technique_begin(tech);
		setParams();
		for (size_t i = 0; i < passes; ++i) {
			gs_technique_begin_pass(tech, i);
			gs_draw(GS_TRIS, 0, 0);
			gs_technique_end_pass(tech);
		}
		gs_technique_end(tech);
		gs_load_vertexbuffer(nullptr);
		gs_load_indexbuffer(nullptr);

		gs_blend_state_pop();
		gs_set_cull_mode(cull);
	});
}

} // namespace TestHost
