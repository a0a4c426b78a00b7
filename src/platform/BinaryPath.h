#pragma once

#include <string>

namespace Platform {

// Full path of the binary (shared library or program) that holds this code; empty when the
// loader cannot say.
std::string ThisBinaryPath();

} // namespace Platform
