#include "plugin/StagedFrame.h"

#include <util/profiler.h>

#include "utils/TestHooks.h"

namespace Plugin {

namespace {

// Scopes of the host's profiler (compared by address: keep them constant).
const char *const kProfileStage = "stage";
const char *const kProfileMap = "map";

} // namespace

void StagedFrame::Destroy()
{
	Unmap();
	if (m_stage)
		gs_stagesurface_destroy(m_stage);
	m_stage = nullptr;
	m_staged = false;
	m_mapFailed = false;
}

bool StagedFrame::Stage(gs_texture_t *frame, GreySize detect, GreySize track)
{
	Unmap();
	m_staged = false;
	m_tapReady = false;
	m_mapFailed = false;
	if (!frame)
		return false;
	const uint32_t w = gs_texture_get_width(frame);
	const uint32_t h = gs_texture_get_height(frame);
	const gs_color_format format = gs_texture_get_color_format(frame);
	const ImageType type = ImageTypeFromColorFormat(format);
	if (w == 0 || h == 0 || (type != ImageType::RGBA && type != ImageType::BGRA))
		return false;
	// The host stages nothing into a surface of another size or format (and maps stale
	// pixels), so the surface follows the texture.
	if (m_stage && (gs_stagesurface_get_width(m_stage) != w || gs_stagesurface_get_height(m_stage) != h ||
			gs_stagesurface_get_color_format(m_stage) != format)) {
		gs_stagesurface_destroy(m_stage);
		m_stage = nullptr;
	}
	if (!m_stage)
		m_stage = gs_stagesurface_create(w, h, format);
	if (!m_stage)
		return false;
	profile_start(kProfileStage);
	gs_stage_texture(m_stage, frame);
	profile_end(kProfileStage);
	m_detectSize = detect;
	m_trackSize = track;
	m_staged = true;
	return true;
}

bool StagedFrame::Map()
{
	if (!m_staged || m_mapped)
		return m_mapped;
	// Mapped once: the next map needs a new stage.
	m_staged = false;
	profile_start(kProfileMap);
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	const bool mapped = !Utils::TestHooks::Instance().failStageMaps.load(std::memory_order_relaxed) &&
			    gs_stagesurface_map(m_stage, &data, &linesize);
	if (mapped) {
		const uint32_t w = gs_stagesurface_get_width(m_stage);
		const uint32_t h = gs_stagesurface_get_height(m_stage);
		const gs_color_format format = gs_stagesurface_get_color_format(m_stage);
		m_colour = ImageWrapper(static_cast<int32_t>(w), static_cast<int32_t>(h),
					StagedRowBytes(w, format, linesize), ImageTypeFromColorFormat(format),
					data);
		m_mapped = true;
	}
	m_mapFailed = !m_mapped;
	profile_end(kProfileMap);
	return m_mapped;
}

void StagedFrame::Unmap()
{
	if (!m_mapped)
		return;
	gs_stagesurface_unmap(m_stage);
	m_colour = ImageWrapper();
	m_mapped = false;
}

bool StagedFrame::Tap(const obs_source_frame &frame, GreySize detect, GreySize track)
{
	if (m_staged || m_mapped)
		return false;
	m_mapFailed = false;
	m_tapReady = m_tapped.Copy(frame);
	m_detectSize = detect;
	m_trackSize = track;
	return m_tapReady;
}

bool StagedFrame::MakeGrey(GreyImages &images) const
{
	if (m_tapReady)
		return images.Make(m_tapped, m_detectSize, m_trackSize);
	if (!m_mapped) {
		images.Clear();
		return false;
	}
	return images.Make(m_colour, m_detectSize, m_trackSize);
}

} // namespace Plugin
