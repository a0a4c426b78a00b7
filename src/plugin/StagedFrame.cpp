#include "plugin/StagedFrame.h"

#include <util/profiler.h>

#include "utils/TestHooks.h"

namespace Plugin {

namespace {

// Scopes of the host's profiler (compared by address: keep them constant).
const char *const kProfileStage = "stage";
const char *const kProfileMap = "map";
// Inside kProfileStage, one for each texture staged.
const char *const kProfileStageNames[] = {"stage_colour", "stage_intensity", "stage_luma", "stage_luma"};

bool IsColour(gs_color_format format)
{
	const ImageType type = ImageTypeFromColorFormat(format);
	return type == ImageType::RGBA || type == ImageType::BGRA;
}

bool HasSize(gs_texture_t *texture, uint32_t w, uint32_t h)
{
	return gs_texture_get_width(texture) == w && gs_texture_get_height(texture) == h;
}

} // namespace

void StagedFrame::Destroy()
{
	Unmap();
	for (gs_stagesurf_t *&stage : m_stages) {
		if (stage)
			gs_stagesurface_destroy(stage);
		stage = nullptr;
	}
	for (bool &used : m_used)
		used = false;
	m_staged = false;
	m_mapFailed = false;
}

bool StagedFrame::HasSurface() const
{
	for (gs_stagesurf_t *stage : m_stages)
		if (stage)
			return true;
	return false;
}

bool StagedFrame::Prepare(int i, gs_texture_t *texture)
{
	const uint32_t w = gs_texture_get_width(texture);
	const uint32_t h = gs_texture_get_height(texture);
	const gs_color_format format = gs_texture_get_color_format(texture);
	gs_stagesurf_t *&stage = m_stages[i];
	// The host stages nothing into a surface of another size or format (and maps stale
	// pixels), so the surface follows the texture.
	if (stage && (gs_stagesurface_get_width(stage) != w || gs_stagesurface_get_height(stage) != h ||
		      gs_stagesurface_get_color_format(stage) != format)) {
		gs_stagesurface_destroy(stage);
		stage = nullptr;
	}
	if (!stage)
		stage = gs_stagesurface_create(w, h, format);
	return stage != nullptr;
}

bool StagedFrame::Stage(gs_texture_t *frame, GreySize detect, GreySize track)
{
	FrameTextures textures;
	textures.colour = frame;
	return Stage(textures, detect, track);
}

bool StagedFrame::Stage(const FrameTextures &textures, GreySize detect, GreySize track)
{
	Unmap();
	m_staged = false;
	m_tapReady = false;
	m_mapFailed = false;
	for (bool &used : m_used)
		used = false;

	// The frame's size is the colour frame's, else the intensity copy's.
	gs_texture_t *const sized = textures.colour ? textures.colour : textures.intensity;
	if (!sized)
		return false;
	const uint32_t w = gs_texture_get_width(sized);
	const uint32_t h = gs_texture_get_height(sized);
	if (w == 0 || h == 0)
		return false;
	if (textures.colour && !IsColour(gs_texture_get_color_format(textures.colour)))
		return false;
	// The grey copies are one channel each at their own size: anything else would be staged
	// as bytes the detector misreads.
	auto grey = [](gs_texture_t *texture, uint32_t gw, uint32_t gh) {
		return gs_texture_get_color_format(texture) == GS_R8 && HasSize(texture, gw, gh);
	};
	gs_texture_t *const given[SurfaceCount] = {textures.colour, textures.intensity, textures.detect,
						   track == detect ? nullptr : textures.track};
	const GreySize sizes[SurfaceCount] = {GreySize{int32_t(w), int32_t(h)}, GreySize{int32_t(w), int32_t(h)},
					      detect, track};
	bool needColour = !textures.intensity;
	for (int i = IntensitySurface; i < SurfaceCount; i++) {
		if (given[i]) {
			if (!sizes[i].Usable() || !grey(given[i], uint32_t(sizes[i].width), uint32_t(sizes[i].height)))
				return false;
		} else if (i != TrackSurface || !(track == detect)) {
			needColour = needColour || sizes[i].Usable();
		}
	}
	if (needColour && !textures.colour)
		return false;

	for (int i = 0; i < SurfaceCount; i++) {
		if (!given[i]) {
			// The setting changed: a frame's memory is not kept for a setting that may
			// never come back.
			if (m_stages[i])
				gs_stagesurface_destroy(m_stages[i]);
			m_stages[i] = nullptr;
		} else if (!Prepare(i, given[i])) {
			return false;
		}
	}
	profile_start(kProfileStage);
	for (int i = 0; i < SurfaceCount; i++) {
		if (!given[i])
			continue;
		profile_start(kProfileStageNames[i]);
		gs_stage_texture(m_stages[i], given[i]);
		profile_end(kProfileStageNames[i]);
		m_used[i] = true;
	}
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
	bool mapped = !Utils::TestHooks::Instance().failStageMaps.load(std::memory_order_relaxed);
	bool held[SurfaceCount] = {false, false, false, false};
	for (int i = 0; i < SurfaceCount && mapped; i++) {
		if (!m_used[i])
			continue;
		uint8_t *data = nullptr;
		uint32_t linesize = 0;
		mapped = gs_stagesurface_map(m_stages[i], &data, &linesize);
		if (!mapped)
			break;
		held[i] = true;
		const uint32_t w = gs_stagesurface_get_width(m_stages[i]);
		const uint32_t h = gs_stagesurface_get_height(m_stages[i]);
		const gs_color_format format = gs_stagesurface_get_color_format(m_stages[i]);
		m_views[i] = ImageWrapper(static_cast<int32_t>(w), static_cast<int32_t>(h),
					   StagedRowBytes(w, format, linesize), ImageTypeFromColorFormat(format), data);
	}
	if (!mapped) {
		// The frame is lost whole: none of its images is read without the others.
		for (int i = 0; i < SurfaceCount; i++) {
			if (held[i])
				gs_stagesurface_unmap(m_stages[i]);
			m_views[i] = ImageWrapper();
		}
	}
	m_mapped = mapped;
	m_mapFailed = !mapped;
	profile_end(kProfileMap);
	return m_mapped;
}

void StagedFrame::Unmap()
{
	if (!m_mapped)
		return;
	for (int i = 0; i < SurfaceCount; i++) {
		if (m_used[i])
			gs_stagesurface_unmap(m_stages[i]);
		m_views[i] = ImageWrapper();
	}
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
	GreyImages::Premade premade;
	premade.capture = m_views[IntensitySurface];
	premade.detect = m_views[DetectSurface];
	premade.track = m_views[TrackSurface];
	return images.Make(m_views[ColourSurface], premade, m_detectSize, m_trackSize);
}

} // namespace Plugin
