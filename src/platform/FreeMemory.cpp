#include "platform/FreeMemory.h"

#include <malloc.h>

namespace Platform {

void ReturnFreeMemory()
{
	// glibc: 0 keeps no spare at the top of the heap; whole free pages inside each arena are
	// given back as well, not only the top.
	malloc_trim(0);
}

} // namespace Platform
