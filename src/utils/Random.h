#pragma once

#include <cstdint>

// The one pseudo-random generator of the process. Sprite sequences and particle emitters
// draw from it and emitters reseed it, from any thread: every call is serialised.
namespace Utils::Random {

// Largest value that Next returns.
inline constexpr int Max = 32767;

// The next value, from 0 to Max inclusive.
int Next();

// Restarts the sequence: the same seed gives the same values again.
void Seed(uint32_t seed);

} // namespace Utils::Random
