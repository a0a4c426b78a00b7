#pragma once

#include <cstdint>

#include "face/DetectionResults.h"

namespace Plugin {

// A tracked face that misses more merges in a row than this is dropped (on its 31st miss).
constexpr int32_t MaxFaceMisses = 30;

// Merges one published result set into the tracked faces, once per tick: each face pairs
// with its nearest unmatched partner by translation (the first of equal distances; a
// distance that is not finite never pairs), the tracked side takes the newer values through
// its smoothing, faces of the set that found no partner are added (up to 16 tracked), and
// while the set holds fewer faces than are tracked the unpaired tracked faces count a miss.
// Only the `matched` flags of `set` are written.
void MergeFaces(DetectionResults &tracked, DetectionResults &set);

} // namespace Plugin
