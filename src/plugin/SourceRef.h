#pragma once

#include <memory>

#include <obs.h>

namespace Plugin {

// A reference to a host source, released when it goes (null when the host gave none).
struct SourceRelease {
	void operator()(obs_source_t *source) const { obs_source_release(source); }
};
using SourceRef = std::unique_ptr<obs_source_t, SourceRelease>;

} // namespace Plugin
