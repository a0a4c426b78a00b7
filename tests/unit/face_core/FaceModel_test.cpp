/*
 * Checks the fixed table of 3D face landmarks: exact coordinates of chosen points, lookup singly
 * and by list, the limits of the index, and the geometry of the whole face. The geometric checks
 * complement the exact ones, catching a wrong row or sign among points that are not spelled out
 * here. The last test is about the table's first use by many threads and needs a process of its
 * own, because the other tests have used the table by then.
 */
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "face/FaceModel.h"

using Plugin::FaceModel;

namespace {

// The indices run upwards from 0, so in a list fetched with them element i is landmark i; the
// tests below index it that way.
std::vector<int32_t> AllIndices()
{
	std::vector<int32_t> indices;
	for (int32_t i = 0; i < FaceModel::PointCount; ++i)
		indices.push_back(i);
	return indices;
}

// Compares without tolerance: the table's numbers should come back untouched, and equal literals
// give equal doubles.
void ExpectPoint(const cv::Point3d &p, double x, double y, double z, int index)
{
	EXPECT_EQ(p.x, x) << "point " << index;
	EXPECT_EQ(p.y, y) << "point " << index;
	EXPECT_EQ(p.z, z) << "point " << index;
}

} // namespace

TEST(FaceModel, TabledPointsAreExact)
{
	struct Case {
		int32_t index;
		double x, y, z;
	};
	const Case cases[] = {
		{0, -3.406272, -1.874923, 6.205712}, {8, 0, 3.841394, 1.835872},
		{16, 3.483503, -1.875, 6.785234},    {27, 0, -1.830124, 1.254827},
		{30, 0, 0, 0},                       {31, -0.508, 0.479, 1.063},
		{36, -2.378729, -1.8, 2.455895},     {37, -2.055245, -2.1, 2.058117},
		{44, 2.055, -2.1, 1.956067},         {45, 2.379, -1.8, 2.442238},
		{62, 0.019014, 1.830229, 1.150779},  {67, -0.40801, 1.955179, 1.418191},
	};
	for (const Case &c : cases)
		ExpectPoint(FaceModel::GetPoint(c.index), c.x, c.y, c.z, c.index);
}

TEST(FaceModel, GetPointsFollowsTheListOrder)
{
	const std::vector<cv::Point3d> points = FaceModel::GetPoints({30, 27, 39, 42});
	ASSERT_EQ(points.size(), 4u);
	ExpectPoint(points[0], 0, 0, 0, 30);
	ExpectPoint(points[1], 0, -1.830124, 1.254827, 27);
	ExpectPoint(points[2], -0.932, -1.648, 1.959017, 39);
	ExpectPoint(points[3], 0.932132, -1.647759, 1.985483, 42);

	// A repeated index is not merged: two requests give two points.
	const std::vector<cv::Point3d> repeated = FaceModel::GetPoints({8, 8});
	ASSERT_EQ(repeated.size(), 2u);
	EXPECT_EQ(repeated[0], repeated[1]);
	EXPECT_TRUE(FaceModel::GetPoints({}).empty());

	const std::vector<cv::Point3d> all = FaceModel::GetPoints(AllIndices());
	ASSERT_EQ(all.size(), 68u);
	for (int32_t i = 0; i < FaceModel::PointCount; ++i)
		EXPECT_EQ(all[i], FaceModel::GetPoint(i)) << "point " << i;
}

TEST(FaceModel, OnlyTheSixtyEightLandmarksExist)
{
	EXPECT_EQ(FaceModel::PointCount, 68);
	EXPECT_NO_THROW(FaceModel::GetPoint(67));
	EXPECT_THROW(FaceModel::GetPoint(68), std::out_of_range);
	EXPECT_THROW(FaceModel::GetPoint(-1), std::out_of_range);
	// One bad index fails the whole call, even after a good one.
	EXPECT_THROW(FaceModel::GetPoints({30, 68}), std::out_of_range);
}

TEST(FaceModel, ShapeOfTheFace)
{
	const std::vector<cv::Point3d> p = FaceModel::GetPoints(AllIndices());

	// The nose tip is the origin and the point nearest the camera.
	for (int32_t i = 0; i < FaceModel::PointCount; ++i) {
		// The nose tip itself lies at z = 0, so it is left out of the strict comparison.
		if (i != 30) {
			EXPECT_GT(p[i].z, 0.0) << "point " << i;
		}
	}

	for (int32_t i : {8, 27, 28, 29, 30, 33, 51, 57})
		EXPECT_EQ(p[i].x, 0.0) << "midline point " << i;

	// Pairs the table mirrors exactly.
	EXPECT_EQ(p[38].x, -p[43].x);
	EXPECT_EQ(p[38].y, p[43].y);
	EXPECT_EQ(p[40].x, -p[47].x);
	EXPECT_EQ(p[40].y, p[47].y);
	for (auto [left, right] : {std::pair{36, 45}, {37, 44}, {41, 46}, {32, 34}})
		EXPECT_EQ(p[left].y, p[right].y) << left << " and " << right;

	// Every other left/right pair mirrors within a small margin: catches a swapped row or sign.
	const std::pair<int, int> pairs[] = {
		{0, 16},  {1, 15},  {2, 14},  {3, 13},  {4, 12},  {5, 11},  {6, 10},  {7, 9},
		{17, 26}, {18, 25}, {19, 24}, {20, 23}, {21, 22}, {31, 35}, {32, 34}, {36, 45},
		{37, 44}, {38, 43}, {39, 42}, {40, 47}, {41, 46}, {48, 54}, {49, 53}, {50, 52},
		{59, 55}, {58, 56}, {60, 64}, {61, 63}, {67, 65}};
	// The signs are tested apart from the distance, so a pair with its sides exchanged fails even
	// where the sizes match. For 0 and 16 the x values are -3.406272 and 3.483503, about 0.077
	// apart in size and within the 0.15 allowed.
	for (auto [left, right] : pairs) {
		EXPECT_LT(p[left].x, 0.0) << left;
		EXPECT_GT(p[right].x, 0.0) << right;
		EXPECT_NEAR(p[left].x, -p[right].x, 0.15) << left << " and " << right;
	}

	// Between the outer eye corners x differs by 4.757729, y by nothing and z by about 0.014,
	// which makes a distance of about 4.758.
	EXPECT_NEAR(cv::norm(p[45] - p[36]), 4.76, 0.01);
	EXPECT_EQ(p[8].y - p[30].y, 3.841394);
}

// The first use may come from several threads at once. A fresh process is needed for a real
// first use, so this runs as a re-executed child.
TEST(FaceModelDeathTest, FirstUseFromManyThreadsAtOnceSeesOneTable)
{
	// The "fast" style only forks, and the child would inherit a table that earlier tests had
	// already used. "threadsafe" runs the binary anew for this test alone.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The child can report only through its exit status, so all comparisons are folded into one
	// flag: 0 when every thread saw the same correct table, 1 otherwise.
	EXPECT_EXIT(
		{
			constexpr int kThreads = 16;
			std::atomic<int> ready{0};
			std::vector<std::vector<cv::Point3d>> seen(kThreads);
			std::vector<std::thread> threads;
			for (int t = 0; t < kThreads; ++t)
				threads.emplace_back([&, t] {
					// A starting gate: each thread counts itself in and spins until all 16 are
					// there, so that their first calls fall as close together as possible.
					++ready;
					while (ready.load() < kThreads) {
					}
					// Each thread writes its own element of a vector sized beforehand, so no lock
					// is needed, and the joins come before the results are read.
					seen[t] = FaceModel::GetPoints(AllIndices());
				});
			for (std::thread &thread : threads)
				thread.join();
			bool same = true;
			for (const auto &points : seen)
				same = same && points == seen[0] && points.size() == 68 &&
				       points[30] == cv::Point3d(0, 0, 0) && points[16].x == 3.483503;
			std::exit(same ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}
