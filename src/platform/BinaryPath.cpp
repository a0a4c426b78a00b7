#include "platform/BinaryPath.h"

#include <dlfcn.h>

namespace Platform {

std::string ThisBinaryPath()
{
	Dl_info info{};
	if (!dladdr(reinterpret_cast<void *>(&ThisBinaryPath), &info) || !info.dli_fname)
		return {};
	return info.dli_fname;
}

} // namespace Platform
