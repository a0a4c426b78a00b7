// Main of every live-host test program: the host starts once, before the first test.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "platform/VirtualDisplay.h"

// A test program that needs other host options defines this function itself.
__attribute__((weak)) TestHost::Host::Options HostTestOptions()
{
	return {};
}

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	std::string error;
	// Run without a desktop (and without xvfb-run), the program has a virtual display of its own.
	Platform::VirtualDisplay display;
	const char *name = std::getenv("DISPLAY");
	if ((!name || !*name) && !display.Start(&error)) {
		std::fprintf(stderr, "no X display, and no virtual one: %s\n", error.c_str());
		return 1;
	}
	if (!TestHost::Host::Start(HostTestOptions(), &error)) {
		std::fprintf(stderr, "cannot start the test host: %s\n", error.c_str());
		return 1;
	}
	int rc = RUN_ALL_TESTS();
	TestHost::Host::Shutdown();
	return rc;
}
