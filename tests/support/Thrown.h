#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

namespace TestHost {

// The two faults the mask readers throw: an argument error of their caller
// (std::invalid_argument, an empty name) or a fault of the mask's own text (any other
// std::logic_error).
enum class Thrown { Nothing, Logic, InvalidArgument };

// How a failed expectation names the kind.
inline void PrintTo(Thrown kind, std::ostream *out)
{
	*out << (kind == Thrown::Nothing ? "nothing thrown"
		 : kind == Thrown::Logic ? "std::logic_error"
					 : "std::invalid_argument");
}

struct Caught {
	Thrown kind = Thrown::Nothing;
	std::string what;
};

// Runs `f` and tells which of the two it threw, with its text; anything else passes through.
template <class F> Caught Catch(F &&f)
{
	try {
		f();
	} catch (const std::invalid_argument &e) {
		return {Thrown::InvalidArgument, e.what()};
	} catch (const std::logic_error &e) {
		return {Thrown::Logic, e.what()};
	}
	return {};
}

} // namespace TestHost
