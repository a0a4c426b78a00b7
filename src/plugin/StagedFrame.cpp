#include "plugin/StagedFrame.h"

#include <util/profiler.h>

#include "plugin/RenderHelper.h"

namespace Plugin {

bool StagedFrame::Targets::Create()
{
	for (gs_texrender_t *&target : images)
		if (!target)
			target = gs_texrender_create(GS_R8, GS_ZS_NONE);
	return images[0] && images[1] && images[2];
}

void StagedFrame::Targets::Destroy()
{
	for (gs_texrender_t *&target : images) {
		if (target)
			gs_texrender_destroy(target);
		target = nullptr;
	}
}

void StagedFrame::Destroy()
{
	Unmap();
	for (gs_stagesurf_t *&stage : m_stages) {
		if (stage)
			gs_stagesurface_destroy(stage);
		stage = nullptr;
	}
	m_drawnInto = nullptr;
	m_drawn = m_staged = false;
}

bool StagedFrame::DrawImage(int i, RenderHelper &helper, gs_texture_t *source, GreySize size)
{
	m_used[i] = false;
	gs_texrender_t *target = m_drawnInto->images[i];
	if (!target || !size.Usable())
		return false;
	static const char *const kConvert = "convert";
	profile_start(kConvert);
	if (i == CaptureImage)
		helper.ConvertToIntensity(source, target);
	else
		helper.ConvertToLuma(source, target, size.width, size.height);
	profile_end(kConvert);
	gs_texture_t *texture = gs_texrender_get_texture(target);
	m_used[i] = texture && gs_texture_get_width(texture) == static_cast<uint32_t>(size.width) &&
		    gs_texture_get_height(texture) == static_cast<uint32_t>(size.height);
	return m_used[i];
}

bool StagedFrame::StageImage(int i)
{
	gs_texture_t *texture = gs_texrender_get_texture(m_drawnInto->images[i]);
	if (!texture)
		return false;
	const uint32_t w = gs_texture_get_width(texture);
	const uint32_t h = gs_texture_get_height(texture);
	// The host stages nothing into a surface of another size or format (and maps stale
	// pixels), so the surface follows the texture.
	gs_stagesurf_t *&stage = m_stages[i];
	const gs_color_format format = gs_texture_get_color_format(texture);
	if (stage && (gs_stagesurface_get_width(stage) != w || gs_stagesurface_get_height(stage) != h ||
		      gs_stagesurface_get_color_format(stage) != format)) {
		gs_stagesurface_destroy(stage);
		stage = nullptr;
	}
	if (!stage)
		stage = gs_stagesurface_create(w, h, format);
	if (!stage)
		return false;
	static const char *const kStage = "stage";
	profile_start(kStage);
	gs_stage_texture(stage, texture);
	profile_end(kStage);
	return true;
}

bool StagedFrame::Draw(RenderHelper &helper, Targets &targets, gs_texture_t *frame, GreySize detect,
		       GreySize track)
{
	Unmap();
	m_drawn = m_staged = false;
	m_drawnInto = &targets;
	if (!frame)
		return false;
	const GreySize full{static_cast<int32_t>(gs_texture_get_width(frame)),
			    static_cast<int32_t>(gs_texture_get_height(frame))};
	DrawImage(CaptureImage, helper, frame, full);
	DrawImage(DetectImage, helper, frame, detect);
	m_trackIsDetect = track == detect;
	if (m_trackIsDetect)
		m_used[TrackImage] = false;
	else
		DrawImage(TrackImage, helper, frame, track);
	m_drawn = m_used[CaptureImage] || m_used[DetectImage] || m_used[TrackImage];
	return m_drawn;
}

bool StagedFrame::Stage()
{
	if (!m_drawn || !m_drawnInto)
		return false;
	m_drawn = false;
	bool any = false;
	for (int i = 0; i < ImageCount; i++) {
		if (m_used[i])
			m_used[i] = StageImage(i);
		any = any || m_used[i];
	}
	m_staged = any;
	return m_staged;
}

bool StagedFrame::Map()
{
	if (!m_staged || m_mapped)
		return m_mapped;
	static const char *const kMap = "map";
	profile_start(kMap);
	struct End {
		~End() { profile_end(kMap); }
	} end;
	m_mapped = true;
	for (int i = 0; i < ImageCount; i++) {
		if (!m_used[i])
			continue;
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		if (!gs_stagesurface_map(m_stages[i], &data, &linesize)) {
			m_used[i] = false;
			Unmap();
			return false;
		}
		const uint32_t w = gs_stagesurface_get_width(m_stages[i]);
		const uint32_t h = gs_stagesurface_get_height(m_stages[i]);
		const gs_color_format format = gs_stagesurface_get_color_format(m_stages[i]);
		m_images[i] = ImageWrapper(static_cast<int32_t>(w), static_cast<int32_t>(h),
					   StagedRowBytes(w, format, linesize),
					   ImageTypeFromColorFormat(format), data);
	}
	if (m_trackIsDetect)
		m_images[TrackImage] = m_images[DetectImage];
	// Mapped once: the next map needs a new stage.
	m_staged = false;
	return true;
}

void StagedFrame::Unmap()
{
	if (!m_mapped)
		return;
	for (int i = 0; i < ImageCount; i++) {
		if (m_images[i].pixels && !(i == TrackImage && m_trackIsDetect))
			gs_stagesurface_unmap(m_stages[i]);
		m_images[i] = ImageWrapper();
	}
	m_mapped = false;
}

} // namespace Plugin
