#pragma once

#include <string>
#include <vector>

namespace Platform {

// Names (without the folder part) of the entries of `folder` that match the shell wildcard
// `pattern` (fnmatch, case-sensitive; "*" matches "." and ".." too), sorted byte-wise. Files
// and folders alike. Empty when the folder cannot be opened or nothing matches.
std::vector<std::string> ListFolder(const std::string &folder, const std::string &pattern);

} // namespace Platform
