#pragma once

#include <graphics/graphics.h>

namespace GS {

// A textured rectangle drawn from a vertex buffer of its own. The host's sprite calls fill one
// vertex buffer that every sprite of the frame shares; refilling it while a draw queued
// earlier in the frame still reads it makes a software renderer finish all the queued work
// first, and the video thread waits for it. A frame's draw here refills only this buffer,
// which the previous frame's draw left long ago. Draw once per frame (per object).
//
// Made, drawn and destroyed inside the graphics context.
class Sprite {
public:
	Sprite();
	~Sprite();
	Sprite(const Sprite &) = delete;
	Sprite &operator=(const Sprite &) = delete;

	bool Valid() const { return m_buffer != nullptr; }
	// Draws the texels of the rectangle [left, right) x [top, bottom) of a texture of
	// `width` x `height` where they lie in it, with the effect and texture already set up
	// (inside the effect's technique loop).
	void Draw(float left, float top, float right, float bottom, float width, float height);

private:
	gs_vertbuffer_t *m_buffer = nullptr;
};

} // namespace GS
