#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// One thread of this process: its id, its name and the processor time it has run so far.
struct ThreadTime {
	int64_t id = 0;
	std::string name;
	uint64_t cpuNanoseconds = 0;
};

// Every thread of this process now (empty where the system does not tell).
std::vector<ThreadTime> ThreadTimes();

// The processor time of the whole process so far, its ended threads' included: what the
// threads' own figures should add up to (0 where the system does not tell).
uint64_t ProcessCpuNanoseconds();

} // namespace Platform
