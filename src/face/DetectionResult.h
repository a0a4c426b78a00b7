#pragma once

#include <array>
#include <cstdint>

#include "face/AxisAngle.h"
#include "face/FaceDetector.h"
#include "face/FaceGeometry.h"
#include "face/KalmanChannel.h"

namespace Plugin {

struct DetectionResults;

// One face as the rest of the system sees it: bounds and landmarks in colour-frame pixels,
// head pose relative to the camera, and the Kalman channels that smooth the pose of a
// tracked face from tick to tick.
class DetectionResult {
public:
	static constexpr int32_t LandmarkCount = 68;
	static constexpr int32_t ChannelCount = 11;
	enum Channel : int32_t {
		Left = 0,
		Bottom = 1,
		Right = 2,
		Top = 3,
		TranslationX = 4,
		TranslationY = 5,
		TranslationZ = 6,
		AxisX = 7,
		AxisY = 8,
		AxisZ = 9,
		Angle = 10,
	};

	DetectionResult() = default;
	// The channels belong to their record: records are never copy-constructed, only
	// assigned, and the assignment restarts the receiver's own channels.
	DetectionResult(const DetectionResult &) = delete;

	// Copies bounds, landmarks, pose (turned around when behind the camera) and the frame
	// they were found in, and restarts
	// the channels at them; `matched`, `missCount` and the channel states stay this record's.
	DetectionResult &operator=(const DetectionResult &other);

	void SetFromFace(const FaceDetector::Face &face);
	double DistanceTo(const DetectionResult &other) const;
	// Takes `newer`'s values, the pose passed through the channels when smoothing is on.
	// A weight in (0, 1] blends old and new; 0 (or NaN) takes the new values.
	void UpdateFrom(const DetectionResult &newer, double weight);
	// Restarts every channel at the record's values (when smoothing is on).
	void ResetKalmanFilters();
	// Index of the unmatched record of `set` nearest to this one by translation; -1 if none.
	int32_t FindClosest(const DetectionResults &set) const;
	// The pose with its position carried `steps` filter steps (ticks) forward at the rates
	// its channels hold above their noise (KalmanChannel::RateAhead): where the face is
	// expected that many frames after its values were found. The rotation as found. The
	// pose as it is when smoothing is off (the channels hold no rate then).
	void PoseAhead(double steps, Vector3 *translationAhead, AxisAngle *rotationAhead) const;

	FaceBounds bounds;
	std::array<Point2i, LandmarkCount> landmarks{};
	Vector3 translation;
	AxisAngle rotation;
	// The host's frame count when the frame these values were found in was captured or
	// handed over.
	uint32_t analysedAt = 0;
	bool matched = false;
	int32_t missCount = 0;
	std::array<KalmanChannel, ChannelCount> kalman;
};

} // namespace Plugin
