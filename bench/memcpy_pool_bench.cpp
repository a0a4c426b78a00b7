/*
 * Times the same buffer copy at 1 MiB and 8 MiB, by memcpy and through a pool, and reports both as
 * bytes per second.
 */
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "face/MemcpyPool.h"

// Plain copy against the pool at the sizes of staged frames (range: bytes; second argument of
// the pool runs: threads, 0 = automatic).

namespace {

void BM_PlainMemcpy(benchmark::State &state)
{
	const size_t size = static_cast<size_t>(state.range(0));
	// Filling both buffers touches their pages here, keeping first-use page faults out of the
	// timed loop.
	std::vector<char> source(size, 1), destination(size, 0);
	for (auto _ : state) {
		std::memcpy(destination.data(), source.data(), size);
		benchmark::DoNotOptimize(destination.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_PoolMemcpy(benchmark::State &state)
{
	const size_t size = static_cast<size_t>(state.range(0));
	MemcpyPool *pool = memcpy_pool_create(static_cast<int32_t>(state.range(1)));
	std::vector<char> source(size, 1), destination(size, 0);
	for (auto _ : state) {
		memcpy_pool_copy(destination.data(), source.data(), size, pool);
		benchmark::DoNotOptimize(destination.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
	// Asked of the pool while it still exists, since an argument of 0 does not tell the count.
	state.counters["threads"] = memcpy_pool_thread_count(pool);
	memcpy_pool_destroy(pool);
}

} // namespace

BENCHMARK(BM_PlainMemcpy)->Arg(1 << 20)->Arg(8 << 20)->UseRealTime();
// Rates use wall time: the default CPU time covers the main thread alone and would miss copying
// done on other threads.
BENCHMARK(BM_PoolMemcpy)
	->Args({1 << 20, 2})
	->Args({1 << 20, 4})
	->Args({1 << 20, 0})
	->Args({8 << 20, 2})
	->Args({8 << 20, 4})
	->Args({8 << 20, 0})
	->UseRealTime();
