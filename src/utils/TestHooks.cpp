/*
 * Holds the process's one hook set, built on first use.
 */
#include "utils/TestHooks.h"

namespace Utils {

TestHooks &TestHooks::Instance()
{
	static TestHooks hooks;
	return hooks;
}

} // namespace Utils
