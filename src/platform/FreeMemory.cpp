#include "platform/FreeMemory.h"

#include <cstdio>

#include <malloc.h>
#include <unistd.h>

namespace Platform {

size_t ResidentBytes()
{
	long pages = 0, resident = 0;
	if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
		if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
			resident = 0;
		std::fclose(statm);
	}
	const long pageSize = sysconf(_SC_PAGESIZE);
	return resident > 0 && pageSize > 0 ? size_t(resident) * size_t(pageSize) : 0;
}

void ReturnFreeMemory()
{
	// glibc: 0 keeps no spare at the top of the heap; whole free pages inside each arena are
	// given back as well, not only the top.
	malloc_trim(0);
}

} // namespace Platform
