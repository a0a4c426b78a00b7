/*
 * Draws the grey copies on the GPU and decides whether the colour frame must still be staged. Draw
 * starts with the colour frame as its result, adds each luma copy and the intensity as DrawTarget
 * confirms it, and drops the colour only when nothing is left for the CPU to make. A failed copy
 * is therefore just a null texture, never an error. The targets persist between calls until
 * Destroy.
 */
#include "plugin/GreyDraws.h"

#include <util/profiler.h>

#include "plugin/RenderHelper.h"

namespace Plugin {

namespace {

// Scopes of the host's profiler (compared by address: keep them constant).
const char *const kProfileDrawIntensity = "draw_intensity";
const char *const kProfileDrawLuma = "draw_luma";

} // namespace

void GreyDraws::Destroy()
{
	for (gs_texrender_t *&target : m_targets) {
		if (target)
			gs_texrender_destroy(target);
		// Nulled through the reference, so a second Destroy does nothing and a later draw makes
		// the target anew.
		target = nullptr;
	}
}

template <typename DrawInto>
gs_texture_t *GreyDraws::DrawTarget(int i, uint32_t w, uint32_t h, DrawInto draw)
{
	if (w == 0 || h == 0)
		return nullptr;
	if (!m_targets[i])
		m_targets[i] = gs_texrender_create(GS_R8, GS_ZS_NONE);
	if (!m_targets[i])
		return nullptr;
	draw(m_targets[i]);
	// A target whose begin failed still holds its last texture, of the old size maybe.
	gs_texture_t *texture = gs_texrender_get_texture(m_targets[i]);
	// If the size went from 320x180 to 320x240 and the draw failed, the old 320x180 texture is
	// still here; passing it on would give the detector a stale picture.
	if (!texture || gs_texture_get_width(texture) != w || gs_texture_get_height(texture) != h)
		return nullptr;
	return texture;
}

FrameTextures GreyDraws::Draw(GreyWork work, gs_texture_t *frame, GreySize detect, GreySize track,
			      RenderHelper &helper)
{
	FrameTextures textures;
	textures.colour = frame;
	if (work == GreyWork::Cpu || !frame)
		return textures;
	const uint32_t w = gs_texture_get_width(frame);
	const uint32_t h = gs_texture_get_height(frame);

	// Each copy replaces its target's pixels whatever blending the host left on.
	gs_blend_state_push();
	gs_enable_blending(false);
	{
		profile_start(kProfileDrawLuma);
		auto luma = [&](GreySize size) {
			return [&helper, frame, size](gs_texrender_t *target) {
				helper.ConvertToLuma(frame, target, size.width, size.height);
			};
		};
		if (detect.Usable())
			textures.detect = DrawTarget(DetectTarget, uint32_t(detect.width), uint32_t(detect.height), luma(detect));
		// At equal sizes the track texture stays null on purpose, as the detection copy stands for
		// both.
		if (track.Usable() && !(track == detect))
			textures.track = DrawTarget(TrackTarget, uint32_t(track.width), uint32_t(track.height), luma(track));
		profile_end(kProfileDrawLuma);
	}
	if (work == GreyWork::Gpu) {
		profile_start(kProfileDrawIntensity);
		textures.intensity = DrawTarget(IntensityTarget, w, h, [&](gs_texrender_t *target) {
			helper.ConvertToIntensity(frame, target);
		});
		profile_end(kProfileDrawIntensity);
	}
	gs_blend_state_pop();

	// An unusable size asks for no copy, so it counts as done; an equal tracking size is covered
	// by the detection test.
	const bool lumaDrawn = (!detect.Usable() || textures.detect) &&
			       (!track.Usable() || track == detect || textures.track);
	// With GpuLuma the intensity is null here, so the colour frame always stays.
	if (textures.intensity && lumaDrawn)
		textures.colour = nullptr;
	return textures;
}

} // namespace Plugin
