// Main of every live-host test program: the host starts once, before the first test.
#include <cstdio>

#include <gtest/gtest.h>

#include "TestHost.h"

// A test program that needs other host options defines this function itself.
__attribute__((weak)) TestHost::Host::Options HostTestOptions()
{
	return {};
}

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	std::string error;
	if (!TestHost::Host::Start(HostTestOptions(), &error)) {
		std::fprintf(stderr, "cannot start the test host: %s\n", error.c_str());
		return 1;
	}
	int rc = RUN_ALL_TESTS();
	TestHost::Host::Shutdown();
	return rc;
}
