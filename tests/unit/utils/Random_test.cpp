/*
 * Tests the shared random generator through Draw, which collects a run of consecutive Next
 * results. The generator's state is global to the process, so each test calls Seed before drawing
 * and does not depend on what ran earlier. The checks cover range and evenness, repeatability per
 * seed, and drawing from several threads at once.
 */
#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/Random.h"

namespace {
std::vector<int> Draw(size_t count)
{
	std::vector<int> values(count);
	for (int &v : values)
		v = Utils::Random::Next();
	return values;
}
} // namespace

TEST(Random, CoversZeroTo32767)
{
	Utils::Random::Seed(7);
	const std::vector<int> values = Draw(200000);
	const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
	EXPECT_GE(*lo, 0);
	EXPECT_LE(*hi, Utils::Random::Max);
	EXPECT_LT(*lo, 50);
	EXPECT_GT(*hi, Utils::Random::Max - 50);

	// Roughly even over the two halves of the range.
	const auto low = std::count_if(values.begin(), values.end(), [](int v) { return v <= Utils::Random::Max / 2; });
	// With 200000 draws the share's standard deviation is about 0.5 / sqrt(200000) = 0.0011, so a
	// tolerance of 0.01 leaves room for about nine of them.
	EXPECT_NEAR(static_cast<double>(low) / values.size(), 0.5, 0.01);
}

TEST(Random, ReseedingRepeatsTheSequence)
{
	Utils::Random::Seed(1234);
	const std::vector<int> first = Draw(1000);
	Utils::Random::Seed(1234);
	EXPECT_EQ(Draw(1000), first);
	Utils::Random::Seed(1235);
	EXPECT_NE(Draw(1000), first);
}

TEST(Random, ThreadsShareOneSequenceWithoutLosingValues)
{
	constexpr size_t threads = 8;
	constexpr size_t perThread = 20000;
	Utils::Random::Seed(99);
	std::vector<int> expected = Draw(threads * perThread);

	Utils::Random::Seed(99);
	std::vector<std::vector<int>> drawn(threads);
	std::vector<std::thread> workers;
	// Each worker assigns only its own element of the already sized vector, so the test itself
	// needs no lock.
	for (size_t t = 0; t < threads; ++t)
		workers.emplace_back([&drawn, t] { drawn[t] = Draw(perThread); });
	for (auto &w : workers)
		w.join();

	// Interleaved, every thread took values from the one sequence: together they are
	// exactly the values that one thread gets, each once.
	std::vector<int> all;
	for (const auto &part : drawn)
		all.insert(all.end(), part.begin(), part.end());
	std::sort(all.begin(), all.end());
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(all, expected);
}
