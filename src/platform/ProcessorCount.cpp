#include "platform/ProcessorCount.h"

#include <thread>

namespace Platform {

uint32_t ProcessorCount()
{
	// hardware_concurrency may report 0 when the count is unknown.
	const unsigned int count = std::thread::hardware_concurrency();
	return count > 0 ? count : 1;
}

} // namespace Platform
