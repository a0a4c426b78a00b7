#pragma once

#include <cstdint>

namespace Platform {

// Number of logical processors the process may run on; at least 1.
uint32_t ProcessorCount();

} // namespace Platform
