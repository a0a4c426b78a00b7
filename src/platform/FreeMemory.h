#pragma once

#include <cstddef>

namespace Platform {

// The process's resident memory, in bytes (0 when the system does not say).
size_t ResidentBytes();

// Hands the C heap's free pages back to the system, in every allocator arena. Freed memory
// otherwise stays resident wherever a live block sits above it: a mask's textures and meshes,
// freed when another mask replaces it, would leave the process's resident size higher after
// every change. Takes each arena's lock in turn for a moment: call it off the video thread.
void ReturnFreeMemory();

} // namespace Platform
