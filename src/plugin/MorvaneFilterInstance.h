#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <obs-module.h>

#include "face/DetectionResults.h"
#include "face/SizedTexture.h"
#include "gs/DrawBounds.h"
#include "plugin/DemoTimer.h"
#include "plugin/MorvaneFilter.h"
#include "plugin/FrameTargets.h"
#include "plugin/GreyDraws.h"
#include "plugin/MaskLayer.h"
#include "plugin/StagedFrame.h"

namespace Mask {
class MaskData;
struct Part;
} // namespace Mask

namespace Plugin {

class FaceDetector;
class RenderHelper;

// One filter attached to one video source: captures each frame into a ring that the
// detection thread analyses, merges the faces it publishes into the tracked faces on every
// tick, and draws the chosen mask over each of them. A mask thread loads the masks.
//
// Locks, outer to inner. The host runs every tick and deferred update (Tick, Update) with its
// source-list mutex held, and other threads may take that mutex inside the graphics context,
// so instanceMutex is never held while the graphics context is entered or waited for by the
// mask thread: it holds instanceMutex only to read the choice and to swap documents in and
// out, and loads and releases documents with neither held (the graphics wrappers enter the
// context around each host call). Only a part that the tick builds lazily (a faulty mask's)
// enters the context under instanceMutex, on the video thread, which never waits for
// instanceMutex inside the context: the render path only try-locks it. The render path
// try-locks slot mutexes inside the graphics context; the detection thread holds a slot's
// slotMutex (then the registry mutex) while it reads the slot's mapped images, and never
// enters the graphics context. TapFrame, which the host calls on the video thread inside the
// graphics context while it draws the source (within this filter's render), try-locks a slot's
// slotMutex, then takes detectionMutex after letting go of it, as the render path does; it
// takes no instanceMutex. The render path walks the parent's filters under the host's filter
// mutex (which the host's video thread also takes inside the graphics context) holding none
// of these.
// detectionMutex is innermost: nothing else is taken or entered while it is held. So are
// the process-wide registries of the shared frame targets (taken only inside the graphics
// context) and of the landmark model (held while the model loads, at construction).
class MorvaneFilter::Instance {
public:
	static constexpr int32_t RingSize = 4;
	// A frame for the detection thread older than this many host frames (about a second:
	// the source was not shown meanwhile, or stopped) is not handed over; the render path
	// goes back to capturing when the source's own frames stop for as long. A video thread
	// that lags draws a frame only every few host frames, and its frames still count.
	static constexpr uint32_t StaleFrames = 30;
	// The source's own frames go into the last slot of the ring; while they may come, the
	// render path stages only into the others, so a capture never keeps them out.
	static constexpr int32_t TapSlot = RingSize - 1;

	// One entry of the capture ring: one frame for the detection thread. The render path
	// stages its colour copy, or the grey copies the GPU drew of it, or both, as the
	// performance setting says, and maps them a frame later, holding the slot's mutex (it
	// only try-locks it); the detection thread holds it while it takes the grey images from
	// the mapped pixels.
	struct CaptureSlot {
		StagedFrame frame;
		std::mutex slotMutex;
		int64_t frameId = -1;
		uint32_t stagedAtFrame = 0; // the host's frame count when staged
		uint64_t stagedAtReset = 0; // the ring resets seen when staged
	};

	// What the detection thread shares with the render path and the tick.
	struct DetectionState {
		std::thread detectThread;
		std::mutex detectionMutex; // guards shutdown, handedOver and the index writes
		std::condition_variable wake; // ends the thread's sleeps at shutdown
		bool shutdown = false;
		// Next slot to fill; -1 while nothing is captured or after a reset.
		std::atomic<int32_t> captureIndex{-1};
		// Frames handed over so far (a frame handed into the slot the last one took leaves
		// captureIndex as it was); what wakes the thread's wait for a new frame.
		uint64_t handedOver = 0;
		std::array<CaptureSlot, RingSize> captureSlots;
		// The grey images of the frame being analysed: the detection thread's alone.
		GreyImages greyImages;
		// Next result set to write; -1 while nothing is published or after a reset.
		std::atomic<int32_t> resultsIndex{-1};
		std::array<DetectionResults, RingSize> resultSets;
		std::atomic<uint64_t> publishedSets{0};
		// Ring resets so far: a frame staged before one is never handed over after it.
		std::atomic<uint64_t> resets{0};
	};

	// Logs an error the first time it is seen, and again only after another one was.
	class ErrorOnce {
	public:
		void Report(const char *where, const char *what);

	private:
		std::mutex mutex;
		std::string last;
	};

	// What the detection thread holds: the state it shares with the render path and the
	// tick, its detector and its error log. A filter destroyed while a step runs waits for
	// the step only so long (StepWaitAtTeardown): the thread then finishes the step on its
	// own, keeping all it reads alive, and frees the detector as it ends.
	struct DetectionWork {
		DetectionState state;
		std::unique_ptr<FaceDetector> faceDetector;
		ErrorOnce errors;
		bool ended = false; // under state.detectionMutex: the thread reads nothing more
	};
	static constexpr std::chrono::milliseconds StepWaitAtTeardown{100};
	// Waits until every detection thread, also those their filters no longer wait for, has
	// ended: the module's code must outlive them.
	static void WaitForDetectionThreads();

	Instance(obs_data_t *settings, obs_source_t *source);
	~Instance();
	Instance(const Instance &) = delete;
	Instance &operator=(const Instance &) = delete;

	void Update(obs_data_t *settings);
	void Hide();
	void Tick(float seconds);
	void Render(gs_effect_t *effect);
	// An asynchronous source's frame before the host uploads it (the video thread, as the host
	// draws the source): while the render path can use them, its frames go to the detection
	// thread from here (a memory copy), and the render path neither captures nor stages them.
	void TapFrame(const obs_source_frame &frame);

	obs_source_t *Source() const { return source; }
	// Result sets the detection thread has published so far (for diagnostics).
	uint64_t PublishedSets() const { return detection.publishedSets; }
	// The faces tracked now, as the next render draws them (diagnostics; any thread).
	int32_t TrackedFaceCount() const { return trackedCount; }
	// A source's own frames handed to the detection thread so far (diagnostics).
	uint64_t TappedFrames() const { return tappedFrames; }
	// Capture slots holding a stage surface (diagnostics; waits for each slot's lock).
	int32_t StageSurfaces();
	// The landmarks of each face of the newest result set, none before one is published
	// (diagnostics; any thread but the detection thread).
	std::vector<std::array<Point2i, DetectionResult::LandmarkCount>> NewestLandmarks();
	// The capture and mask targets of the last render, none before it (for diagnostics; read
	// it while the source is not being rendered, or expect the next frame's).
	const FrameTargets *Targets() const { return frameTargets.get(); }
	void SetActive(bool on) { active = on; }
	void SetVisible(bool on) { visible = on; }

	// The detection thread, counted among the running ones (WaitForDetectionThreads).
	static std::thread StartDetectionThread(std::shared_ptr<DetectionWork> work);
	static int StaticDetectThreadMain(std::shared_ptr<DetectionWork> work);
	static int StaticMaskThreadMain(Instance *instance);

private:
	// Life cycle.
	void Teardown();
	void StopThreads();
	void ResetRings();

	// Worker threads.
	void MaskThreadMain();
	void MaskCycle(bool &lastDemoMode);
	// The detection thread's work reads only `work`, never the instance.
	static void DetectThreadMain(DetectionWork &work);
	// One cycle; false when the thread is to end.
	static bool DetectCycle(DetectionWork &work, int64_t &lastFrameId);
	// Publishes the detector's first `faces` faces as the set of the frame the host counted
	// as `analysedAt`, unless the ring was reset since `resetsAtStart` was read.
	static void Publish(DetectionWork &work, uint64_t resetsAtStart, uint32_t analysedAt, int32_t faces);
	// Sleeps until shutdown or the time is up; with `untilNewFrame`, also until the render
	// path hands a new frame over.
	static void SleepDetection(DetectionState &detection, std::chrono::microseconds duration,
				   bool untilNewFrame = false);
	// Loads a document with no lock held and outside the graphics context.
	std::unique_ptr<Mask::MaskData> LoadMask(const std::string &path);
	// Loads the folder's masks, then swaps them in for the demo masks; true when that
	// released demo masks loaded before.
	bool LoadDemo(const std::string &folder);

	// Tick.
	void UpdateFaces();

	// Render.
	void RenderFiltered(gs_effect_t *effect, obs_source_t *parent, obs_source_t *target);
	// Draws what reaches this filter (`target`) as if the filter were not there.
	void SkipFilter(obs_source_t *parent, obs_source_t *target);
	// The frame as it reaches the filter, drawn into the capture target; null when it
	// cannot be.
	gs_texture_t *CaptureFrame(obs_source_t *parent, obs_source_t *target);
	void FillSlot(gs_texture_t *frame);
	// Hands `slot` to the detection thread as the newest frame and wakes it, unless the ring
	// was reset since `resets` was read; false then. Takes detectionMutex: call it holding no
	// slot mutex.
	bool HandOver(int32_t slot, uint64_t resets);
	// True when this frame's faces come from the source's own frames (TapFrame), which then
	// needs no capture; lets go of what the capture path staged when it starts.
	bool UseTappedFrames(obs_source_t *parent, obs_source_t *target);
	// Whether the frames this filter is handed are the ones drawn: no filter in front draws
	// them and no enabled asynchronous filter after it swaps them (walks the parent's filters).
	static bool FramesAreTheDrawnOnes(obs_source_t *parent, obs_source_t *self);
	// Keeps chainDrawsOwnFrames up to date, on the tick.
	void CheckFilterChain();
	// Hands the tapped frame the source still shows to the detection thread again; false when
	// the tap slot no longer holds it.
	bool RepeatTap(uint32_t hostFrame);
	// Whether this frame shows the mask layer drawn in the last frame (drawn after the
	// composite, for the next frame) rather than the one drawn for it.
	bool CompositeLastFrameMasks() const;
	// The tracked faces' masks into maskLayer, when there is any to draw.
	void DrawMaskLayer();
	void DrawMask(const DetectionResult &face, Mask::MaskData *mask, bool depthOnly);
	// Both passes over every tracked face into maskLayer; true when the target was drawn.
	// `reach` gets the rectangle the passes drew in (empty when nothing was drawn), or nothing
	// when that is unknown.
	bool RenderMaskTarget(std::optional<GS::DrawBounds::Rect> *reach);
	void DrawCropRects(int32_t frameWidth, int32_t frameHeight);
	void SetupOrtho(int32_t frameWidth, int32_t frameHeight);
	void SendProbe(gs_texture_t *maskTexture);
	// The mask the render draws (instanceMutex held).
	Mask::MaskData *MaskToDraw();

	obs_source_t *source;
	std::atomic<int32_t> width{640};
	std::atomic<int32_t> height{480};
	std::atomic<bool> active{true};
	std::atomic<bool> visible{true};
	std::atomic<bool> deactivated{false};

	std::unique_ptr<RenderHelper> renderHelper;
	// This render's capture and mask targets, from frameTargets (shared by the instances
	// that draw frames of one size; video thread only).
	std::shared_ptr<FrameTargets> frameTargets;
	gs_texrender_t *captureRender = nullptr;
	// The masks and face outlines, composited over the frame they were drawn for, or over the
	// next one (CompositeLastFrameMasks): the instance's own, as it may hold them from one
	// frame to the next; their depth buffer is the frame targets'. And the rectangle they drew
	// in (none when that is unknown). Video thread only.
	std::unique_ptr<MaskLayer> maskLayer = std::make_unique<MaskLayer>();
	bool maskLayerDrawn = false;
	// The host's frame count of the frame the masks being drawn go over.
	uint32_t layerShownAt = 0;
	std::optional<GS::DrawBounds::Rect> maskLayerReach;

	// The chosen mask file's full path; none when the module has no such file.
	std::optional<std::string> requestedMaskFile;
	std::string loadedMaskFile;
	std::atomic<bool> stopMaskThread{false};
	std::mutex maskWakeMutex;
	std::condition_variable maskWake;
	std::thread maskThread;
	std::mutex instanceMutex;
	std::unique_ptr<Mask::MaskData> currentMask;
	std::shared_ptr<Mask::Part> rootPart;
	std::shared_ptr<Mask::Part> worldPart;
	std::shared_ptr<Mask::Part> nosePart;

	std::atomic<bool> demoMode{false};
	std::string demoFolder;
	// index under instanceMutex; elapsed and the pause on the video thread only.
	DemoTimer demo;
	// The pause as the render sees it (a copy the tick keeps).
	std::atomic<bool> demoPausing{false};
	std::atomic<float> demoInterval{0.0f};
	std::atomic<float> demoDelay{0.0f};
	std::vector<std::unique_ptr<Mask::MaskData>> demoMasks;

	DetectionResults trackedFaces;
	// trackedFaces.count as of the last merge, for other threads to read.
	std::atomic<int32_t> trackedCount{0};
	// Frame ids, for the captured frames and the source's own alike.
	std::atomic<int64_t> frameCounter{0};
	// The render path's own place in the capture ring (video thread only): the slot staged in
	// the last frame, to be mapped and handed over in this one.
	int32_t stagedSlot = -1;
	// A failed map of a staged frame was logged (once per instance; video thread only).
	bool stageFailureLogged = false;
	// Set by the render path: the frames reaching the filter are the source's own, so
	// TapFrame may hand them over.
	std::atomic<bool> tapWanted{false};
	// What the last tick found of the parent's filters (FramesAreTheDrawnOnes).
	std::atomic<bool> chainDrawsOwnFrames{false};
	// The host's frame count at the last tapped frame handed over, and how many were.
	std::atomic<uint32_t> lastTapAt{0};
	std::atomic<uint64_t> tappedFrames{0};
	// The last frame that reached TapFrame is the one in the tap slot, under the id below
	// (the slot's mutex guards the id): while no other comes, it is the picture the source shows.
	std::atomic<bool> tapHeld{false};
	int64_t tappedId = -1;
	// The host's frame count at the last filtered render (video thread only).
	uint32_t lastFilteredAt = 0;

	std::atomic<bool> drawMask{true};
	std::atomic<bool> drawFaces{false};
	std::atomic<bool> drawFDCropRect{false};
	std::atomic<bool> drawTRCropRect{false};
	int32_t lastPerfSetting = -1;
	// The last known "perfSetting" value, for the render path (GreyWorkFor); a frame already
	// staged keeps what it staged.
	std::atomic<int32_t> perfSetting{1};
	// The grey copies the GPU draws of the captured frame (video thread only).
	GreyDraws greyDraws;
	gs_stagesurf_t *probeSurface = nullptr;

	ErrorOnce maskThreadErrors;
	ErrorOnce tickErrors;
	ErrorOnce renderErrors;

	std::shared_ptr<DetectionWork> detectionWork = std::make_shared<DetectionWork>();
	DetectionState &detection = detectionWork->state;
};

} // namespace Plugin
