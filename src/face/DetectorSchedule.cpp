/*
 * Decides what the face detector does with each frame, and converts rectangles between
 * colour-frame pixels, grey-copy pixels and crop pixels. Step counts down its timers, drops the
 * faces if a relevant frame size changed, and then either tracks one face, searches, places a
 * fixed square or just refits landmarks, ordering the work through the DetectorStages interface.
 * Its countdowns carry the state from one step to the next, so it must be called once per frame,
 * in order. The geometry helpers are stateless; they widen to 64 bits or double where sums could
 * overflow and convert back with truncation or saturation.
 */
#include "face/DetectorSchedule.h"

#include <algorithm>

#include "face/Config.h"
#include "utils/Truncate.h"

namespace Plugin {

namespace {

// Settings and tracker positions are doubles of any value: a NaN or a value outside the
// 32-bit range converts to 0 instead of being undefined.
constexpr auto Truncate = Utils::TruncateToInt32;

// trunc(n × f) with n widened through single precision, the product in double precision.
int32_t ScaledSize(int32_t n, double fraction)
{
	return Truncate(static_cast<double>(static_cast<float>(n)) * fraction);
}

// A 64-bit value kept in the 32-bit range.
int32_t Saturate(int64_t value)
{
	return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

// With a 640 × 480 image, fractions 0.6 and 0.8 and no offsets, the size is 384 × 384 and the
// corner (320 - 192, 240 - 192) = (128, 48). An x offset of 0.5 adds 160, so the left edge is 288
// and the right edge 672 is cut to 640, leaving a width of 352.
CropWindow ComputeCropWindow(int32_t imageWidth, int32_t imageHeight, double widthFraction,
			     double heightFraction, double offsetX, double offsetY)
{
	// A negative size counts as 0, which also keeps the upper limit of the clamps below from
	// falling under their lower one.
	const int32_t w = std::max(imageWidth, 0);
	const int32_t h = std::max(imageHeight, 0);
	const int32_t cw = ScaledSize(w, widthFraction);
	const int32_t ch = ScaledSize(h, heightFraction);
	// In 64 bits: the sum of a large image's half and an offset leaves the 32-bit range.
	const int64_t cx = int64_t(w / 2) + ScaledSize(w / 2, offsetX) - cw / 2;
	const int64_t cy = int64_t(h / 2) + ScaledSize(h / 2, offsetY) - ch / 2;

	// Clip to the image.
	CropWindow window;
	const int64_t left = std::clamp<int64_t>(cx, 0, w);
	const int64_t top = std::clamp<int64_t>(cy, 0, h);
	// A negative fraction gives a negative size; taken as 0 here, it yields an empty window
	// instead of a reversed one.
	const int64_t right = std::clamp<int64_t>(cx + std::max(cw, 0), 0, w);
	const int64_t bottom = std::clamp<int64_t>(cy + std::max(ch, 0), 0, h);
	window.x = static_cast<int32_t>(left);
	window.y = static_cast<int32_t>(top);
	window.width = static_cast<int32_t>(std::max<int64_t>(right - left, 0));
	window.height = static_cast<int32_t>(std::max<int64_t>(bottom - top, 0));
	return window;
}

CropWindow ClipToImage(const CropWindow &window, int32_t imageWidth, int32_t imageHeight)
{
	// In 64 bits: a window far outside the image must not wrap round into it.
	const int64_t left = std::clamp<int64_t>(window.x, 0, std::max(imageWidth, 0));
	const int64_t top = std::clamp<int64_t>(window.y, 0, std::max(imageHeight, 0));
	const int64_t right =
		std::clamp<int64_t>(int64_t(window.x) + std::max(window.width, 0), 0, std::max(imageWidth, 0));
	const int64_t bottom =
		std::clamp<int64_t>(int64_t(window.y) + std::max(window.height, 0), 0, std::max(imageHeight, 0));
	// An empty result is all zeros, so it carries no leftover corner. A window at x = -10 that is
	// 30 wide keeps x = 0 and width 20.
	if (right <= left || bottom <= top)
		return {};
	return {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

float FrameScale(int32_t captureWidth, int32_t width)
{
	// Avoids dividing by zero; ScaleDetection then maps each edge to 0.
	if (width == 0)
		return 0.0f;
	return static_cast<float>(captureWidth) / static_cast<float>(width);
}

FaceBounds ScaleDetection(const CropWindow &window, int32_t left, int32_t top, int32_t right,
			  int32_t bottom, float scale)
{
	// The window's corner is in the same grey pixels as the hit, so it is added before scaling:
	// corner 128, hit 32 and scale 3 give 480. The sum is made in 64 bits so that it cannot
	// overflow.
	auto scaled = [scale](int64_t v) {
		return Truncate(static_cast<double>(static_cast<float>(v) * scale));
	};
	return {scaled(int64_t(window.x) + left), scaled(int64_t(window.y) + top), scaled(int64_t(window.x) + right),
		scaled(int64_t(window.y) + bottom)};
}

// Scales down to grey pixels first and then subtracts the crop's corner, which is in grey pixels
// too. With a scale of 4, a left edge of 640 and a crop at 128 give 640 * 0.25 - 128 = 32.
TrackRect TrackerStartRect(const FaceBounds &bounds, int32_t cropX, int32_t cropY,
			   double inverseScale)
{
	return {bounds.left * inverseScale - cropX, bounds.top * inverseScale - cropY,
		bounds.right * inverseScale - cropX, bounds.bottom * inverseScale - cropY};
}

// Undoes TrackerStartRect: (128 + 32) * 4 = 640. The crop and scale must be those the tracker was
// started with, or the face would shift by the difference.
FaceBounds TrackerBounds(const TrackRect &p, int32_t cropX, int32_t cropY, double scale)
{
	return {Truncate((cropX + p.left) * scale), Truncate((cropY + p.top) * scale),
		Truncate((cropX + p.right) * scale), Truncate((cropY + p.bottom) * scale)};
}

// Half the side comes from the width alone, so the box stays square at any aspect ratio. For 1920
// × 1080, a fraction of 0.2 and no offsets, half is 192 and the box runs from (768, 348) to (1152,
// 732). It is not clipped to the frame.
FaceBounds FixedSquare(int32_t frameWidth, int32_t frameHeight, double widthFraction,
		       double centreX, double centreY)
{
	const int64_t half = ScaledSize(frameWidth, widthFraction) / 2;
	const int64_t cx = int64_t(frameWidth / 2) + ScaledSize(frameWidth / 2, centreX);
	const int64_t cy = int64_t(frameHeight / 2) + ScaledSize(frameHeight / 2, centreY);
	return {Saturate(cx - half), Saturate(cy - half), Saturate(cx + half), Saturate(cy + half)};
}

// Read in one go, so that the schedule's choices within a step rest on the same copy even if a
// setting changes meanwhile.
ScheduleSettings ScheduleSettings::FromConfig()
{
	Config &config = Config::Instance();
	ScheduleSettings s;
	s.faceDetectEnable = config.GetBool("faceDetectEnable");
	s.trackingEnable = config.GetBool("trackingEnable");
	s.faceDetectFrequency = config.GetInt("faceDetectFrequency");
	s.faceDetectRecheckFrequency = config.GetInt("faceDetectRecheckFrequency");
	s.trackingFrequency = config.GetInt("trackingFrequency");
	s.fixedRectWidth = config.GetDouble("fixedRectWidth");
	s.fixedRectX = config.GetDouble("fixedRectX");
	s.fixedRectY = config.GetDouble("fixedRectY");
	return s;
}

StepKind DetectorSchedule::Step(FrameSize newCapture, FrameSize newDetect, FrameSize newTrack,
				const ScheduleSettings &settings, DetectorStages &stages)
{
	// A skipped frame leaves the other countdowns and the stored sizes alone, so a size change
	// during the skips is noticed on the next step that runs.
	if (skipCount > 0) {
		--skipCount;
		return StepKind::Skipped;
	}
	if (recheckCountdown > 0)
		--recheckCountdown;
	if (trackingCountdown > 0)
		--trackingCountdown;

	// Faces are in colour and tracking pixels; the detection size alone does not move them.
	if (newCapture != capture || newTrack != track)
		stages.ClearFaces();
	// Stored only after the comparison above, and before the fixed square below, which is placed
	// by the new capture size.
	capture = newCapture;
	detect = newDetect;
	track = newTrack;
	stages.AcceptFrame();

	// Counted after the possible clearing above, so faces from an old frame size are not tracked.
	const bool trackNow =
		stages.FaceCount() > 0 && settings.trackingEnable && trackingCountdown == 0;
	const bool searchNow = settings.faceDetectEnable && recheckCountdown == 0;

	// Tracking goes ahead of a search that is due on the same step; the recheck countdown stays at
	// 0, so the search runs on the next step without tracking.
	if (trackNow) {
		// Losing the track drops the faces and brings the count to 0, so the number of poses to
		// restart has to be taken beforehand.
		const int32_t before = stages.FaceCount();
		stages.UpdateTracking(trackIndex);
		stages.DetectLandmarks();
		const int32_t after = stages.FaceCount();
		if (after > 0) {
			// One face is tracked per turn, round robin. The modulo also brings back an index left
			// too high when a search found fewer faces: index 2 with 2 faces becomes 1.
			trackIndex = (trackIndex + 1) % after;
			// With 3, the next two steps only refit or search and the third tracks again; 0 and 1
			// both track on each step.
			trackingCountdown = settings.trackingFrequency;
			return StepKind::Tracked;
		}
		// Lost: search again on the very next step.
		stages.ResetPoses(before);
		// With the search disabled, the next step places the fixed square instead, as no face is
		// left.
		skipCount = 0;
		recheckCountdown = 0;
		trackIndex = 0;
		return StepKind::TrackLost;
	}

	StepKind kind = StepKind::Refit;
	if (searchNow) {
		stages.RunFaceDetection();
		// Set after the search returns: if the search throws, the countdown is still 0 and the
		// next step tries again.
		recheckCountdown = settings.faceDetectRecheckFrequency;
		// Trackers start from the boxes just found, in the same frame, so this has to follow the
		// search.
		if (settings.trackingEnable)
			stages.StartTracking();
		kind = StepKind::Searched;
	} else if (stages.FaceCount() == 0 && !settings.faceDetectEnable) {
		// Placed only while there is no face; after that the box is kept or tracked until the
		// faces are dropped.
		stages.PlaceFixedSquare(FixedSquare(capture.width, capture.height,
						    settings.fixedRectWidth, settings.fixedRectX,
						    settings.fixedRectY));
		if (settings.trackingEnable)
			stages.StartTracking();
		kind = StepKind::FixedSquare;
	}

	stages.DetectLandmarks();

	// Overrides the recheck countdown set by a search that found nothing. With a frequency of 5,
	// five frames are skipped and the sixth searches; with 0, the next frame does.
	if (stages.FaceCount() == 0) {
		skipCount = settings.faceDetectFrequency;
		recheckCountdown = 0;
	}
	return kind;
}

} // namespace Plugin
