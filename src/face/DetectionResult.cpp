/*
 * Keeps one face's box, landmarks and head pose, and merges newer findings into it. Values enter
 * by assignment or from a detector face, which restart the Kalman channels, or through UpdateFrom,
 * which feeds the pose to the running channels and then blends or replaces. On each of these ways
 * a pose behind the camera is turned around before the channels see it. FindClosest pairs a record
 * with one of a set by translation distance, and PoseAhead extrapolates the position from the
 * channels' rates.
 */
#include "face/DetectionResult.h"

#include <cmath>
#include <limits>

#include "face/Config.h"
#include "face/DetectionResults.h"

namespace Plugin {

namespace {

bool SmoothingOn()
{
	return Config::Instance().GetBool("kalmanFilteringEnable");
}

// The cast drops the fraction towards zero: 10 and 13 at weight 0.5 give 11.5, stored as 11.
int32_t Blend(int32_t old, int32_t newer, double weight)
{
	return static_cast<int32_t>((1.0 - weight) * old + weight * newer);
}

} // namespace

DetectionResult &DetectionResult::operator=(const DetectionResult &other)
{
	bounds = other.bounds;
	landmarks = other.landmarks;
	translation = other.translation;
	rotation = other.rotation;
	analysedAt = other.analysedAt;
	// Must come before the restart below, or the channels would start from the pose behind the
	// camera and disagree with the stored one.
	rotation.FixBehindCamera(translation);
	ResetKalmanFilters();
	return *this;
}

void DetectionResult::SetFromFace(const FaceDetector::Face &face)
{
	bounds = face.Bounds();
	landmarks = face.landmarks;

	// The rotation vector's length is the angle in radians and its direction is the axis: (0, 0,
	// 1.5) becomes the axis (0, 0, 1) with angle 1.5.
	const double n = std::sqrt(face.rotationVector.dot(face.rotationVector));
	// A near-zero vector has no usable direction, and dividing by a zero length would give NaN.
	// The default rotation stands in: axis (1, 0, 0), angle 0.
	if (n < 0.001) {
		rotation = AxisAngle{};
	} else {
		rotation.x = face.rotationVector.at<double>(0) / n;
		rotation.y = face.rotationVector.at<double>(1) / n;
		rotation.z = face.rotationVector.at<double>(2) / n;
		rotation.angle = n;
	}
	translation.x = face.translationVector.at<double>(0);
	translation.y = face.translationVector.at<double>(1);
	translation.z = face.translationVector.at<double>(2);

	rotation.FixBehindCamera(translation);
	ResetKalmanFilters();
}

double DetectionResult::DistanceTo(const DetectionResult &other) const
{
	const double dx = translation.x - other.translation.x;
	const double dy = translation.y - other.translation.y;
	const double dz = translation.z - other.translation.z;
	return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The setting is read at each call, so with smoothing off the channels keep whatever state they
// had.
void DetectionResult::ResetKalmanFilters()
{
	if (!SmoothingOn())
		return;
	kalman[Left].Init(bounds.left);
	kalman[Bottom].Init(bounds.bottom);
	kalman[Right].Init(bounds.right);
	kalman[Top].Init(bounds.top);
	kalman[TranslationX].Init(translation.x);
	kalman[TranslationY].Init(translation.y);
	kalman[TranslationZ].Init(translation.z);
	kalman[AxisX].Init(rotation.x);
	kalman[AxisY].Init(rotation.y);
	kalman[AxisZ].Init(rotation.z);
	kalman[Angle].Init(rotation.angle);
}

void DetectionResult::UpdateFrom(const DetectionResult &newer, double weight)
{
	// Works on copies, because `newer` is const and its pose may still need turning around. Doing
	// that before filtering keeps a sign flip in the pose from reaching the channels as a sudden
	// jump.
	Vector3 t = newer.translation;
	AxisAngle r = newer.rotation;
	r.FixBehindCamera(t);
	analysedAt = newer.analysedAt;

	if (SmoothingOn()) {
		t.x = kalman[TranslationX].Filter(t.x);
		t.y = kalman[TranslationY].Filter(t.y);
		t.z = kalman[TranslationZ].Filter(t.z);
		r.x = kalman[AxisX].Filter(r.x);
		r.y = kalman[AxisY].Filter(r.y);
		r.z = kalman[AxisZ].Filter(r.z);
		r.angle = kalman[Angle].Filter(r.angle);
	}

	// A NaN weight fails this test too and takes the replacing branch. With weight 0.25, an old x
	// of 10 and a filtered x of 14 give 0.75 * 10 + 0.25 * 14 = 11.
	if (weight > 0.0) {
		const double u = 1.0 - weight;
		translation.x = u * translation.x + weight * t.x;
		translation.y = u * translation.y + weight * t.y;
		translation.z = u * translation.z + weight * t.z;
		rotation.x = u * rotation.x + weight * r.x;
		rotation.y = u * rotation.y + weight * r.y;
		rotation.z = u * rotation.z + weight * r.z;
		rotation.angle = u * rotation.angle + weight * r.angle;
		// Bounds and landmarks are blended from the raw new values; only the pose went through the
		// channels.
		bounds.left = Blend(bounds.left, newer.bounds.left, weight);
		bounds.top = Blend(bounds.top, newer.bounds.top, weight);
		bounds.right = Blend(bounds.right, newer.bounds.right, weight);
		bounds.bottom = Blend(bounds.bottom, newer.bounds.bottom, weight);
		for (int32_t i = 0; i < LandmarkCount; ++i) {
			landmarks[i].x = Blend(landmarks[i].x, newer.landmarks[i].x, weight);
			landmarks[i].y = Blend(landmarks[i].y, newer.landmarks[i].y, weight);
		}
	} else {
		translation = t;
		rotation = r;
		bounds = newer.bounds;
		landmarks = newer.landmarks;
	}
}

void DetectionResult::PoseAhead(double steps, Vector3 *translationAhead, AxisAngle *rotationAhead) const
{
	*translationAhead = translation;
	*rotationAhead = rotation;
	// Written as a negation so that NaN, like zero or a negative count, returns the pose
	// unchanged. With 2 steps and a rate of 0.5, x moves by 1.
	if (!(steps > 0.0))
		return;
	translationAhead->x += steps * kalman[TranslationX].RateAhead();
	translationAhead->y += steps * kalman[TranslationY].RateAhead();
	translationAhead->z += steps * kalman[TranslationZ].RateAhead();
	// The rotation stays as found. Its axis is ill-defined near a frontal pose, so its
	// channels' rates swing there: carried forward, they kept the mask wobbling for seconds
	// after the head stopped. Where the mask sits is the translation's.
}

int32_t DetectionResult::FindClosest(const DetectionResults &set) const
{
	int32_t best = -1;
	double bestDistance = std::numeric_limits<double>::max();
	// Checks the capacity as well as the count, so a count above 16 cannot index past the array.
	for (int32_t i = 0; i < set.count && i < DetectionResults::Capacity; ++i) {
		if (set.results[i].matched)
			continue;
		const double d = DistanceTo(set.results[i]);
		// The strict comparison keeps the lower index on a tie and never picks a NaN distance. The
		// chosen record is not marked here; a caller pairing several faces must set `matched`
		// itself before the next search.
		if (d < bestDistance) {
			best = i;
			bestDistance = d;
		}
	}
	return best;
}

} // namespace Plugin
