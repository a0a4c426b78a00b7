#pragma once
// Replaces the program's global allocation functions with ones that count: include this
// header in exactly one file of a test program. Counting runs while a flag is up, on every
// thread (g_counting) or on the flagging thread alone (t_counting).

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace TestHost {

inline std::atomic<bool> g_counting{false};
inline std::atomic<size_t> g_allocations{0};
inline thread_local bool t_counting = false;
inline thread_local size_t t_allocations = 0;

inline void *CountedAllocate(size_t size, bool nothrow)
{
	if (g_counting.load(std::memory_order_relaxed))
		g_allocations.fetch_add(1, std::memory_order_relaxed);
	if (t_counting)
		++t_allocations;
	if (void *p = std::malloc(size ? size : 1))
		return p;
	if (nothrow)
		return nullptr;
	throw std::bad_alloc();
}

} // namespace TestHost

// Every form is replaced, the non-throwing ones included: the graphics drivers use those,
// and memory must come and go through one heap.
void *operator new(size_t size)
{
	return TestHost::CountedAllocate(size, false);
}
void *operator new[](size_t size)
{
	return TestHost::CountedAllocate(size, false);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
	return TestHost::CountedAllocate(size, true);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
	return TestHost::CountedAllocate(size, true);
}
void operator delete(void *p) noexcept
{
	std::free(p);
}
void operator delete[](void *p) noexcept
{
	std::free(p);
}
void operator delete(void *p, size_t) noexcept
{
	std::free(p);
}
void operator delete[](void *p, size_t) noexcept
{
	std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
	std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
	std::free(p);
}
