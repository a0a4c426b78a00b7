#include "face/MemcpyPool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include <util/bmem.h>

#include "platform/ProcessorCount.h"

// One pending split copy. It lives on the copying thread's stack: the caller waits until
// every chunk is counted as finished before it returns, so the job outlives every worker's
// use of it.
struct MemcpyJob {
	const uint8_t *source;
	uint8_t *destination;
	uint64_t bytesLeft; // always a whole number of chunks
	os_sem_t *done;     // posted once per chunk copied, for the caller to sleep on
	uint64_t chunkSize;
	MemcpyJob *next;
	MemcpyJob *previous;
	// Chunks copied and posted: a worker's last touch of the job.
	std::atomic<uint64_t> finished;
};

struct MemcpyPool {
	pthread_t threads[MemcpyPoolMaxThreads];
	int32_t threadCount; // 1 = no workers
	MemcpyJob *jobHead;
	MemcpyJob *jobTail;
	pthread_mutex_t mutex; // guards the job list and running
	pthread_cond_t jobReady;
	int32_t running;
	MemcpyPoolHooks hooks;
};

namespace {

int StartPosixThread(pthread_t *thread, void *(*body)(void *), void *arg)
{
	return pthread_create(thread, nullptr, body, arg);
}

// Workers are only ever told to stop and then joined, never cancelled: a cancelled worker can
// end inside pthread_cond_wait holding the mutex, which then deadlocks the pool's teardown.
void StopWorkers(MemcpyPool *pool, int32_t started)
{
	pthread_mutex_lock(&pool->mutex);
	pool->running = 0;
	pthread_cond_broadcast(&pool->jobReady);
	pthread_mutex_unlock(&pool->mutex);
	for (int32_t i = 0; i < started; ++i)
		pthread_join(pool->threads[i], nullptr);
}

// Returns once every chunk of the job is finished. The caller sleeps on the semaphore; the
// count of finished chunks decides. A wait interrupted by a signal is tried again, and one
// that fails otherwise leaves the semaphore for the count alone: returning early would free
// the job under a worker that is still copying.
void WaitForChunks(MemcpyJob &job, uint64_t chunks, int (*wait)(os_sem_t *))
{
	for (uint64_t i = 0; i < chunks; ++i) {
		int result;
		while ((result = wait(job.done)) != 0 && errno == EINTR) {
		}
		if (result != 0)
			break;
	}
	// Normally a few instructions at most: a worker counts its chunk just after posting it.
	while (job.finished.load(std::memory_order_acquire) < chunks)
		std::this_thread::yield();
}

} // namespace

int32_t memcpy_pool_default_thread_count(uint32_t processors)
{
	const uint32_t half = processors / 2;
	if (half == 0)
		return 1;
	return static_cast<int32_t>(std::min<uint32_t>(half, MemcpyPoolMaxThreads));
}

MemcpyPool *memcpy_pool_create(int32_t threads)
{
	return memcpy_pool_create_with_hooks(threads, nullptr);
}

MemcpyPool *memcpy_pool_create_with_hooks(int32_t threads, const MemcpyPoolHooks *hooks)
{
	auto *pool = new (bmalloc(sizeof(MemcpyPool))) MemcpyPool{};
	if (hooks)
		pool->hooks = *hooks;

	const int32_t n = threads == 0
				  ? memcpy_pool_default_thread_count(Platform::ProcessorCount())
				  : std::clamp<int32_t>(threads, 1, MemcpyPoolMaxThreads);
	pool->threadCount = n;
	pool->running = 1;
	pool->jobHead = nullptr;
	pool->jobTail = nullptr;
	pthread_cond_init(&pool->jobReady, nullptr);
	pthread_mutex_init(&pool->mutex, nullptr);

	if (n <= 1)
		return pool;

	auto start = pool->hooks.startThread ? pool->hooks.startThread : StartPosixThread;
	for (int32_t i = 0; i < n; ++i) {
		if (start(&pool->threads[i], memcpy_pool_worker, pool) != 0) {
			// Carry on without workers: every copy becomes a plain one, and destruction
			// has nothing left to join.
			StopWorkers(pool, i);
			pool->running = 1;
			pool->threadCount = 1;
			break;
		}
	}
	return pool;
}

void memcpy_pool_copy(void *destination, const void *source, uint64_t size, MemcpyPool *pool)
{
	if (size == 0)
		return;
	if (!pool || pool->threadCount <= 1 || size <= MemcpyPoolPlainCopyLimit) {
		std::memcpy(destination, source, size);
		return;
	}

	const uint64_t chunks =
		std::min<uint64_t>(size / MemcpyPoolChunkUnit, static_cast<uint64_t>(pool->threadCount));
	const uint64_t chunkSize = size / chunks;
	const uint64_t remainder = size - chunks * chunkSize;

	MemcpyJob job{};
	auto initSemaphore = pool->hooks.initSemaphore ? pool->hooks.initSemaphore : os_sem_init;
	if (initSemaphore(&job.done, 0) != 0) {
		// Without a semaphore there is no way to wait for the workers: copy it all here.
		std::memcpy(destination, source, size);
		return;
	}
	auto *dst = static_cast<uint8_t *>(destination);
	auto *src = static_cast<const uint8_t *>(source);
	job.source = src + remainder;
	job.destination = dst + remainder;
	job.bytesLeft = chunks * chunkSize;
	job.chunkSize = chunkSize;

	pthread_mutex_lock(&pool->mutex);
	job.previous = pool->jobTail;
	job.next = nullptr;
	if (pool->jobTail)
		pool->jobTail->next = &job;
	else
		pool->jobHead = &job;
	pool->jobTail = &job;
	for (uint64_t i = 0; i < chunks; ++i)
		pthread_cond_signal(&pool->jobReady);
	pthread_mutex_unlock(&pool->mutex);

	if (remainder > 0)
		std::memcpy(dst, src, remainder);

	WaitForChunks(job, chunks, pool->hooks.waitSemaphore ? pool->hooks.waitSemaphore : os_sem_wait);
	os_sem_destroy(job.done);
}

void *memcpy_pool_worker(void *arg)
{
	// So that a user who looks at the host's threads (top -H) sees whose they are.
	os_set_thread_name("morvane: copy");
	auto *pool = static_cast<MemcpyPool *>(arg);
	for (;;) {
		pthread_mutex_lock(&pool->mutex);
		while (!pool->jobHead) {
			if (!pool->running) {
				pthread_mutex_unlock(&pool->mutex);
				return nullptr;
			}
			pthread_cond_wait(&pool->jobReady, &pool->mutex);
		}
		if (!pool->running) {
			pthread_mutex_unlock(&pool->mutex);
			return nullptr;
		}

		MemcpyJob *job = pool->jobHead;
		const uint8_t *source = job->source;
		uint8_t *destination = job->destination;
		const uint64_t size = job->chunkSize;
		os_sem_t *done = job->done;
		if (job->bytesLeft > job->chunkSize) {
			job->source += job->chunkSize;
			job->destination += job->chunkSize;
			job->bytesLeft -= job->chunkSize;
		} else {
			pool->jobHead = job->next;
			if (pool->jobHead)
				pool->jobHead->previous = nullptr;
			else
				pool->jobTail = nullptr;
		}
		pthread_mutex_unlock(&pool->mutex);

		std::memcpy(destination, source, size);
		os_sem_post(done);
		job->finished.fetch_add(1, std::memory_order_release);
	}
}

void memcpy_pool_destroy(MemcpyPool *pool)
{
	if (!pool)
		return;
	StopWorkers(pool, pool->threadCount > 1 ? pool->threadCount : 0);
	pthread_cond_destroy(&pool->jobReady);
	pthread_mutex_destroy(&pool->mutex);
	bfree(pool);
}

int32_t memcpy_pool_thread_count(const MemcpyPool *pool)
{
	return pool ? pool->threadCount : 0;
}
