#pragma once

#include <exception>

#include "plugin/MorvaneFilterInstance.h"

namespace Plugin {

// Runs one cycle of a thread body; an error is logged (once) and the thread goes on.
template<typename Body> void Guarded(MorvaneFilter::Instance::ErrorOnce &errors, const char *where, Body &&body)
{
	try {
		body();
	} catch (const std::exception &e) {
		errors.Report(where, e.what());
	} catch (...) {
		errors.Report(where, "unknown error");
	}
}

} // namespace Plugin
