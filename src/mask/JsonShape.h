#pragma once

#include <cstdint>
#include <string_view>

namespace Mask {

// The size of a JSON text as the host's parser and settings object will see it, measured in
// one pass over the text without building anything. Text that is not JSON is measured as far
// as it goes: the host's parser refuses it afterwards.
struct JsonShape {
	// Values of every kind (objects, arrays, strings, numbers, literals).
	uint64_t values = 0;
	// Sum over every object of n(n-1)/2 for its n members.
	uint64_t memberComparisons = 0;

	// Stops early, with what was counted so far, once either count passes its bound.
	static JsonShape Measure(std::string_view text, uint64_t maxValues, uint64_t maxComparisons);
};

} // namespace Mask
