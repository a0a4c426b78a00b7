/*
 * Per-thread times come from the entries under /proc/self/task, the process total from a clock;
 * the readings are taken at different moments, so they need not agree exactly.
 */
#include "platform/ThreadTimes.h"

#include <dirent.h>
#include <time.h>

#include <cstdlib>
#include <fstream>

namespace Platform {

std::vector<ThreadTime> ThreadTimes()
{
	std::vector<ThreadTime> threads;
	DIR *tasks = opendir("/proc/self/task");
	if (!tasks)
		return threads;
	while (dirent *entry = readdir(tasks)) {
		char *end = nullptr;
		const long long id = std::strtoll(entry->d_name, &end, 10);
		// Skips "." and "..", where strtoll consumes nothing, and names with anything after the
		// digits.
		if (end == entry->d_name || *end != '\0')
			continue;
		const std::string folder = std::string("/proc/self/task/") + entry->d_name;
		ThreadTime thread;
		thread.id = id;
		std::ifstream comm(folder + "/comm");
		std::getline(comm, thread.name);
		// The first figure of schedstat: nanoseconds on a processor.
		std::ifstream schedstat(folder + "/schedstat");
		if (!(schedstat >> thread.cpuNanoseconds))
			continue; // the thread ended meanwhile
		threads.push_back(thread);
	}
	closedir(tasks);
	return threads;
}

uint64_t ProcessCpuNanoseconds()
{
	timespec now{};
	if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
		return 0;
	// Widened before multiplying: 2 s and 5 ns give 2000000005.
	return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

} // namespace Platform
