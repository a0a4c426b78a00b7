#pragma once

#include <array>
#include <cstdint>

#include "face/DetectionResult.h"

namespace Plugin {

// A set of faces: one published result set, or the filter's tracked faces.
struct DetectionResults {
	static constexpr int32_t Capacity = 16;

	std::array<DetectionResult, Capacity> results;
	int32_t count = 0;

	DetectionResult &operator[](int32_t i) { return results[i]; }
	const DetectionResult &operator[](int32_t i) const { return results[i]; }
};

} // namespace Plugin
