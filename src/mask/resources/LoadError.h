#pragma once

#include <stdexcept>
#include <string>

#include <util/base.h>

namespace Mask::Resource {

// A resource reader's failure: one error line naming the resource (`line` holds one %s for
// the name), then a logic error with the reader's short fixed text.
[[noreturn]] inline void FailLoad(const std::string &name, const char *line, const char *shortText)
{
	blog(LOG_ERROR, line, name.c_str());
	throw std::logic_error(shortText);
}

} // namespace Mask::Resource
