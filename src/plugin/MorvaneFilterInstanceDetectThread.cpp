// The instance's detection thread: analyses the newest captured frame and publishes its faces.
#include "plugin/MorvaneFilterInstance.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <util/profiler.h>
#include <util/threading.h>

#include "face/Config.h"
#include "face/FaceDetector.h"
#include "plugin/GuardedCycle.h"
#include "utils/TestHooks.h"

namespace Plugin {

namespace {

constexpr std::chrono::milliseconds kNothingCaptured{33};
constexpr std::chrono::milliseconds kNoNewFrame{1};
// The host's profiler: one detector step (with the grey images it reads) and its publication.
const char *const kProfileDetectStep = "morvane_detect_step";

// The detection threads running, also those whose filters are gone. Made once and never
// destroyed: a thread left to finish its step may still end after the process's static
// objects go (a program that makes instances itself unloads no module).
struct RunningThreads {
	std::mutex mutex;
	std::condition_variable ended;
	int count = 0;
};

RunningThreads &Running()
{
	static RunningThreads *const running = new RunningThreads;
	return *running;
}

} // namespace

void MorvaneFilter::Instance::WaitForDetectionThreads()
{
	RunningThreads &running = Running();
	std::unique_lock<std::mutex> lock(running.mutex);
	running.ended.wait(lock, [&] { return running.count == 0; });
}

std::thread MorvaneFilter::Instance::StartDetectionThread(std::shared_ptr<DetectionWork> work)
{
	// Counted before it starts: a wait for the threads never misses one just made.
	{
		std::lock_guard<std::mutex> lock(Running().mutex);
		Running().count++;
	}
	try {
		return std::thread(StaticDetectThreadMain, std::move(work));
	} catch (...) {
		std::lock_guard<std::mutex> lock(Running().mutex);
		Running().count--;
		Running().ended.notify_all();
		throw;
	}
}

// Each cycle catches its own errors; what gets past them ends the thread, never the host.
int MorvaneFilter::Instance::StaticDetectThreadMain(std::shared_ptr<DetectionWork> work)
{
	// So that a user who looks at the host's threads (top -H) sees whose they are.
	os_set_thread_name("morvane: detect");
	Guarded(work->errors, "detection thread", [&] { DetectThreadMain(*work); });
	// The detector (and the landmark model, when it is the last one's) goes here, not in
	// the filter's destruction.
	work->faceDetector.reset();
	{
		std::lock_guard<std::mutex> lock(work->state.detectionMutex);
		work->ended = true;
		work->state.wake.notify_all();
	}
	work.reset();
	{
		std::lock_guard<std::mutex> lock(Running().mutex);
		Running().count--;
		Running().ended.notify_all();
	}
	return 0;
}

void MorvaneFilter::Instance::DetectThreadMain(DetectionWork &work)
{
	int64_t lastFrameId = -1;
	while (DetectCycle(work, lastFrameId)) {
	}
}

bool MorvaneFilter::Instance::DetectCycle(DetectionWork &work, int64_t &lastFrameId)
{
	DetectionState &detection = work.state;
	FaceDetector *faceDetector = work.faceDetector.get();
	ErrorOnce &detectThreadErrors = work.errors;
	const auto start = std::chrono::steady_clock::now();
	int32_t captured = -1;
	uint64_t resetsAtStart = 0;
	{
		std::lock_guard<std::mutex> lock(detection.detectionMutex);
		if (detection.shutdown)
			return false;
		captured = detection.captureIndex;
		resetsAtStart = detection.resets;
	}
	if (captured < 0) {
		SleepDetection(detection, kNothingCaptured);
		return true;
	}

	bool stepped = false;
	Guarded(detectThreadErrors, "detection thread", [&] {
		CaptureSlot &slot = detection.captureSlots[(captured + RingSize - 1) % RingSize];
		uint32_t analysedAt = 0;
		{
			// The render path maps a slot before it hands it over and restages it only
			// while nobody reads it; a slot restaged since it was handed over is not
			// mapped (yet) and waits for its turn.
			std::unique_lock<std::mutex> slotLock(slot.slotMutex);
			const bool lost = slot.frame.MapFailed();
			if ((!lost && !slot.frame.Ready()) || slot.frameId == lastFrameId)
				return;
			lastFrameId = slot.frameId;
			stepped = true;
			analysedAt = slot.stagedAtFrame;
			if (lost) {
				// A frame that could not be read found no faces, as a step that finds none.
				slotLock.unlock();
				Publish(work, resetsAtStart, analysedAt, 0);
				return;
			}
			// The grey images the GPU did not draw (the performance setting decides which)
			// are made on this thread, as the step reads them, of a copy of the frame taken
			// here; the ones it drew are copied out of the slot here too. Then the slot is free
			// again, and the render path needs only a frame or two in flight; a step that
			// skips its frame takes nothing of it.
			profile_start(kProfileDetectStep);
			detection.greyImages.SetOnDemand(true);
			if (faceDetector->schedule.SkipsNextStep()) {
				detection.greyImages.Clear();
			} else {
				profile_start(GreyImages::ProfileName);
				slot.frame.MakeGrey(detection.greyImages);
				profile_end(GreyImages::ProfileName);
			}
		}
		// A failed step (also one on images that could not be made) logs its error and
		// leaves no faces: an empty set goes out.
		faceDetector->DetectFaces(detection.greyImages);
		if (const int64_t stretch = Utils::TestHooks::Instance().detectStepMicros.load(std::memory_order_relaxed))
			std::this_thread::sleep_for(std::chrono::microseconds(stretch));
		profile_end(kProfileDetectStep);

		Publish(work, resetsAtStart, analysedAt,
			std::clamp(faceDetector->faceCount, int32_t(0), DetectionResults::Capacity));
	});
	if (!stepped) {
		// The render path and the taps wake the thread when they hand a frame over; the poll
		// only bounds a wake-up that was missed.
		const int64_t poll = Utils::TestHooks::Instance().newFramePollMicros;
		SleepDetection(detection, poll > 0 ? std::chrono::microseconds(poll) : kNoNewFrame, true);
		return true;
	}

	// A cycle that analysed a frame lasts at least the speed limit.
	const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
		std::chrono::steady_clock::now() - start);
	const auto wait =
		std::chrono::microseconds(int64_t(Config::Instance().GetInt("detectSpeedLimit")) * 1000) -
		elapsed;
	if (wait.count() > 0)
		SleepDetection(detection, wait);
	return true;
}

// A ring reset while the step ran (hidden, deactivated) makes its faces stale: they are
// dropped, or the tick would merge them again on every frame after the reset.
void MorvaneFilter::Instance::Publish(DetectionWork &work, uint64_t resetsAtStart, uint32_t analysedAt,
				      int32_t faces)
{
	DetectionState &detection = work.state;
	const FaceDetector *faceDetector = work.faceDetector.get();
	int32_t k = 0;
	{
		std::lock_guard<std::mutex> lock(detection.detectionMutex);
		if (detection.resets != resetsAtStart)
			return;
		k = std::max(detection.resultsIndex.load(), int32_t(0));
	}
	DetectionResults &set = detection.resultSets[k];
	for (int32_t i = 0; i < faces; ++i) {
		set[i].SetFromFace(faceDetector->faces[i]);
		set[i].analysedAt = analysedAt;
	}
	set.count = faces;
	{
		std::lock_guard<std::mutex> lock(detection.detectionMutex);
		if (detection.resets != resetsAtStart)
			return;
		detection.resultsIndex = (k + 1) % RingSize;
	}
	++detection.publishedSets;
}

std::vector<std::array<Point2i, DetectionResult::LandmarkCount>> MorvaneFilter::Instance::NewestLandmarks()
{
	std::vector<std::array<Point2i, DetectionResult::LandmarkCount>> faces;
	faces.reserve(DetectionResults::Capacity);
	// Read under detectionMutex: the detection thread writes only the set after the newest
	// before it takes the mutex to publish it.
	std::lock_guard<std::mutex> lock(detection.detectionMutex);
	const int32_t next = detection.resultsIndex;
	if (next < 0)
		return faces;
	const DetectionResults &set = detection.resultSets[(next + RingSize - 1) % RingSize];
	for (int32_t i = 0; i < set.count && i < DetectionResults::Capacity; i++)
		faces.push_back(set[i].landmarks);
	return faces;
}

void MorvaneFilter::Instance::SleepDetection(DetectionState &detection, std::chrono::microseconds duration,
					     bool untilNewFrame)
{
	std::unique_lock<std::mutex> lock(detection.detectionMutex);
	const uint64_t handedOver = detection.handedOver;
	detection.wake.wait_for(lock, duration, [&] {
		return detection.shutdown || (untilNewFrame && detection.handedOver != handedOver);
	});
}

} // namespace Plugin
