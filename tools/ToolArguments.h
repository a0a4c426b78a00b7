#pragma once

#include <cstdlib>
#include <string>

// A command-line option's number, which must lie in [low, high]; otherwise `fail`, which does
// not return, is given the message that says so.
template <class Fail>
double NumberArgument(const std::string &option, const std::string &text, double low, double high, Fail fail)
{
	char *end = nullptr;
	const double value = std::strtod(text.c_str(), &end);
	if (text.empty() || !end || *end != '\0' || !(value >= low && value <= high))
		fail(option + " wants a number from " + std::to_string(low) + " to " + std::to_string(high) +
		     ", got '" + text + "'");
	return value;
}

// The same of a whole number.
template <class Fail>
long WholeNumberArgument(const std::string &option, const std::string &text, long low, long high, Fail fail)
{
	const double value = NumberArgument(option, text, double(low), double(high), fail);
	if (value != double(long(value)))
		fail(option + " wants a whole number, got '" + text + "'");
	return long(value);
}
