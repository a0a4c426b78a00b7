#pragma once

#include <cstdint>
#include <vector>

#include <obs.h>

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
	// Where Grey() puts the luma, a row at a time, top to bottom: row y (width bytes) into
	// Row(y), then Done(y). Row() may hand back the memory of a row already done.
	class LumaRows {
	public:
		virtual uint8_t *Row(int32_t y) = 0;
		virtual void Done(int32_t y) = 0;

	protected:
		~LumaRows() = default;
	};

	// For the YUV layouts, each pixel's intensity ((red + green + blue) / 3, rounded down,
	// width x height bytes into `intensity`) and Rec. 601 luma of the colour Colour() makes
	// (row by row into `luma`): the grey copies the face detector reads, without a colour
	// copy in between. False for the packed layouts and when empty.
	bool Grey(uint8_t *intensity, LumaRows &luma) const;

private:
	// Each pixel's colour to `put`, row by row; `rowDone` after each row.
	template <class Store, class RowDone>
	bool EachColour(Store &&put, RowDone &&rowDone) const;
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
};

} // namespace Plugin
