#pragma once

#include <cstdint>

#include "face/FaceGeometry.h"

namespace Plugin {

struct FrameSize {
	int32_t width = 0;
	int32_t height = 0;

	bool operator==(const FrameSize &o) const { return width == o.width && height == o.height; }
	bool operator!=(const FrameSize &o) const { return !(*this == o); }
};

// A sub-rectangle of an image, in that image's pixels.
struct CropWindow {
	int32_t x = 0;
	int32_t y = 0;
	int32_t width = 0;
	int32_t height = 0;

	bool operator==(const CropWindow &o) const
	{
		return x == o.x && y == o.y && width == o.width && height == o.height;
	}
};

// `window` cut to what lies inside a W × H image (an empty window when nothing does).
CropWindow ClipToImage(const CropWindow &window, int32_t imageWidth, int32_t imageHeight);

// A tracker rectangle in crop pixels (dlib's drectangle, kept free of dlib here).
struct TrackRect {
	double left = 0.0;
	double top = 0.0;
	double right = 0.0;
	double bottom = 0.0;
};

// The window of a W × H image that the search or the trackers read: `widthFraction` ×
// `heightFraction` of the image, its centre moved by the offsets times half the image size.
// The window is clipped to the image, so odd offsets can never make it read outside.
CropWindow ComputeCropWindow(int32_t imageWidth, int32_t imageHeight, double widthFraction,
			     double heightFraction, double offsetX, double offsetY);

// Colour-frame pixels per pixel of a grey copy `width` wide (0 when that width is 0).
float FrameScale(int32_t captureWidth, int32_t width);

// A search hit (crop pixels) in colour-frame pixels.
FaceBounds ScaleDetection(const CropWindow &window, int32_t left, int32_t top, int32_t right,
			  int32_t bottom, float scale);

// A face (colour-frame pixels) as a tracker rectangle in the crop at (cropX, cropY).
TrackRect TrackerStartRect(const FaceBounds &bounds, int32_t cropX, int32_t cropY,
			   double inverseScale);

// A tracker position back in colour-frame pixels, with the crop and scale of its start.
FaceBounds TrackerBounds(const TrackRect &position, int32_t cropX, int32_t cropY, double scale);

// The square placed when the search is off: its side follows the frame's width.
FaceBounds FixedSquare(int32_t frameWidth, int32_t frameHeight, double widthFraction,
		       double centreX, double centreY);

// The tuning values one detector step decides by.
struct ScheduleSettings {
	bool faceDetectEnable = true;
	bool trackingEnable = true;
	int32_t faceDetectFrequency = 5;
	int32_t faceDetectRecheckFrequency = 30;
	int32_t trackingFrequency = 3;
	double fixedRectWidth = 0.2;
	double fixedRectX = 0.0;
	double fixedRectY = 0.0;

	// The current values of the tuning registry.
	static ScheduleSettings FromConfig();
};

// The face work that a step orders; the detector does it on staged images.
class DetectorStages {
public:
	virtual ~DetectorStages() = default;
	virtual int32_t FaceCount() const = 0;
	virtual void ClearFaces() = 0;
	// Takes the step's frame as the current one (after the size check, never on a skip).
	virtual void AcceptFrame() = 0;
	virtual void RunFaceDetection() = 0;
	virtual void StartTracking() = 0;
	// Updates the tracker of slot `trackIndex` (none when it is not in use); drops every
	// face when that track is lost.
	virtual void UpdateTracking(int32_t trackIndex) = 0;
	virtual void DetectLandmarks() = 0;
	// Restarts the pose guess of the first `count` slots.
	virtual void ResetPoses(int32_t count) = 0;
	// One face, in slot 0.
	virtual void PlaceFixedSquare(const FaceBounds &bounds) = 0;
};

enum class StepKind : int32_t { Skipped, Tracked, TrackLost, Searched, FixedSquare, Refit };

// The detector step's countdowns: when to skip a frame, track the known faces, search for
// faces or place the fixed square. Landmarks are refitted on every step that is not skipped.
class DetectorSchedule {
public:
	StepKind Step(FrameSize capture, FrameSize detect, FrameSize track,
		      const ScheduleSettings &settings, DetectorStages &stages);
	// True when the next step skips its frame: it reads none of its images.
	bool SkipsNextStep() const { return skipCount > 0; }

	int32_t skipCount = 0;
	int32_t trackingCountdown = 0;
	int32_t recheckCountdown = 0;
	int32_t trackIndex = 0;
	FrameSize capture;
	FrameSize detect;
	FrameSize track;
};

} // namespace Plugin
