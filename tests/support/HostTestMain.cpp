// Main of every live-host test program: the host starts once, before the first test.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "platform/VirtualDisplay.h"

// A test program that needs other host options defines this function itself.
__attribute__((weak)) TestHost::Host::Options HostTestOptions()
{
	return {};
}

namespace {

// A temporary folder of the program's own: the tests that count the files the module leaves
// behind see none of the other test programs that run beside them.
class PrivateTempFolder {
public:
	PrivateTempFolder()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "morvane-host-test-XXXXXX").string();
		if (mkdtemp(pattern.data())) {
			path = pattern;
			setenv("TMPDIR", path.c_str(), 1);
		}
	}
	~PrivateTempFolder()
	{
		std::error_code ignored;
		if (!path.empty())
			std::filesystem::remove_all(path, ignored);
	}

private:
	std::string path;
};

} // namespace

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	std::string error;
	PrivateTempFolder temp;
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
