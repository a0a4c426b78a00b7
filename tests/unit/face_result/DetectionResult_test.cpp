/*
 * Checks how a face record takes on new data, and how a pose behind the camera is turned to the
 * front. Most tests fill one record as the tracked face and another as the newer finding, pass the
 * second to the first by assignment or UpdateFrom, and compare the fields. With smoothing on, an
 * update runs through channels that remember earlier poses, so those tests call ResetKalmanFilters
 * after filling a pose by hand. The last tests call FixBehindCamera directly and compare its
 * result with rotation matrices built by OpenCV.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "face/AxisAngle.h"
#include "face/Config.h"
#include "face/DetectionResult.h"
#include "face/DetectionResults.h"

using Plugin::AxisAngle;
using Plugin::Config;
using Plugin::DetectionResult;
using Plugin::DetectionResults;
using Plugin::FaceDetector;
using Plugin::Vector3;

namespace {

// Switches smoothing for one test and back to the default afterwards.
class Smoothing {
public:
	// The flag lives in the shared Config instance, so the object must be a named local that
	// outlives the updates under test. The destructor writes true whatever the value was before,
	// so two of these should not be nested.
	explicit Smoothing(bool on) { Config::Instance().SetBool("kalmanFilteringEnable", on); }
	~Smoothing() { Config::Instance().SetBool("kalmanFilteringEnable", true); }
};

// Stores the numbers as given: the axis is not normalised and the channels are not told. A test
// that needs the channels to start at this pose must reset them afterwards.
void FillPose(DetectionResult &r, double tx, double ty, double tz, double ax, double ay,
	      double az, double angle)
{
	r.translation = {tx, ty, tz};
	r.rotation.x = ax;
	r.rotation.y = ay;
	r.rotation.z = az;
	r.rotation.angle = angle;
}

// Gives the landmarks distinct points, so a skipped or swapped one shows up in a comparison. With
// base 7 the bounds are 7, 8, 107, 127 and landmark 2 is (9, 11).
void FillShape(DetectionResult &r, int32_t base)
{
	r.bounds = {base, base + 1, base + 100, base + 120};
	for (int32_t i = 0; i < DetectionResult::LandmarkCount; ++i)
		r.landmarks[i] = {base + i, base + 2 * i};
}

// Compares without a tolerance, so it suits only values that were copied or handed back unchanged.
// A NaN in either pose fails, since NaN equals nothing.
void ExpectSamePose(const DetectionResult &a, const DetectionResult &b)
{
	EXPECT_EQ(a.translation.x, b.translation.x);
	EXPECT_EQ(a.translation.y, b.translation.y);
	EXPECT_EQ(a.translation.z, b.translation.z);
	EXPECT_EQ(a.rotation.x, b.rotation.x);
	EXPECT_EQ(a.rotation.y, b.rotation.y);
	EXPECT_EQ(a.rotation.z, b.rotation.z);
	EXPECT_EQ(a.rotation.angle, b.rotation.angle);
}

// Rodrigues reads the angle from the vector's length, so the axis must have length 1 for `angle`
// to be the angle turned. A negative angle flips the vector, which is the same rotation.
cv::Matx33d ToMatrix(double x, double y, double z, double angle)
{
	cv::Matx31d v(x * angle, y * angle, z * angle);
	cv::Matx33d r;
	cv::Rodrigues(v, r);
	return r;
}

} // namespace

TEST(DetectionResult, NewRecordIsEmptyAndUnrotated)
{
	DetectionResult r;
	// Edges are inclusive, so left 0 and right -1 give a width of -1 - 0 + 1 = 0. All zeros would
	// be a rectangle of one pixel.
	EXPECT_EQ(r.bounds, (Plugin::FaceBounds{0, 0, -1, -1}));
	EXPECT_EQ(r.rotation.x, 1.0);
	EXPECT_EQ(r.rotation.y, 0.0);
	EXPECT_EQ(r.rotation.z, 0.0);
	EXPECT_EQ(r.rotation.angle, 0.0);
	EXPECT_EQ(r.translation.z, 0.0);
	EXPECT_FALSE(r.matched);
	EXPECT_EQ(r.missCount, 0);
	static_assert(!std::is_copy_constructible_v<DetectionResult>,
		      "records own their channels and are only assigned");
}

TEST(DetectionResult, SetFromFaceTurnsTheRotationVectorIntoAxisAndAngle)
{
	struct Case {
		double rx, ry, rz;
		double ax, ay, az, angle;
	} cases[] = {
		{0, 0, 0, 1, 0, 0, 0},
		{0, 0.5, 0, 0, 1, 0, 0.5},
		{0.0005, 0, 0, 1, 0, 0, 0}, // below 0.001: no division by a tiny length
		{0, 0, -2.0, 0, 0, -1, 2.0},
		{0.3, 0.4, 0, 0.6, 0.8, 0, 0.5},
	};
	// The angle is the vector's length and the axis is the vector divided by it: (0.3, 0.4, 0) has
	// length 0.5, giving axis (0.6, 0.8, 0). The length is not negative, so the sign of -2.0 ends
	// up in the axis. Below the threshold the axis falls back to x with angle 0.
	for (const Case &c : cases) {
		FaceDetector::Face face;
		face.bounds = dlib::rectangle(10, 20, 110, 140);
		face.landmarks[30] = {55, 66};
		face.rotationVector.at<double>(0) = c.rx;
		face.rotationVector.at<double>(1) = c.ry;
		face.rotationVector.at<double>(2) = c.rz;
		face.translationVector.at<double>(0) = 1.5;
		face.translationVector.at<double>(1) = -2.5;
		face.translationVector.at<double>(2) = 41.0;

		DetectionResult r;
		r.SetFromFace(face);
		EXPECT_EQ(r.bounds, (Plugin::FaceBounds{10, 20, 110, 140}));
		EXPECT_EQ(r.landmarks[30], (Plugin::Point2i{55, 66}));
		EXPECT_NEAR(r.rotation.x, c.ax, 1e-12) << c.rx << "," << c.ry << "," << c.rz;
		EXPECT_NEAR(r.rotation.y, c.ay, 1e-12);
		EXPECT_NEAR(r.rotation.z, c.az, 1e-12);
		EXPECT_NEAR(r.rotation.angle, c.angle, 1e-12);
		EXPECT_EQ(r.translation.x, 1.5);
		EXPECT_EQ(r.translation.y, -2.5);
		EXPECT_EQ(r.translation.z, 41.0);
	}
}

TEST(DetectionResult, AssignmentCopiesTheFaceButNotTheMergeStateAndRestartsChannels)
{
	Smoothing on(true);
	DetectionResult source;
	FillShape(source, 7);
	FillPose(source, 1, 2, 45, 0, 1, 0, 0.3);
	// Both merge fields differ from the destination's, so copying either one by mistake would be
	// noticed.
	source.matched = true;
	source.missCount = 9;

	DetectionResult dest;
	dest.matched = false;
	dest.missCount = 4;
	// Give the destination's channels a history far from the source's pose.
	FillPose(dest, -5, -5, 10, 1, 0, 0, 1.0);
	dest.ResetKalmanFilters();
	DetectionResult far;
	FillPose(far, 20, 20, 90, 0, 0, 1, 2.0);
	// Five updates toward a distant pose leave the channels with a position and a rate that a mere
	// copy of the pose fields would not clear.
	for (int i = 0; i < 5; ++i)
		dest.UpdateFrom(far, 0.0);

	dest = source;
	EXPECT_EQ(dest.bounds, source.bounds);
	EXPECT_EQ(dest.landmarks, source.landmarks);
	ExpectSamePose(dest, source);
	EXPECT_FALSE(dest.matched);
	EXPECT_EQ(dest.missCount, 4);

	// Restarted at the copied pose: fed that same pose, the channels hand it back exactly.
	for (int i = 0; i < 3; ++i) {
		// Channels that still held the old history would return something between the old pose and
		// this one, so exact equality shows that the assignment restarted them.
		dest.UpdateFrom(source, 0.0);
		ExpectSamePose(dest, source);
	}
}

TEST(DetectionResult, AssignmentAndUpdateTurnAPoseBehindTheCameraAround)
{
	// With smoothing off the update gives the turned pose directly, so it can be compared with the
	// assigned one.
	Smoothing off(false);
	DetectionResult behind;
	FillPose(behind, 1, 2, -40, 0, 1, 0, 0.4);

	DetectionResult assigned;
	assigned = behind;
	EXPECT_EQ(assigned.translation.z, 40.0);
	// Turning around negates the whole translation, not just the depth, so x goes from 1 to -1.
	EXPECT_EQ(assigned.translation.x, -1.0);

	DetectionResult updated;
	updated.UpdateFrom(behind, 0.0);
	EXPECT_EQ(updated.translation.z, 40.0);
	EXPECT_EQ(behind.translation.z, -40.0) << "the newer record itself is not changed";
	EXPECT_NEAR(updated.rotation.angle, assigned.rotation.angle, 1e-15);
}

TEST(DetectionResult, UpdateWithoutSmoothingCopiesTheNewerValuesExactly)
{
	Smoothing off(false);
	DetectionResult tracked;
	FillShape(tracked, 3);
	FillPose(tracked, 0, 0, 30, 1, 0, 0, 0.1);
	tracked.matched = true;
	tracked.missCount = 2;
	DetectionResult newer;
	FillShape(newer, 50);
	FillPose(newer, 4, -3, 52.5, 0, 0.6, 0.8, 0.7);

	tracked.UpdateFrom(newer, 0.0);
	EXPECT_EQ(tracked.bounds, newer.bounds);
	EXPECT_EQ(tracked.landmarks, newer.landmarks);
	ExpectSamePose(tracked, newer);
	EXPECT_TRUE(tracked.matched);
	EXPECT_EQ(tracked.missCount, 2);

	// A NaN weight must not enter the blend: it would turn the pose components into NaN, and the
	// exact comparison would fail.
	tracked.UpdateFrom(newer, std::nan(""));
	ExpectSamePose(tracked, newer);
}

TEST(DetectionResult, UpdateWithSmoothingLagsBehindAJump)
{
	Smoothing on(true);
	DetectionResult tracked;
	FillPose(tracked, 0, 0, 40, 1, 0, 0, 0);
	tracked.ResetKalmanFilters();
	DetectionResult newer;
	FillPose(newer, 10, 0, 40, 1, 0, 0, 0);

	tracked.UpdateFrom(newer, 0.0);
	EXPECT_GT(tracked.translation.x, 0.0);
	EXPECT_LT(tracked.translation.x, 10.0);
	// Depth did not change between the two poses, so its channel must return it exactly while x is
	// still catching up.
	EXPECT_EQ(tracked.translation.z, 40.0);
}

// A face moving at a steady pace, one step a tick: once its channels have caught the pace,
// the position carried n ticks ahead is where the face is n ticks later; its rotation stays
// as found. A still face, and one not smoothed, is carried nowhere.
TEST(DetectionResult, PoseAheadCarriesThePositionAtItsRate)
{
	struct Case {
		const char *name;
		bool smoothing;
		double pace; // change of every channel per tick
	};
	const Case cases[] = {{"moving", true, 1.0}, {"still", true, 0.0}, {"unsmoothed", false, 1.0}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Built inside the loop, so each case sets its own flag and the default is back before the
		// next one starts.
		Smoothing smoothing(c.smoothing);
		DetectionResult tracked;
		FillPose(tracked, 0, 0, 400, 0.1, 0.2, 0.9, 0.3);
		tracked.ResetKalmanFilters();
		DetectionResult newer;
		int tick = 0;
		for (; tick < 300; ++tick) {
			const double d = c.pace * tick;
			FillPose(newer, d, -d, 400 + d, 0.1 + 0.001 * d, 0.2 - 0.001 * d, 0.9, 0.3 + 0.001 * d);
			tracked.UpdateFrom(newer, 0.0);
		}
		// The loop leaves tick at 300, but the last pose fed in was that of tick 299. For the
		// moving face two steps ahead, x is expected at 299 + 2 = 301; unsmoothed it stays at 299.
		for (double steps : {0.0, 1.0, 2.0, 3.0}) {
			Vector3 t;
			AxisAngle r;
			tracked.PoseAhead(steps, &t, &r);
			// Carried only when the channels hold a rate: with smoothing on and a moving face.
			const double d = c.smoothing ? c.pace * (tick - 1 + steps) : c.pace * (tick - 1);
			EXPECT_NEAR(t.x, d, 0.05 * c.pace + 1e-9) << steps;
			EXPECT_NEAR(t.y, -d, 0.05 * c.pace + 1e-9) << steps;
			EXPECT_NEAR(t.z, 400 + d, 0.05 * c.pace + 1e-9) << steps;
			// The rotation stays as it was found.
			const double found = c.pace * (tick - 1);
			// The axis and angle were changing too, so a rotation carried ahead by mistake could
			// drift from these values. At tick 299 they are x 0.399, y -0.099 and angle 0.599.
			EXPECT_NEAR(r.x, 0.1 + 0.001 * found, 1e-4) << steps;
			EXPECT_NEAR(r.y, 0.2 - 0.001 * found, 1e-4) << steps;
			EXPECT_NEAR(r.z, 0.9, 1e-9) << steps;
			EXPECT_NEAR(r.angle, 0.3 + 0.001 * found, 1e-4) << steps;
		}
		// The record itself stays where it was found.
		Vector3 t;
		AxisAngle r;
		// Zero steps must give the record's own values to the last bit, hence no tolerance.
		tracked.PoseAhead(0.0, &t, &r);
		EXPECT_EQ(t.x, tracked.translation.x);
		EXPECT_EQ(r.angle, tracked.rotation.angle);
	}
}

// Measured with noise, a still face's channels hold rates that are only the noise's: carried
// at them, the mask would shake more than the pose. A moving face in the same noise is
// carried at nearly its whole pace.
TEST(DetectionResult, PoseAheadCarriesNoiseNowhere)
{
	Smoothing on(true);
	// The fixed seed repeats the same noise on each run. Both paces draw from this one generator,
	// so the second case's noise depends on how many values the first one used.
	std::mt19937 random(7);
	std::normal_distribution<double> noise(0.0, 2.0);
	for (double pace : {0.0, 4.0}) {
		SCOPED_TRACE(pace);
		DetectionResult tracked;
		FillPose(tracked, 0, 0, 400, 0.1, 0.2, 0.9, 0.3);
		tracked.ResetKalmanFilters();
		DetectionResult newer;
		double spreadHeld = 0.0, spreadAhead = 0.0, ahead = 0.0;
		// The first 200 ticks are left out while the channels settle, which leaves 2800 to average
		// over.
		const int ticks = 3000, settled = 200;
		for (int tick = 0; tick < ticks; ++tick) {
			FillPose(newer, pace * tick + noise(random), 0, 400, 0.1, 0.2, 0.9, 0.3);
			tracked.UpdateFrom(newer, 0.0);
			if (tick < settled)
				continue;
			Vector3 t;
			AxisAngle r;
			tracked.PoseAhead(2.0, &t, &r);
			const double held = tracked.translation.x - pace * tick;
			spreadHeld += held * held;
			// Measures the carried position against the face's place at this tick, not two ticks
			// on. The sum is used only for the still face, where the two are the same.
			spreadAhead += (t.x - pace * tick) * (t.x - pace * tick);
			// The lead covers two steps, so half of it is the rate per tick. For pace 4 the
			// average must lie between 3.6 and 4.4.
			ahead += (t.x - tracked.translation.x) / 2.0;
		}
		const double n = ticks - settled;
		if (pace == 0.0)
			EXPECT_LE(std::sqrt(spreadAhead / n), std::sqrt(spreadHeld / n) * 1.001) << "a still face shakes more";
		else
			EXPECT_NEAR(ahead / n, pace, 0.1 * pace) << "the moving face is not carried at its pace";
	}
}

TEST(DetectionResult, TheFrameItWasFoundInComesWithAssignmentAndUpdate)
{
	Smoothing on(true);
	DetectionResult found;
	FillPose(found, 1, 2, 45, 0, 1, 0, 0.3);
	found.analysedAt = 1234;
	DetectionResult assigned;
	assigned = found;
	EXPECT_EQ(assigned.analysedAt, 1234u);
	found.analysedAt = 1240;
	assigned.UpdateFrom(found, 0.0);
	EXPECT_EQ(assigned.analysedAt, 1240u);
	found.analysedAt = 1250;
	// The frame number is taken whole even in a weighted update: blending 1240 and 1250 would give
	// 1245.
	assigned.UpdateFrom(found, 0.5);
	EXPECT_EQ(assigned.analysedAt, 1250u);
}

TEST(DetectionResult, WeightedUpdateBlendsAndTruncatesTowardZero)
{
	Smoothing off(false);
	DetectionResult tracked;
	tracked.bounds = {10, -3, 100, 7};
	tracked.landmarks[0] = {-3, 10};
	FillPose(tracked, 0, 0, 40, 1, 0, 0, 0);
	DetectionResult newer;
	newer.bounds = {13, 0, 101, 8};
	newer.landmarks[0] = {0, 13};
	FillPose(newer, 2, 4, 50, 0, 1, 0, 1.0);

	// At 0.5 both records count equally. Left goes from 10 and 13 to 11.5, stored as 11; top goes
	// from -3 and 0 to -1.5, stored as -1, where rounding down would give -2.
	tracked.UpdateFrom(newer, 0.5);
	EXPECT_EQ(tracked.bounds.left, 11);
	EXPECT_EQ(tracked.bounds.top, -1);
	EXPECT_EQ(tracked.bounds.right, 100);
	EXPECT_EQ(tracked.bounds.bottom, 7);
	EXPECT_EQ(tracked.landmarks[0], (Plugin::Point2i{-1, 11}));
	EXPECT_DOUBLE_EQ(tracked.translation.z, 45.0);
	EXPECT_DOUBLE_EQ(tracked.rotation.x, 0.5); // blended per component, not renormalised
	EXPECT_DOUBLE_EQ(tracked.rotation.y, 0.5);
	EXPECT_DOUBLE_EQ(tracked.rotation.angle, 0.5);
}

TEST(DetectionResult, FindClosestSkipsMatchedRecordsAndNonFiniteDistances)
{
	DetectionResult probe;
	FillPose(probe, 0, 0, 40, 1, 0, 0, 0);
	DetectionResults set;
	set.count = 4;
	FillPose(set[0], 0, 0, 41, 1, 0, 0, 0); // nearest, but matched
	set[0].matched = true;
	FillPose(set[1], std::nan(""), 0, 40, 1, 0, 0, 0);
	FillPose(set[2], 3, 4, 40, 1, 0, 0, 0);
	FillPose(set[3], 0, 5, 40, 1, 0, 0, 0); // same distance as 2: the first wins
	// The differences are 3, 4 and 0, so the distance is the square root of 9 + 16. Rotation plays
	// no part in it.
	EXPECT_DOUBLE_EQ(probe.DistanceTo(set[2]), 5.0);
	EXPECT_EQ(probe.FindClosest(set), 2);

	set[2].matched = true;
	set[3].matched = true;
	// The only unmatched record left has a NaN distance, so there is no candidate. Callers must
	// check for -1 before using the result as an index.
	EXPECT_EQ(probe.FindClosest(set), -1);
	set.count = 0;
	EXPECT_EQ(probe.FindClosest(set), -1);
}

// ---- turning a pose around ----

TEST(AxisAngle, PosesInFrontOfOrOnTheCameraPlaneAreLeftAlone)
{
	// A test for z < 0 is false for -0.0 and for NaN, so neither counts as behind the camera.
	for (double z : {0.0, -0.0, 1e-9, 40.0, std::nan("")}) {
		AxisAngle r;
		r.x = 0;
		r.y = 0.6;
		r.z = 0.8;
		r.angle = 1.2;
		Vector3 t{1, 2, z};
		r.FixBehindCamera(t);
		EXPECT_EQ(r.y, 0.6);
		EXPECT_EQ(r.z, 0.8);
		EXPECT_EQ(r.angle, 1.2);
		EXPECT_EQ(t.x, 1.0);
	}
}

TEST(AxisAngle, TurningAroundGivesTheDepthMirroredRotationAfterAHalfTurn)
{
	// As matrices: mirror in depth, M R M, then a half turn about z (the quarter turn in
	// single precision, as the pose data was made with).
	const cv::Matx33d M(1, 0, 0, 0, 1, 0, 0, 0, -1);
	const double halfTurn = 2.0 * static_cast<double>(static_cast<float>(M_PI / 2.0));
	const cv::Matx33d Rz = ToMatrix(0, 0, 1, halfTurn);

	std::mt19937 rng(7);
	std::uniform_real_distribution<double> unit(-1.0, 1.0);
	std::uniform_real_distribution<double> angles(-3.0, 3.0);
	for (int i = 0; i < 500; ++i) {
		double ax = unit(rng), ay = unit(rng), az = unit(rng);
		const double n = std::sqrt(ax * ax + ay * ay + az * az);
		ax /= n;
		ay /= n;
		az /= n;
		const double angle = angles(rng);

		AxisAngle r;
		r.x = ax;
		r.y = ay;
		r.z = az;
		r.angle = angle;
		// Depth lies between -60 and -10, so every case is behind the camera and gets turned.
		Vector3 t{unit(rng), unit(rng), -10.0 - 50.0 * std::abs(unit(rng))};
		// FixBehindCamera changes the translation in place, so the original is kept for
		// comparison.
		const Vector3 before = t;
		r.FixBehindCamera(t);

		EXPECT_EQ(t.x, -before.x);
		EXPECT_EQ(t.y, -before.y);
		EXPECT_EQ(t.z, -before.z);
		ASSERT_TRUE(std::isfinite(r.angle));
		EXPECT_NEAR(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z), 1.0, 1e-9);

		// Matrices are compared because one rotation has several axis and angle forms, such as
		// both negated. M has determinant -1, but using it twice keeps the product a proper
		// rotation. Rz stands on the right, so it acts on a point first.
		const cv::Matx33d expected = M * ToMatrix(ax, ay, az, angle) * M * Rz;
		const cv::Matx33d got = ToMatrix(r.x, r.y, r.z, r.angle);
		EXPECT_LT(cv::norm(expected - got, cv::NORM_INF), 1e-6) << "case " << i;
	}
}

TEST(AxisAngle, DegenerateRotationsStayFinite)
{
	// Rotations whose composed quaternion has w at ±1 or 0 (acos at its edges), and axes
	// that are not of unit length (a blended or smoothed axis is not renormalised), which
	// put w past ±1.
	const double pi = M_PI;
	// Turns about z simply add up: pi plus the half turn is 2 pi, so w is cos(pi) = -1, while
	// angle 0 leaves only the half turn and w is cos(pi / 2) = 0.
	const double cases[][4] = {
		{0, 0, 1, pi},	   {0, 0, -1, pi},	{0, 0, 1, -pi},	   {1, 0, 0, 0},
		{0, 0, 1, 0},	   {0, 0, 1, 2 * pi},	{0, 0, -1, 3 * pi}, {0, 0, 1, 1e-12},
		{0, 0, -1.5, pi}, {0, 0, 1.2, -pi},	{0.1, 0, -1.01, pi},
	};
	for (const auto &c : cases) {
		AxisAngle r;
		r.x = c[0];
		r.y = c[1];
		r.z = c[2];
		r.angle = c[3];
		Vector3 t{0, 0, -40};
		r.FixBehindCamera(t);
		// The acos of a value past ±1 is NaN, and at w of ±1 the quaternion's axis part has length
		// 0, so dividing by it would not give a finite axis.
		EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) &&
			    std::isfinite(r.angle))
			<< c[0] << " " << c[1] << " " << c[2] << " " << c[3];
		EXPECT_EQ(t.z, 40.0);
	}
}
