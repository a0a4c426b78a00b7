// A mask change gives the freed memory back to the system, and so does a filter left alone. Freed blocks below a live one stay
// resident unless something returns their pages, so an evening of mask changes would leave the
// host's resident size a little higher after each. The test leaves such blocks in the heap
// itself, where the filter's threads cannot tell them from the ones a released mask leaves.
#include <cstring>
#include <fstream>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "TestHost.h"

namespace {

using namespace PluginTest;
using TestHost::Host;

long ResidentKb()
{
	std::ifstream in("/proc/self/statm");
	long size = 0, resident = 0;
	in >> size >> resident;
	return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool Coloured(Scene &scene, bool green)
{
	const Rgba p = PixelAt(scene.Render(), kFaceX, kFaceY);
	const int mine = green ? p.g : p.r, other = green ? p.r : p.g;
	return mine > 200 && other < 60 && p.b < 60 && p.a > 200;
}

// Pairs of blocks of 64 KiB (under the allocator's threshold for blocks of their own), taken
// one after the other: the first of each pair is freed and the second shrunk to a few bytes
// that stay, so the freed pages sit inside the heap, below a live block, where freeing alone
// never hands them back. (Small blocks of their own would come from the heap's free lists,
// wherever those are, and pin nothing.)
class HeapHoles {
public:
	static constexpr size_t kPairs = 512, kBlockSize = 64 * 1024;

	HeapHoles()
	{
		std::vector<void *> freed;
		for (size_t i = 0; i < kPairs; i++) {
			freed.push_back(std::malloc(kBlockSize));
			m_pins.push_back(std::malloc(kBlockSize));
			std::memset(freed.back(), 1, kBlockSize);
			std::memset(m_pins.back(), 1, kBlockSize);
		}
		for (size_t i = 0; i < kPairs; i++) {
			std::free(freed[i]);
			m_pins[i] = std::realloc(m_pins[i], 16); // shrunk where it is
		}
	}
	~HeapHoles()
	{
		for (void *pin : m_pins)
			std::free(pin);
	}
	HeapHoles(const HeapHoles &) = delete;
	HeapHoles &operator=(const HeapHoles &) = delete;

private:
	std::vector<void *> m_pins;
};

} // namespace

TEST(FilterMemory, AMaskChangeGivesTheFreedMemoryBack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's";
#endif
	Host::Get()->ClearLog();
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask));
	ASSERT_TRUE(WaitUntil([&] { return Coloured(scene, false); }, 20s));

	HeapHoles holes;
	const long before = ResidentKb();
	scene.Update(Settings().Int("Mask", kGreenMask));
	ASSERT_TRUE(WaitUntil([&] { return Coloured(scene, true); }, 20s));
	const long after = ResidentKb();

	// 64 MiB were left free; the filter's own work may take some of it again meanwhile.
	const long holesKb = long(HeapHoles::kPairs * HeapHoles::kBlockSize / 1024);
	EXPECT_LT(after, before - holesKb / 2) << "resident " << before << " kB before the change, " << after
					       << " kB after it";
}

TEST(FilterMemory, AFilterLeftAloneGivesTheFreedMemoryBackWithinSeconds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's";
#endif
	Host::Get()->ClearLog();
	Scene scene("photos/astronaut.png", Settings().Int("Mask", kRedMask));
	ASSERT_TRUE(WaitUntil([&] { return Coloured(scene, false); }, 20s));

	HeapHoles holes;
	const long before = ResidentKb();
	const long holesKb = long(HeapHoles::kPairs * HeapHoles::kBlockSize / 1024);
	EXPECT_TRUE(WaitUntil([&] { return ResidentKb() < before - holesKb / 2; }, 15s))
		<< "resident " << before << " kB with the holes, " << ResidentKb() << " kB 15 s later";
}
