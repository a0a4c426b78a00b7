/*
 * Asks the driver for its renderer name once and keeps it, with the verdict drawn from it, in a
 * local static that both getters read.
 */
#include "gs/Rasterizer.h"

#include "platform/GlRenderer.h"

namespace GS {

namespace {

struct Renderer {
	std::string name;
	bool software = false;
};

Renderer &Current()
{
	static Renderer renderer = [] {
		Renderer r;
		r.name = Platform::CurrentGlRenderer();
		r.software = IsSoftwareRasterizerName(r.name);
		return r;
	}();
	return renderer;
}

} // namespace

bool IsSoftwareRasterizerName(std::string_view renderer)
{
	// Searches the whole string, since the name may have driver details around it.
	for (std::string_view name : {"llvmpipe", "softpipe"})
		if (renderer.find(name) != std::string_view::npos)
			return true;
	return false;
}

bool SoftwareRasterizer()
{
	return Current().software;
}

const std::string &RendererName()
{
	return Current().name;
}

} // namespace GS
