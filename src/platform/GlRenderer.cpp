#include "platform/GlRenderer.h"

#include <dlfcn.h>

namespace Platform {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;
using GetString = const unsigned char *(*)(unsigned);
using GetProcAddress = void *(*)(const char *);

// glGetString from a library the host has already loaded: none is loaded here. EGL hands
// out core functions too (every Mesa EGL does); a GLX host has libGL loaded instead.
GetString FindGetString()
{
	if (void *egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
		auto proc = reinterpret_cast<GetProcAddress>(dlsym(egl, "eglGetProcAddress"));
		void *found = proc ? proc("glGetString") : nullptr;
		dlclose(egl);
		if (found)
			return reinterpret_cast<GetString>(found);
	}
	for (const char *library : {"libOpenGL.so.0", "libGL.so.1"}) {
		if (void *gl = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
			void *found = dlsym(gl, "glGetString");
			dlclose(gl);
			if (found)
				return reinterpret_cast<GetString>(found);
		}
	}
	return nullptr;
}

} // namespace

std::string CurrentGlRenderer()
{
	const GetString getString = FindGetString();
	const unsigned char *name = getString ? getString(kGlRenderer) : nullptr;
	return name ? std::string(reinterpret_cast<const char *>(name)) : std::string();
}

} // namespace Platform
