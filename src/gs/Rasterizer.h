#pragma once

#include <string>
#include <string_view>

namespace GS {

// Whether the host draws with a software rasterizer. Asked of the driver on the first call,
// which must come inside the graphics context; the answer holds for the process.
bool SoftwareRasterizer();

// The renderer's name as the driver gives it, asked as SoftwareRasterizer asks; empty when the
// driver could not be asked.
const std::string &RendererName();

// Whether a driver's renderer string names one of Mesa's software rasterizers.
bool IsSoftwareRasterizerName(std::string_view renderer);

} // namespace GS
