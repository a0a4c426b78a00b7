#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "face/MemcpyPool.h"
#include "platform/ProcessorCount.h"

namespace {

struct PoolDeleter {
	void operator()(MemcpyPool *pool) const { memcpy_pool_destroy(pool); }
};
using PoolPtr = std::unique_ptr<MemcpyPool, PoolDeleter>;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Copies `size` bytes through the pool between buffers fenced by guard bytes, at the given
// misalignments, and reports the first wrong byte inside or around the destination.
::testing::AssertionResult CopiesExactly(MemcpyPool *pool, uint64_t size, size_t srcOffset = 0,
					 size_t dstOffset = 0)
{
	std::vector<uint8_t> source(size + srcOffset);
	std::mt19937 random(static_cast<uint32_t>(size * 2654435761u + srcOffset));
	for (uint8_t &b : source)
		b = static_cast<uint8_t>(random());
	std::vector<uint8_t> destination(size + dstOffset + 2 * kGuard, kGuardByte);
	uint8_t *target = destination.data() + kGuard + dstOffset;

	memcpy_pool_copy(target, source.data() + srcOffset, size, pool);

	for (size_t i = 0; i < kGuard + dstOffset; ++i)
		if (destination[i] != kGuardByte)
			return ::testing::AssertionFailure() << "size " << size << ": byte " << i
							     << " before the destination written";
	for (uint64_t i = 0; i < size; ++i)
		if (target[i] != source[srcOffset + i])
			return ::testing::AssertionFailure() << "size " << size << ": byte " << i << " wrong";
	for (size_t i = 0; i < kGuard; ++i)
		if (target[size + i] != kGuardByte)
			return ::testing::AssertionFailure() << "size " << size << ": byte " << i
							     << " past the destination written";
	return ::testing::AssertionSuccess();
}

const uint64_t kSizes[] = {
	0,
	1,
	7,
	4096,
	65536,
	131071,
	131072,            // the largest plain copy
	131073,            // two chunks, the caller copies one byte
	196607,            // two chunks with an odd remainder
	196608,            // three chunks exactly
	200000,            // three chunks of 66,666 and a remainder of 2
	1 << 20,           // 1 MiB
	1280 * 720 * 4,    // one colour frame
	(8u << 20) + 13,   // 8 MiB and an odd tail
	65536u * 40 + 31,  // more units than the largest pool has threads
};

class MemcpyPoolSizes : public ::testing::TestWithParam<int32_t> {};

TEST_P(MemcpyPoolSizes, CopiesEveryByteAndNothingElse)
{
	PoolPtr pool(memcpy_pool_create(GetParam()));
	for (uint64_t size : kSizes) {
		EXPECT_TRUE(CopiesExactly(pool.get(), size));
		EXPECT_TRUE(CopiesExactly(pool.get(), size, 1, 3)) << "misaligned";
	}
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, MemcpyPoolSizes, ::testing::Values(1, 2, 3, 8, 32, 0),
			 [](const ::testing::TestParamInfo<int32_t> &info) {
				 return info.param == 0 ? std::string("automatic")
							: std::to_string(info.param) + "threads";
			 });

TEST(MemcpyPool, AutomaticCountIsHalfTheProcessorsFromOneToThirtyTwo)
{
	struct Case {
		uint32_t processors;
		int32_t threads;
	};
	const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2},
			      {8, 4}, {15, 7}, {63, 31}, {64, 32}, {65, 32}, {1024, 32}};
	for (const Case &c : cases)
		EXPECT_EQ(memcpy_pool_default_thread_count(c.processors), c.threads)
			<< c.processors << " processors";

	PoolPtr automatic(memcpy_pool_create(0));
	EXPECT_EQ(memcpy_pool_thread_count(automatic.get()),
		  memcpy_pool_default_thread_count(Platform::ProcessorCount()));
	EXPECT_GE(Platform::ProcessorCount(), 1u);
}

TEST(MemcpyPool, RequestedCountIsClampedToTheThreadTable)
{
	PoolPtr negative(memcpy_pool_create(-4));
	EXPECT_EQ(memcpy_pool_thread_count(negative.get()), 1);
	PoolPtr huge(memcpy_pool_create(1000));
	EXPECT_EQ(memcpy_pool_thread_count(huge.get()), MemcpyPoolMaxThreads);
	EXPECT_TRUE(CopiesExactly(huge.get(), 65536u * 40 + 31));
}

// Semaphores are made only for split copies, so counting them shows where a copy is split; a
// split copy only returns once the workers have posted every chunk.
std::atomic<int> g_semaphoresMade{0};
int CountingSemaphore(os_sem_t **semaphore, int value)
{
	++g_semaphoresMade;
	return os_sem_init(semaphore, value);
}

TEST(MemcpyPool, OnlyCopiesLargerThan128KiBOnAPoolWithWorkersAreSplit)
{
	MemcpyPoolHooks hooks;
	hooks.initSemaphore = CountingSemaphore;
	struct Case {
		int32_t threads;
		uint64_t size;
		bool split;
	};
	const Case cases[] = {{4, 131072, false}, {4, 131073, true}, {2, 131073, true},
			      {4, 1 << 20, true},  {1, 1 << 20, false}, {4, 100, false}};
	for (const Case &c : cases) {
		PoolPtr pool(memcpy_pool_create_with_hooks(c.threads, &hooks));
		g_semaphoresMade = 0;
		EXPECT_TRUE(CopiesExactly(pool.get(), c.size));
		EXPECT_EQ(g_semaphoresMade.load(), c.split ? 1 : 0)
			<< c.threads << " threads, " << c.size << " bytes";
	}
}

int FailingSemaphore(os_sem_t **, int)
{
	++g_semaphoresMade;
	return -1;
}

TEST(MemcpyPool, CopyWithoutASemaphoreIsDoneByTheCaller)
{
	MemcpyPoolHooks hooks;
	hooks.initSemaphore = FailingSemaphore;
	PoolPtr pool(memcpy_pool_create_with_hooks(4, &hooks));
	g_semaphoresMade = 0;
	for (uint64_t size : {uint64_t(131073), uint64_t(1) << 20, uint64_t(3686401)})
		EXPECT_TRUE(CopiesExactly(pool.get(), size));
	EXPECT_EQ(g_semaphoresMade.load(), 3);
}

// A semaphore wait that fails at once (as on a broken semaphore), and one interrupted by a
// signal a few times before it waits.
std::atomic<int> g_waits{0};
int BrokenWait(os_sem_t *)
{
	++g_waits;
	errno = EINVAL;
	return -1;
}
int InterruptedWait(os_sem_t *semaphore)
{
	if (g_waits++ % 3 != 2) {
		errno = EINTR;
		return -1;
	}
	return os_sem_wait(semaphore);
}

// A copy returns only once every chunk is copied, whatever the waits say: returning early
// would free the job under a worker still copying (and leave the copy unfinished).
TEST(MemcpyPool, FailedWaitsNeverEndACopyEarly)
{
	for (auto wait : {BrokenWait, InterruptedWait}) {
		MemcpyPoolHooks hooks;
		hooks.waitSemaphore = wait;
		PoolPtr pool(memcpy_pool_create_with_hooks(8, &hooks));
		ASSERT_EQ(memcpy_pool_thread_count(pool.get()), 8);
		g_waits = 0;
		for (int round = 0; round < 10; ++round)
			ASSERT_TRUE(CopiesExactly(pool.get(), (8u << 20) + 13)) << round;
		EXPECT_GT(g_waits.load(), 0);
	}
}

// Starts real worker threads but refuses the start numbered `failAt`; records how many
// workers ran and how many have ended.
struct StartRecord {
	std::atomic<int> attempts{0};
	std::atomic<int> running{0};
	std::atomic<int> ended{0};
	int failAt = -1;
	std::vector<std::unique_ptr<std::pair<void *(*)(void *), void *>>> bodies;
} g_starts;

void *RecordedWorker(void *arg)
{
	auto *body = static_cast<std::pair<void *(*)(void *), void *> *>(arg);
	++g_starts.running;
	void *result = body->first(body->second);
	++g_starts.ended;
	return result;
}

int FailingStart(pthread_t *thread, void *(*body)(void *), void *arg)
{
	const int attempt = g_starts.attempts++;
	if (attempt == g_starts.failAt)
		return EAGAIN;
	g_starts.bodies.push_back(std::make_unique<std::pair<void *(*)(void *), void *>>(body, arg));
	return pthread_create(thread, nullptr, RecordedWorker, g_starts.bodies.back().get());
}

TEST(MemcpyPool, StartFailureJoinsTheStartedWorkersAndCopiesOnTheCaller)
{
	MemcpyPoolHooks hooks;
	hooks.startThread = FailingStart;
	for (int failAt : {0, 1, 3, 7}) {
		g_starts.attempts = 0;
		g_starts.running = 0;
		g_starts.ended = 0;
		g_starts.failAt = failAt;
		g_starts.bodies.clear();

		PoolPtr pool(memcpy_pool_create_with_hooks(8, &hooks));
		// Joined means ended before create returned: none is left waiting on the pool.
		EXPECT_EQ(g_starts.attempts.load(), failAt + 1);
		EXPECT_EQ(g_starts.ended.load(), failAt) << "fail at start " << failAt;
		EXPECT_EQ(g_starts.running.load(), g_starts.ended.load());
		EXPECT_EQ(memcpy_pool_thread_count(pool.get()), 1);
		for (uint64_t size : {uint64_t(131073), uint64_t(1) << 20, uint64_t(3686400)})
			EXPECT_TRUE(CopiesExactly(pool.get(), size));
		pool.reset(); // joins nothing and must not hang
		EXPECT_EQ(g_starts.attempts.load(), failAt + 1);
	}
	g_starts.bodies.clear();
}

TEST(MemcpyPool, HookStartedWorkersEndOnlyAtDestruction)
{
	MemcpyPoolHooks hooks;
	hooks.startThread = FailingStart;
	g_starts.attempts = 0;
	g_starts.running = 0;
	g_starts.ended = 0;
	g_starts.failAt = -1;
	g_starts.bodies.clear();
	{
		PoolPtr pool(memcpy_pool_create_with_hooks(6, &hooks));
		EXPECT_EQ(memcpy_pool_thread_count(pool.get()), 6);
		EXPECT_TRUE(CopiesExactly(pool.get(), 6u << 20));
		EXPECT_EQ(g_starts.ended.load(), 0);
	}
	EXPECT_EQ(g_starts.ended.load(), 6);
	g_starts.bodies.clear();
}

TEST(MemcpyPool, SeveralThreadsCopyingThroughOnePoolAtOnce)
{
	PoolPtr pool(memcpy_pool_create(4));
	std::atomic<int> failures{0};
	std::vector<std::thread> callers;
	for (int t = 0; t < 6; ++t)
		callers.emplace_back([&, t] {
			for (int i = 0; i < 20; ++i) {
				const uint64_t size = 131073 + uint64_t(t) * 300007 + uint64_t(i) * 65539;
				if (!CopiesExactly(pool.get(), size, size_t(t % 3), size_t(i % 5)))
					++failures;
			}
		});
	for (std::thread &caller : callers)
		caller.join();
	EXPECT_EQ(failures.load(), 0);
}

TEST(MemcpyPool, SeveralPoolsWorkSideBySide)
{
	std::atomic<int> failures{0};
	std::vector<std::thread> owners;
	for (int t = 0; t < 4; ++t)
		owners.emplace_back([&, t] {
			PoolPtr pool(memcpy_pool_create(2 + t));
			for (uint64_t size : kSizes)
				if (!CopiesExactly(pool.get(), size))
					++failures;
		});
	for (std::thread &owner : owners)
		owner.join();
	EXPECT_EQ(failures.load(), 0);
}

TEST(MemcpyPool, CreatedAndDestroyedAtOnceRepeatedly)
{
	// Workers may not have reached their first wait when destruction begins, or may just
	// have posted their last chunk.
	for (int i = 0; i < 200; ++i) {
		const int32_t threads = 1 + i % MemcpyPoolMaxThreads;
		MemcpyPool *pool = memcpy_pool_create(threads);
		EXPECT_EQ(memcpy_pool_thread_count(pool), threads);
		if (i % 2) {
			EXPECT_TRUE(CopiesExactly(pool, 200000));
		}
		memcpy_pool_destroy(pool);
	}
	memcpy_pool_destroy(nullptr);
}

} // namespace
