/*
 * Draws into a temporary render target and copies its pixels to ordinary memory through a staging
 * surface. DrawOffscreen ends the target before handing its texture to ReadBack, which enters the
 * graphics context a second time, so each function leaves once for its own enter.
 */
#include "ReadBack.h"

#include <cstring>

#include <obs.h>

namespace TestHost {

Image ReadBack(gs_texture_t *texture)
{
	Image image;
	obs_enter_graphics();
	const uint32_t width = gs_texture_get_width(texture);
	const uint32_t height = gs_texture_get_height(texture);
	gs_stagesurf_t *stage = gs_stagesurface_create(width, height, GS_RGBA);
	gs_stage_texture(stage, texture);
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	if (gs_stagesurface_map(stage, &data, &linesize)) {
		// The size is set only after the map succeeds, so a failed one returns an image that
		// counts as empty.
		image.width = width;
		image.height = height;
		// Rows are packed here: at width 3 and a linesize of 16, row 1 is read from offset 16 and
		// stored at 12.
		image.rgba.resize(size_t(width) * height * 4);
		// The staging rows may be padded beyond the picture's width.
		for (uint32_t y = 0; y < height; ++y)
			std::memcpy(&image.rgba[size_t(y) * width * 4], data + size_t(y) * linesize, size_t(width) * 4);
		gs_stagesurface_unmap(stage);
	}
	gs_stagesurface_destroy(stage);
	obs_leave_graphics();
	return image;
}

Image DrawOffscreen(uint32_t width, uint32_t height, gs_zstencil_format zs, const std::function<void()> &draw)
{
	Image image;
	obs_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, zs);
	if (target && gs_texrender_begin(target, width, height)) {
		vec4 clear;
		vec4_zero(&clear);
		gs_clear(zs == GS_ZS_NONE ? GS_CLEAR_COLOR : GS_CLEAR_COLOR | GS_CLEAR_DEPTH, &clear, 1.0f, 0);
		draw();
		gs_texrender_end(target);
		image = ReadBack(gs_texrender_get_texture(target));
	}
	gs_texrender_destroy(target);
	obs_leave_graphics();
	return image;
}

} // namespace TestHost
