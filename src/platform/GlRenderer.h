#pragma once

#include <string>

namespace Platform {

// The renderer string (GL_RENDERER) of the OpenGL context current on the calling thread, as
// the driver names it ("llvmpipe (LLVM 15.0.6, 256 bits)" for Mesa's software rasterizer);
// empty when no OpenGL library is loaded in the process or no context is current. The host's
// own device name says only "OpenGL".
std::string CurrentGlRenderer();

} // namespace Platform
