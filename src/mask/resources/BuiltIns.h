#pragma once

#include <map>
#include <string>

namespace Mask::Resource {

// Reserved resource names and the module data files (relative to the module's data folder)
// that they stand for. A reserved name always gives the built-in resource; a mask's own
// resource of the same name is never read. Names compare as exact bytes.
extern const std::map<std::string, std::string> DefaultImages;
extern const std::map<std::string, std::string> DefaultMeshes;
extern const std::map<std::string, std::string> DefaultEffects;

bool IsReserved(const std::string &name);

// Full path of a module data file. Throws Plugin::file_not_found_error naming the relative
// path when the host cannot find it (no module pointer, or no such file).
std::string FindModuleFile(const std::string &relative);

} // namespace Mask::Resource
