#include "plugin/StagedFrame.h"

#include <util/profiler.h>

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
}

bool StagedFrame::Stage(gs_texture_t *frame, GreySize detect, GreySize track)
{
	Unmap();
	m_staged = false;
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
	const bool mapped = gs_stagesurface_map(m_stage, &data, &linesize);
	if (mapped) {
		const uint32_t w = gs_stagesurface_get_width(m_stage);
		const uint32_t h = gs_stagesurface_get_height(m_stage);
		const gs_color_format format = gs_stagesurface_get_color_format(m_stage);
		m_colour = ImageWrapper(static_cast<int32_t>(w), static_cast<int32_t>(h),
					StagedRowBytes(w, format, linesize), ImageTypeFromColorFormat(format),
					data);
		m_mapped = true;
	}
	profile_end(kProfileMap);
	return m_mapped;
}

void StagedFrame::Unmap()
{
	if (!m_mapped)
		return;
	gs_stagesurface_unmap(m_stage);
	m_colour = ImageWrapper();
	ClearImages();
	m_mapped = false;
}

void StagedFrame::ClearImages()
{
	for (ImageWrapper &image : m_images)
		image = ImageWrapper();
}

bool StagedFrame::MakeGrey()
{
	ClearImages();
	if (!m_mapped || m_colour.Empty())
		return false;
	// Each image into its own buffer, packed rows; the buffers keep their memory when the
	// next frame is no larger.
	const auto make = [&](int i, GreySize size, auto convert) {
		if (!size.Usable())
			return;
		std::vector<uint8_t> &buffer = m_buffers[i];
		buffer.resize(size_t(size.width) * size_t(size.height));
		if (convert(buffer.data()))
			m_images[i] = ImageWrapper(size.width, size.height, size.width, ImageType::Gray,
						   buffer.data());
	};
	make(CaptureImage, GreySize{m_colour.width, m_colour.height},
	     [&](uint8_t *out) { return GreyConversion::Intensity(m_colour, out); });
	make(DetectImage, m_detectSize, [&](uint8_t *out) {
		return m_detectLuma.Luma(m_colour, m_detectSize.width, m_detectSize.height, out);
	});
	if (m_trackSize == m_detectSize)
		m_images[TrackImage] = m_images[DetectImage];
	else
		make(TrackImage, m_trackSize, [&](uint8_t *out) {
			return m_trackLuma.Luma(m_colour, m_trackSize.width, m_trackSize.height, out);
		});
	return !m_images[CaptureImage].Empty() || !m_images[DetectImage].Empty() ||
	       !m_images[TrackImage].Empty();
}

} // namespace Plugin
