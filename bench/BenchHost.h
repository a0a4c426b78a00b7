#pragma once

#include <cstdio>
#include <string>

#include "TestHost.h"
#include "plugin/ModuleState.h"

namespace Bench {

// The live host every benchmark of this program shares: started on first use, with the module
// pointer set so resources find their built-in files; null (and said once) when it cannot start.
inline TestHost::Host *StartHost()
{
	static TestHost::Host *host = [] {
		std::string error;
		TestHost::Host *started = TestHost::Host::Start(TestHost::Host::Options{}, &error);
		if (!started)
			std::fprintf(stderr, "cannot start the host: %s\n", error.c_str());
		else
			Plugin::Module::SetPointer(started->Module());
		return started;
	}();
	return host;
}

} // namespace Bench
