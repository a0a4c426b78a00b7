#pragma once

#include <cmath>
#include <cstdint>

namespace Utils {

// Truncates toward zero; values beyond the 32-bit range (or NaN) give 0. A plain conversion
// of such a value is undefined behaviour.
inline int32_t TruncateToInt32(double value)
{
	if (!(std::fabs(value) < 2147483647.0))
		return 0;
	return static_cast<int32_t>(value);
}

} // namespace Utils
