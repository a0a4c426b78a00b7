#pragma once

#include <cstdint>
#include <vector>

#include <obs.h>

#include "face/DetectorSchedule.h"
#include "face/ImageWrapper.h"

namespace Plugin {

// A copy of one video frame of an asynchronous source as the host hands it to the filter,
// before the host uploads it: the frame's planes and how the host turns them into colour. The
// copy is a memory copy on the video thread (some 30 microseconds at 720p); the detection
// thread later makes the grey images of it, so the video thread neither captures nor stages
// the frame for the face detector (a full-frame draw and a wait for the GPU).
//
// The colour is what the host's format conversion computes: each sample clamped to the
// frame's range, through the frame's colour matrix, chroma sampled bilinearly where the
// host's conversion samples it, rounded to 8 bits. It equals the host's drawing to within a
// level or two (its 8-bit filter rounds differently).
class TappedFrame {
public:
	// The layouts Copy() takes: 8-bit planar 4:2:0 (three planes, or luma and packed
	// chroma), planar 4:4:4, and packed RGBA, BGRA and BGRX.
	static bool Supports(video_format format);

	// Copies the frame's planes (into memory kept from the last copy when it is as large).
	// False, holding nothing, when the layout is not supported or the frame is empty.
	bool Copy(const obs_source_frame &frame);
	void Clear();
	bool Empty() const { return m_width == 0; }
	int32_t Width() const { return m_width; }
	int32_t Height() const { return m_height; }

	// The frame's colour pixels into `scratch` (packed rows, 4 bytes a pixel), wrapped by
	// `colour`: RGBA, or BGRA for the frames that come as BGRA or BGRX. False when empty.
	bool Colour(std::vector<uint8_t> &scratch, ImageWrapper &colour) const;

	// For the packed layouts (RGBA, BGRA, BGRX), the copied pixels themselves; empty for the
	// others.
	ImageWrapper Packed() const;
	// For the YUV layouts, each pixel's intensity ((red + green + blue) / 3 of the colour
	// Colour() makes, rounded down) inside `region` (clipped to the frame), into `intensity`
	// (the whole frame's packed rows, width x height bytes; those outside the region are left
	// as they are). False for the packed layouts and when empty.
	bool Intensity(const CropWindow &region, uint8_t *intensity) const;
	// For the YUV layouts, the luma plane as it came (one byte a pixel); empty for the others.
	ImageWrapper LumaPlane() const;
	// What each luma sample is as the Rec. 601 luma of the colour Colour() makes of it with
	// neutral chroma: the frame's range stretched to full range. A grey copy resampled from
	// the luma plane and put through this table is the copy of the colour frame, for grey
	// pixels; coloured ones differ by the frame's colour matrix's luma weights.
	void LumaLevels(uint8_t levels[256]) const;

private:
	// The shares of each component in each colour channel (see EachColour).
	struct Shares;
	void MakeShares(Shares &shares) const;
	// Each row of `region` (clipped): its luma and each pixel's chroma, to `rowStore`.
	template <class RowStore> bool EachRow(const CropWindow &region, RowStore &&rowStore) const;
	// Each pixel's colour inside `region` (clipped) to `put`, row by row.
	template <class Store> bool EachColour(const CropWindow &region, Store &&put) const;
	bool ColourFromYuv(uint8_t *out) const;

	video_format m_format = VIDEO_FORMAT_NONE;
	int32_t m_width = 0;
	int32_t m_height = 0;
	// Packed copies: a plane's rows follow each other with no padding.
	std::vector<uint8_t> m_planes[3];
	int32_t m_rowBytes[3] = {0, 0, 0};
	float m_matrix[16] = {};
	float m_rangeMin[3] = {0.0f, 0.0f, 0.0f};
	float m_rangeMax[3] = {1.0f, 1.0f, 1.0f};
	// One frame row's chroma, while the colour of a 4:2:0 frame is made (kept to spare an
	// allocation each time).
	mutable std::vector<uint8_t> m_chromaRows;
	mutable std::vector<uint8_t> m_pixelChroma;
	mutable std::vector<int32_t> m_channelSums;
};

} // namespace Plugin
