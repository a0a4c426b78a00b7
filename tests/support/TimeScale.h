#pragma once

#include <chrono>
#include <cstdlib>

namespace TestHost {

// How much longer than usual the tests' time bounds are: the factor in the environment
// variable MORVANE_TEST_TIME_SCALE (the thread-sanitizer stage sets it, as that build runs
// several times slower), 1 when it is unset or not a number of at least 1.
inline double TimeScale()
{
	static const double scale = [] {
		const char *text = std::getenv("MORVANE_TEST_TIME_SCALE");
		const double value = text ? std::atof(text) : 1.0;
		return value >= 1.0 ? value : 1.0;
	}();
	return scale;
}

// A time bound stretched by TimeScale().
template <class Rep, class Period> std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> bound)
{
	const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(bound);
	return std::chrono::milliseconds(static_cast<long long>(ms.count() * TimeScale()));
}

} // namespace TestHost
