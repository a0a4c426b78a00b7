// The merge of published result sets into the tracked faces, tick by tick.
#include <cmath>
#include <array>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/FaceMerge.h"

namespace {

using Plugin::DetectionResults;
using Plugin::MergeFaces;

// A face at translation (x, y, z); `id` rides in bounds.left, which the merge copies as is,
// so it shows which set record a tracked face took its values from.
void Put(DetectionResults &set, int32_t i, double x, double y, double z, int32_t id)
{
	set[i].translation = {x, y, z};
	set[i].bounds = {id, 0, id + 10, 10};
	set[i].ResetKalmanFilters();
}

// A result set of faces given as {x, y, z, id}.
struct Set : DetectionResults {
	Set(std::initializer_list<std::array<double, 4>> faces)
	{
		for (const auto &f : faces)
			Put(*this, count++, f[0], f[1], f[2], static_cast<int32_t>(f[3]));
	}
};

std::vector<int32_t> Ids(const DetectionResults &tracked)
{
	std::vector<int32_t> ids;
	for (int32_t i = 0; i < tracked.count; ++i)
		ids.push_back(tracked[i].bounds.left);
	return ids;
}

TEST(FaceMergeTest, FirstSetIsAdoptedAndASetMergedAgainChangesNothingButTheSmoothing)
{
	DetectionResults tracked;
	Set set{{0, 0, 50, 1}, {30, 0, 50, 2}};
	MergeFaces(tracked, set);
	EXPECT_EQ(Ids(tracked), (std::vector<int32_t>{1, 2}));
	EXPECT_EQ(tracked[0].missCount, 0);
	EXPECT_TRUE(set[0].matched && set[1].matched);

	for (int tick = 0; tick < 40; ++tick)
		MergeFaces(tracked, set);
	EXPECT_EQ(Ids(tracked), (std::vector<int32_t>{1, 2}));
	EXPECT_NEAR(tracked[1].translation.x, 30.0, 1e-6);
}

TEST(FaceMergeTest, NearestPartnerUpdatesAndTheOtherIsAdded)
{
	DetectionResults tracked;
	Put(tracked, 0, 0, 0, 50, 7);
	tracked.count = 1;
	// The second record is nearer to the tracked face than the first.
	Set set{{40, 0, 50, 1}, {2, 1, 50, 2}};
	MergeFaces(tracked, set);
	EXPECT_EQ(Ids(tracked), (std::vector<int32_t>{2, 1}));
	EXPECT_EQ(tracked[0].missCount, 0);
	EXPECT_EQ(tracked[1].missCount, 0);
}

TEST(FaceMergeTest, FirstOfEqualDistancesWins)
{
	DetectionResults tracked;
	Put(tracked, 0, 0, 0, 50, 7);
	tracked.count = 1;
	Set set{{-5, 0, 50, 1}, {5, 0, 50, 2}};
	MergeFaces(tracked, set);
	EXPECT_EQ(Ids(tracked), (std::vector<int32_t>{1, 2}));
}

TEST(FaceMergeTest, UnmatchedFacesAreDroppedOnTheirThirtyFirstMiss)
{
	DetectionResults tracked;
	Set three{{0, 0, 50, 1}, {100, 0, 50, 2}, {200, 0, 50, 3}};
	MergeFaces(tracked, three);
	ASSERT_EQ(tracked.count, 3);

	// Only the middle face is seen from now on: its neighbours miss on every tick.
	Set one{{101, 0, 50, 20}};
	for (int tick = 1; tick <= Plugin::MaxFaceMisses; ++tick) {
		MergeFaces(tracked, one);
		ASSERT_EQ(tracked.count, 3) << "tick " << tick;
		EXPECT_EQ(tracked[0].missCount, tick);
		EXPECT_EQ(tracked[1].missCount, 0);
		EXPECT_EQ(tracked[1].bounds.left, 20);
	}
	MergeFaces(tracked, one);
	EXPECT_EQ(Ids(tracked), (std::vector<int32_t>{20}));
	EXPECT_EQ(tracked[0].missCount, 0);
}

TEST(FaceMergeTest, AnEmptySetClearsEveryFaceAfterThirtyOneTicks)
{
	DetectionResults tracked;
	Set two{{0, 0, 50, 1}, {100, 0, 50, 2}};
	MergeFaces(tracked, two);
	Set none{};
	for (int tick = 0; tick < Plugin::MaxFaceMisses; ++tick)
		MergeFaces(tracked, none);
	EXPECT_EQ(tracked.count, 2);
	MergeFaces(tracked, none);
	EXPECT_EQ(tracked.count, 0);
}

TEST(FaceMergeTest, AFaceMovedDownKeepsItsOwnMissCount)
{
	DetectionResults tracked;
	Set three{{0, 0, 50, 1}, {100, 0, 50, 2}, {200, 0, 50, 3}};
	MergeFaces(tracked, three);
	// Face 1 misses from the start; face 2 is seen until the last tick before face 1 goes.
	Set secondAndThird{{100, 0, 50, 2}, {200, 0, 50, 3}};
	Set third{{200, 0, 50, 3}};
	for (int tick = 0; tick < Plugin::MaxFaceMisses; ++tick) {
		// Two set records and three tracked faces: the unseen face counts a miss.
		MergeFaces(tracked, secondAndThird);
	}
	ASSERT_EQ(tracked[0].missCount, Plugin::MaxFaceMisses);
	MergeFaces(tracked, third);
	// Face 1 went; face 2, moved down to the front, has missed once only.
	EXPECT_EQ(Ids(tracked), (std::vector<int32_t>{2, 3}));
	EXPECT_EQ(tracked[0].missCount, 1);
	EXPECT_EQ(tracked[1].missCount, 0);
	MergeFaces(tracked, third);
	EXPECT_EQ(Ids(tracked), (std::vector<int32_t>{2, 3}));
	EXPECT_EQ(tracked[0].missCount, 2);
}

TEST(FaceMergeTest, NeighboursReachingTheLimitTogetherGoInOneTick)
{
	DetectionResults tracked;
	Set four{{0, 0, 50, 1}, {100, 0, 50, 2}, {200, 0, 50, 3}, {300, 0, 50, 4}};
	MergeFaces(tracked, four);
	Set last{{300, 0, 50, 4}};
	for (int tick = 0; tick < Plugin::MaxFaceMisses; ++tick)
		MergeFaces(tracked, last);
	ASSERT_EQ(tracked.count, 4);
	MergeFaces(tracked, last);
	EXPECT_EQ(Ids(tracked), (std::vector<int32_t>{4}));
}

TEST(FaceMergeTest, NoMoreThanSixteenFacesAreTracked)
{
	DetectionResults tracked;
	Set many{};
	for (int32_t i = 0; i < DetectionResults::Capacity; ++i)
		Put(many, i, i * 100.0, 0, 50, i);
	many.count = DetectionResults::Capacity;
	MergeFaces(tracked, many);
	EXPECT_EQ(tracked.count, DetectionResults::Capacity);

	// A count beyond the ring's capacity (a corrupt set) is read as 16.
	many.count = 40;
	MergeFaces(tracked, many);
	EXPECT_EQ(tracked.count, DetectionResults::Capacity);

	// Sixteen faces tracked and sixteen new ones far away: each old face takes a new one.
	for (int32_t i = 0; i < DetectionResults::Capacity; ++i)
		Put(many, i, i * 100.0, 5000, 50, 100 + i);
	many.count = DetectionResults::Capacity;
	MergeFaces(tracked, many);
	EXPECT_EQ(tracked.count, DetectionResults::Capacity);
	EXPECT_EQ(tracked[0].bounds.left, 100);
}

TEST(FaceMergeTest, NonFiniteDistancesNeverPair)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();

	// A tracked face whose pose is not a number pairs with nothing; the new face is added.
	DetectionResults tracked;
	Put(tracked, 0, nan, 0, 50, 7);
	tracked.count = 1;
	Set one{{0, 0, 50, 1}};
	MergeFaces(tracked, one);
	EXPECT_EQ(Ids(tracked), (std::vector<int32_t>{7, 1}));

	// A set record at infinity pairs with no tracked face: both tracked faces miss.
	Set odd{{inf, 0, 50, 2}};
	MergeFaces(tracked, odd);
	EXPECT_EQ(Ids(tracked), (std::vector<int32_t>{7, 1}));
	EXPECT_EQ(tracked[0].missCount, 1);
	EXPECT_EQ(tracked[1].missCount, 1);
	for (int tick = 0; tick < Plugin::MaxFaceMisses; ++tick)
		MergeFaces(tracked, odd);
	EXPECT_EQ(tracked.count, 0);
}

} // namespace
