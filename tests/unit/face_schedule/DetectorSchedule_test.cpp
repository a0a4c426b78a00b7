#include <random>
#include <string>
#include <vector>

#include <limits>

#include <gtest/gtest.h>

#include "face/DetectorSchedule.h"

using namespace Plugin;

namespace {

// Stands in for the detector's face work: a search finds what the script says for that
// frame, a tracker loses its face when the script says so, and every call is recorded.
class ScriptedStages : public DetectorStages {
public:
	// Faces a search finds on a frame (frames count from 1); `defaultFound` elsewhere.
	std::vector<int32_t> foundOnFrame;
	int32_t defaultFound = 0;
	// Frames on which a tracking update loses its face.
	std::vector<int> lostOnFrame;
	bool trackingEnable = true; // mirrors the setting: a search that finds nothing keeps faces

	int frame = 0;
	int32_t faces = 0;
	int searches = 0, trackerStarts = 0, landmarkFits = 0, accepted = 0;
	std::vector<int32_t> trackedSlots;
	std::vector<int32_t> poseResets;
	FaceBounds square;

	int32_t FaceCount() const override { return faces; }
	void ClearFaces() override { faces = 0; }
	void AcceptFrame() override { ++accepted; }
	void RunFaceDetection() override
	{
		++searches;
		const int32_t found = frame < int(foundOnFrame.size()) ? foundOnFrame[frame]
								       : defaultFound;
		if (trackingEnable && faces != 0 && found == 0)
			return;
		faces = found;
	}
	void StartTracking() override { ++trackerStarts; }
	void UpdateTracking(int32_t index) override
	{
		trackedSlots.push_back(index);
		for (int f : lostOnFrame)
			if (f == frame && index < faces)
				faces = 0;
	}
	void DetectLandmarks() override { ++landmarkFits; }
	void ResetPoses(int32_t count) override { poseResets.push_back(count); }
	void PlaceFixedSquare(const FaceBounds &bounds) override
	{
		faces = 1;
		square = bounds;
	}
};

char Letter(StepKind kind)
{
	switch (kind) {
	case StepKind::Skipped:
		return '-';
	case StepKind::Tracked:
		return 'T';
	case StepKind::TrackLost:
		return 'L';
	case StepKind::Searched:
		return 'S';
	case StepKind::FixedSquare:
		return 'F';
	case StepKind::Refit:
		return 'r';
	}
	return '?';
}

const FrameSize k720{1280, 720}, kDetect{500, 281}, kTrack{420, 236};

// Runs `frames` steps at 720p and returns one letter per step.
std::string RunSteps(DetectorSchedule &schedule, ScriptedStages &stages, int frames,
		const ScheduleSettings &settings = {}, FrameSize capture = k720)
{
	std::string kinds;
	for (int i = 0; i < frames; ++i) {
		stages.frame = int(stages.frame) + 1;
		kinds += Letter(schedule.Step(capture, kDetect, kTrack, settings, stages));
	}
	return kinds;
}

std::string Repeat(const std::string &s, int n)
{
	std::string out;
	for (int i = 0; i < n; ++i)
		out += s;
	return out;
}

} // namespace

TEST(DetectorSchedule, WithoutFacesEverySixthFrameIsSearched)
{
	DetectorSchedule schedule;
	ScriptedStages stages;
	stages.foundOnFrame.assign(1, 0);
	EXPECT_EQ(RunSteps(schedule, stages, 18), "S-----S-----S-----");
	EXPECT_EQ(stages.searches, 3);
	EXPECT_EQ(stages.landmarkFits, 3) << "a skipped step fits nothing";
	EXPECT_EQ(stages.accepted, 3) << "a skipped step stores no frame";
}

TEST(DetectorSchedule, FoundFacesAreTrackedEveryThirdFrameAndSearchedAgainAtFrame31)
{
	DetectorSchedule schedule;
	ScriptedStages stages;
	stages.defaultFound = 2;
	const std::string kinds = RunSteps(schedule, stages, 35);
	EXPECT_EQ(kinds, "S" + Repeat("Trr", 9) + "T" + "r" + "S" + "Trr" + "T");
	EXPECT_EQ(stages.landmarkFits, 35);
	EXPECT_EQ(stages.trackerStarts, 2) << "each search restarts the trackers";
	// The slots take turns: one tracker per tracking step.
	ASSERT_GE(stages.trackedSlots.size(), 4u);
	EXPECT_EQ(stages.trackedSlots[0], 0);
	EXPECT_EQ(stages.trackedSlots[1], 1);
	EXPECT_EQ(stages.trackedSlots[2], 0);
	EXPECT_EQ(stages.trackedSlots[3], 1);
}

TEST(DetectorSchedule, ALostTrackResetsThePosesAndSearchesOnTheNextFrame)
{
	DetectorSchedule schedule;
	ScriptedStages stages;
	stages.foundOnFrame = {0, 3, 3, 3, 3, 3, 0, 0}; // three faces from frame 1, none on 6
	stages.lostOnFrame = {5};
	const std::string kinds = RunSteps(schedule, stages, 8);
	// Frame 6 finds nothing and, with no faces left, the skip count starts again.
	EXPECT_EQ(kinds, "STrrLS--");
	ASSERT_EQ(stages.poseResets.size(), 1u);
	EXPECT_EQ(stages.poseResets[0], 3) << "every slot that was in use";
	EXPECT_EQ(schedule.trackIndex, 0);
}

TEST(DetectorSchedule, AColourOrTrackingSizeChangeDropsTheFacesButADetectionSizeChangeDoesNot)
{
	ScheduleSettings settings;
	settings.faceDetectRecheckFrequency = 100; // keep searches out of the way
	struct Case {
		FrameSize capture, detect, track;
		bool keeps;
	} cases[] = {
		{{1920, 1080}, kDetect, kTrack, false},
		{k720, kDetect, {400, 225}, false},
		{k720, {520, 292}, kTrack, true},
		{k720, kDetect, kTrack, true},
	};
	for (const Case &c : cases) {
		DetectorSchedule schedule;
		ScriptedStages stages;
		stages.defaultFound = 1;
		RunSteps(schedule, stages, 3, settings); // search, track, refit: one face known
		ASSERT_EQ(stages.faces, 1);
		stages.frame++;
		const StepKind kind = schedule.Step(c.capture, c.detect, c.track, settings, stages);
		EXPECT_EQ(stages.faces, c.keeps ? 1 : 0) << c.capture.width << " " << c.track.width;
		EXPECT_EQ(kind, StepKind::Refit);
		EXPECT_EQ(schedule.capture, c.capture);
		EXPECT_EQ(schedule.detect, c.detect);
	}
}

TEST(DetectorSchedule, WithTheSearchOffAFixedSquareIsPlacedAndTracked)
{
	ScheduleSettings settings;
	settings.faceDetectEnable = false;
	DetectorSchedule schedule;
	ScriptedStages stages;
	stages.lostOnFrame = {5};
	EXPECT_EQ(RunSteps(schedule, stages, 7, settings), "FTrrLFT");
	EXPECT_EQ(stages.square, (FaceBounds{512, 232, 768, 488}));
	EXPECT_EQ(stages.searches, 0);
	EXPECT_EQ(stages.trackerStarts, 2);

	// Without tracking the square just stays.
	settings.trackingEnable = false;
	DetectorSchedule still;
	ScriptedStages plain;
	EXPECT_EQ(RunSteps(still, plain, 4, settings), "Frrr");
	EXPECT_EQ(plain.trackerStarts, 0);
}

TEST(DetectorSchedule, FrequencySettingsOfZero)
{
	{ // No skipping after an empty search.
		ScheduleSettings settings;
		settings.faceDetectFrequency = 0;
		DetectorSchedule schedule;
		ScriptedStages stages;
		EXPECT_EQ(RunSteps(schedule, stages, 4, settings), "SSSS");
	}
	{ // The search may run on every frame that is not a tracking step.
		ScheduleSettings settings;
		settings.faceDetectRecheckFrequency = 0;
		DetectorSchedule schedule;
		ScriptedStages stages;
		stages.defaultFound = 1;
		EXPECT_EQ(RunSteps(schedule, stages, 8, settings), "STSSTSST");
	}
	{ // Tracking on every step: the search never runs again while the track holds.
		ScheduleSettings settings;
		settings.trackingFrequency = 0;
		DetectorSchedule schedule;
		ScriptedStages stages;
		stages.defaultFound = 1;
		EXPECT_EQ(RunSteps(schedule, stages, 40, settings), "S" + Repeat("T", 39));
	}
}

TEST(DetectorSchedule, WithTrackingOffFacesAreRefittedUntilTheNextSearch)
{
	ScheduleSettings settings;
	settings.trackingEnable = false;
	settings.faceDetectRecheckFrequency = 4;
	DetectorSchedule schedule;
	ScriptedStages stages;
	stages.trackingEnable = false;
	stages.foundOnFrame = {0, 1, 1, 1, 1, 1, 0};
	EXPECT_EQ(RunSteps(schedule, stages, 10, settings), "SrrrSrrrS-");
	EXPECT_EQ(stages.trackerStarts, 0);
	EXPECT_TRUE(stages.trackedSlots.empty());
}

// ---- arithmetic ----

TEST(CropArithmetic, DefaultWindowsAndScaling)
{
	EXPECT_EQ(ComputeCropWindow(500, 281, 0.6, 0.8, 0, 0), (CropWindow{100, 28, 300, 224}));
	EXPECT_EQ(ComputeCropWindow(420, 236, 0.6, 0.8, 0, 0), (CropWindow{84, 24, 252, 188}));
	EXPECT_EQ(ComputeCropWindow(501, 281, 1.0, 1.0, 0, 0), (CropWindow{0, 0, 501, 281}));

	const float s = FrameScale(1280, 500);
	EXPECT_EQ(ScaleDetection({100, 28, 300, 224}, 10, 20, 90, 100, s),
		  (FaceBounds{281, 122, 486, 327}));
	// A detection image as wide as the frame: crop offset plus rectangle.
	EXPECT_EQ(ScaleDetection({384, 72, 768, 576}, 10, 20, 90, 100, FrameScale(1280, 1280)),
		  (FaceBounds{394, 92, 474, 172}));
	EXPECT_EQ(FrameScale(1280, 0), 0.0f);
}

TEST(CropArithmetic, FixedSquareFollowsTheWidth)
{
	EXPECT_EQ(FixedSquare(1280, 720, 0.2, 0, 0), (FaceBounds{512, 232, 768, 488}));
	EXPECT_EQ(FixedSquare(1920, 1080, 0.2, 0.5, -0.5), (FaceBounds{1248, 78, 1632, 462}));
	// Half side 0 still covers one pixel (rectangles are inclusive).
	EXPECT_EQ(FixedSquare(100, 100, 0.0, 0, 0), (FaceBounds{50, 50, 50, 50}));
}

TEST(CropArithmetic, WindowsAlwaysLieInsideTheirImage)
{
	std::mt19937 rng(3);
	std::uniform_real_distribution<double> fraction(-0.5, 2.0), offset(-3.0, 3.0);
	std::uniform_int_distribution<int> size(0, 2000);
	for (int i = 0; i < 5000; ++i) {
		const int w = size(rng), h = size(rng);
		const CropWindow c =
			ComputeCropWindow(w, h, fraction(rng), fraction(rng), offset(rng), offset(rng));
		ASSERT_GE(c.x, 0);
		ASSERT_GE(c.y, 0);
		ASSERT_GE(c.width, 0);
		ASSERT_GE(c.height, 0);
		ASSERT_LE(c.x + c.width, w);
		ASSERT_LE(c.y + c.height, h);
	}
	// An offset of 1 puts the centre on the right edge: only the left half remains.
	EXPECT_EQ(ComputeCropWindow(500, 281, 0.6, 0.8, 1.0, 0), (CropWindow{350, 28, 150, 224}));
}

// Settings and tracker positions that are no number or beyond the 32-bit range convert to 0
// (never undefined), and sums near the range's end are made in 64 bits.
TEST(CropArithmetic, ValuesOutsideTheIntegerRangeGiveDefinedResults)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	const int32_t big = std::numeric_limits<int32_t>::max();
	// A size that truncates to 0: an empty window at the centre.
	EXPECT_EQ(ComputeCropWindow(500, 281, nan, inf, 0, 0), (CropWindow{250, 140, 0, 0}));
	EXPECT_EQ(ComputeCropWindow(500, 281, 1e12, -1e12, 0, 0), (CropWindow{250, 140, 0, 0}));
	// An offset that truncates to 0 leaves the window centred.
	EXPECT_EQ(ComputeCropWindow(500, 281, 0.6, 0.8, nan, -inf), (CropWindow{100, 28, 300, 224}));
	// Half the width plus 1.9 halves is past the 32-bit range: the window starts past the
	// right edge and is empty.
	EXPECT_EQ(ComputeCropWindow(big, 100, 0.5, 1.0, 1.9, 0), (CropWindow{big, 0, 0, 100}));

	EXPECT_EQ(ScaleDetection({100, 28, 300, 224}, 10, 20, 90, 100, std::numeric_limits<float>::quiet_NaN()),
		  (FaceBounds{0, 0, 0, 0}));
	EXPECT_EQ(ScaleDetection({100, 28, 300, 224}, 10, 20, 90, 100, 1e30f), (FaceBounds{0, 0, 0, 0}));
	// The window's corner plus the hit is summed in 64 bits; a scaled value past the range
	// is 0.
	EXPECT_EQ(ScaleDetection({big, 0, 0, 0}, 10, 20, big, 100, 0.5f), (FaceBounds{1073741824, 10, 0, 50}));

	EXPECT_EQ(TrackerBounds({nan, 1e300, -inf, 10.0}, 5, 5, 2.0), (FaceBounds{0, 0, 0, 30}));

	EXPECT_EQ(FixedSquare(1280, 720, nan, inf, -nan), (FaceBounds{640, 360, 640, 360}));
	// A centre past the range's end (half side 966367641, centre 1073741823 + 1610612736):
	// the corners stop at its limit.
	EXPECT_EQ(FixedSquare(big, 720, 0.9, 1.5, 0), (FaceBounds{1717986918, 360 - 966367641, big, 360 + 966367641}));
}

TEST(CropArithmetic, TrackerRectanglesRoundTripThroughTheCrop)
{
	const float s = FrameScale(1280, 420);
	const double inv = 1.0 / static_cast<double>(s);
	const CropWindow w = ComputeCropWindow(420, 236, 0.6, 0.8, 0, 0);
	const FaceBounds face{500, 200, 700, 420};
	const TrackRect r = TrackerStartRect(face, w.x, w.y, inv);
	EXPECT_NEAR(r.left, 500 / s - w.x, 1e-4);
	const FaceBounds back = TrackerBounds(r, w.x, w.y, s);
	EXPECT_NEAR(back.left, face.left, 1);
	EXPECT_NEAR(back.top, face.top, 1);
	EXPECT_NEAR(back.right, face.right, 1);
	EXPECT_NEAR(back.bottom, face.bottom, 1);
}

// The detection thread converts no frame that a step skips: SkipsNextStep() says beforehand,
// exactly, which steps skip, whatever the settings, searches and lost tracks.
TEST(DetectorSchedule, SkipsNextStepSaysExactlyWhichStepsSkip)
{
	std::mt19937 rng(11);
	std::uniform_int_distribution<int> found(0, 2), frequency(0, 7), coin(0, 3);
	for (int run = 0; run < 40; ++run) {
		ScheduleSettings settings;
		settings.faceDetectFrequency = frequency(rng);
		settings.trackingFrequency = frequency(rng);
		settings.faceDetectRecheckFrequency = frequency(rng) * 3;
		settings.trackingEnable = coin(rng) != 0;
		settings.faceDetectEnable = coin(rng) != 0;
		DetectorSchedule schedule;
		ScriptedStages stages;
		stages.trackingEnable = settings.trackingEnable;
		for (int frame = 1; frame <= 200; ++frame) {
			stages.frame = frame;
			stages.foundOnFrame.resize(size_t(frame) + 1, 0);
			stages.foundOnFrame[size_t(frame)] = found(rng);
			if (coin(rng) == 0)
				stages.lostOnFrame.push_back(frame);
			const bool predicted = schedule.SkipsNextStep();
			const StepKind kind = schedule.Step(k720, kDetect, kTrack, settings, stages);
			ASSERT_EQ(predicted, kind == StepKind::Skipped) << "run " << run << ", frame " << frame;
		}
	}
}
