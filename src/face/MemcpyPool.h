#pragma once

#include <cstdint>

#include <pthread.h>
#include <util/threading.h>

// A small pool of threads that copies large byte ranges in parallel. One caller at a time per
// pool; copies of up to 128 KiB, and every copy of a one-thread pool, run on the caller.
struct MemcpyPool;

// Platform calls a pool makes that can fail, replaceable so that their failure paths can be
// exercised. A null hook (or null hooks) means the real call.
struct MemcpyPoolHooks {
	// Starts `body(arg)` on a new joinable thread; 0 on success (as pthread_create).
	int (*startThread)(pthread_t *thread, void *(*body)(void *), void *arg) = nullptr;
	// Makes a semaphore with the given count; 0 on success (as os_sem_init).
	int (*initSemaphore)(os_sem_t **semaphore, int value) = nullptr;
	// Waits on a semaphore; 0 on success, else -1 with errno set (as os_sem_wait).
	int (*waitSemaphore)(os_sem_t *semaphore) = nullptr;
};

// Copies at most this many bytes on the caller; larger copies are split.
constexpr uint64_t MemcpyPoolPlainCopyLimit = 131072;
// Smallest chunk a split copy hands to a worker.
constexpr uint64_t MemcpyPoolChunkUnit = 65536;
constexpr int32_t MemcpyPoolMaxThreads = 32;

// `threads`: 0 = automatic (half the processors, 1 to 32), otherwise 1 to 32 (clamped). A pool
// whose workers cannot all be started keeps none and copies on the caller.
MemcpyPool *memcpy_pool_create(int32_t threads);
MemcpyPool *memcpy_pool_create_with_hooks(int32_t threads, const MemcpyPoolHooks *hooks);

// Copies `size` bytes; all are copied on return. The ranges must not overlap.
void memcpy_pool_copy(void *destination, const void *source, uint64_t size, MemcpyPool *pool);

// Stops and joins the workers and frees the pool. No copy may be in progress.
void memcpy_pool_destroy(MemcpyPool *pool);

// Body of each worker thread; `pool` is the MemcpyPool.
void *memcpy_pool_worker(void *pool);

// Threads the pool counts (1 = no workers).
int32_t memcpy_pool_thread_count(const MemcpyPool *pool);

// The automatic thread count for a machine with `processors` logical processors.
int32_t memcpy_pool_default_thread_count(uint32_t processors);
