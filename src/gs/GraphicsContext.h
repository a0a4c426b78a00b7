#pragma once

#include <obs.h>

namespace GS {

// Holds the host's graphics context for a scope. The host lets a thread that already holds
// it enter again, so this nests; the context is left on every path out, exceptions included.
class GraphicsContext {
public:
	GraphicsContext() { obs_enter_graphics(); }
	~GraphicsContext() { obs_leave_graphics(); }
	GraphicsContext(const GraphicsContext &) = delete;
	GraphicsContext &operator=(const GraphicsContext &) = delete;
};

} // namespace GS
