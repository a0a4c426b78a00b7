#pragma once

#include <cstdint>
#include <memory>

#include <obs.h>

#include "plugin/MaskLayer.h"

namespace Plugin {

// The capture target of the filters (the source as it reaches the filter) and the depth
// buffer their masks are drawn with: one of each for all the instances that draw frames of
// one size, since neither holds anything from one of an instance's renders to the next and
// the host renders the instances one after the other. Two full frames of memory per instance
// fewer.
//
// Everything runs inside the graphics context; the last holder's release destroys the pair
// (entering the context itself).
class FrameTargets {
public:
	// The shared pair for frames of this size, made when no instance holds one. When the
	// shared pair is in use (a filtered source drawn inside another filtered source's render)
	// the caller needs a pair of its own: `Private`.
	static std::shared_ptr<FrameTargets> Shared(int32_t width, int32_t height);
	static std::shared_ptr<FrameTargets> Private(int32_t width, int32_t height);

	~FrameTargets();
	FrameTargets(const FrameTargets &) = delete;
	FrameTargets &operator=(const FrameTargets &) = delete;

	gs_texrender_t *Capture() const { return m_capture; }
	// Made at the first call; null when the host cannot make it.
	gs_zstencil_t *Depth();
	// Where the depth buffer was drawn since its last clear (unknown until a clear), kept by
	// the mask layers that draw with it.
	DrawnRegion *DepthDrawn() { return &m_depthDrawn; }
	int32_t Width() const { return m_width; }
	int32_t Height() const { return m_height; }
	bool IsShared() const { return m_shared; }

	// Marks the pair taken for one render; false when it already is.
	bool Take();
	void Give();
	bool Taken() const { return m_taken; }

	// For tests: instances of this size holding the shared pair (0 when there is none).
	static long SharedHolders(int32_t width, int32_t height);

private:
	FrameTargets(int32_t width, int32_t height, bool shared);

	gs_texrender_t *m_capture = nullptr;
	gs_zstencil_t *m_depth = nullptr;
	DrawnRegion m_depthDrawn;
	int32_t m_width;
	int32_t m_height;
	bool m_shared;
	bool m_taken = false;
};

} // namespace Plugin
