#pragma once

#include <cstddef>
#include <string>

namespace Platform {

// Creates a new file under a unique name in the user's temporary folder ($TMPDIR, else the
// system's), exclusively and readable by the user alone, writes `size` bytes into it and
// returns its full path. On failure nothing is left behind, the result is empty and `error`
// (when given) says why.
std::string CreateTempFile(const void *data, size_t size, std::string *error);

// Deletes a file; false when it could not be deleted.
bool RemoveFile(const std::string &path);

} // namespace Platform
