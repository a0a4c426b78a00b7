/*
 * Builds the process's single hook set on first call, even when threads race.
 */
#include "plugin/TestHooks.h"

namespace Plugin {

TestHooks &TestHooks::Instance()
{
	static TestHooks hooks;
	return hooks;
}

} // namespace Plugin
