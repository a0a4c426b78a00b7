#pragma once

#include <cstdint>

#include <graphics/matrix4.h>
#include <graphics/vec3.h>

namespace GS {

// The pixel rectangle that a run of draws on this thread can touch: meshes report the box
// their vertices lie in, taken through the host's current matrix and the projection given
// to Begin; a draw that places its vertices some other way (an effect of its own) makes the
// reach unknown. The filter composites its mask target over the frame through this
// rectangle only, instead of a full-frame pass that blends mostly transparent pixels.
//
// Outside a Begin/End pair every report is ignored.
class DrawBounds {
public:
	struct Rect {
		int32_t left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
		bool Empty() const { return right <= left || bottom <= top; }
	};

	// Starts collecting for a target of width x height pixels, drawn with this projection
	// (row vectors: clip = position x matrix x projection). Nested calls are not supported.
	static void Begin(const matrix4 &projection, int32_t width, int32_t height);
	// A draw of geometry inside the box [low, high], in the space of the host's current
	// matrix.
	static void AddBox(const vec3 &low, const vec3 &high);
	// A draw whose reach is not known: the whole target.
	static void AddUnknown();
	// Stops collecting. True with the rectangle (clamped to the target, grown by a pixel for
	// filtering and rounding; empty when nothing was drawn) when every draw's reach was known.
	static bool End(Rect *rect);
	static bool Collecting();

	// The projection gs_perspective (fovy, aspect, znear, zfar) sets in the host.
	static matrix4 Perspective(float fovy, float aspect, float znear, float zfar);
};

} // namespace GS
