// An asynchronous source's own frames, as the host hands them to the filter before uploading
// them: the face detector reads them instead of a capture of what the host drew.
#include "plugin/MorvaneFilterInstance.h"

#include "face/Config.h"

namespace Plugin {

namespace {

bool IsAsyncVideoFilter(obs_source_t *filter)
{
	return (obs_source_get_output_flags(filter) & OBS_SOURCE_ASYNC_VIDEO) == OBS_SOURCE_ASYNC_VIDEO;
}

} // namespace

// The host hands an asynchronous source's frames to its enabled asynchronous video filters in
// the order of its chain, from the source outwards (the order obs_source_enum_filters walks),
// and draws what the last one returns. A filter further out may hold frames back or swap them
// (a delay does): the frames this filter sees are then not the ones drawn. One in front hands
// this filter the frames it returns, the ones drawn, and draws nothing of its own: its render
// is its target's.
bool MorvaneFilter::Instance::FramesAreTheDrawnOnes(obs_source_t *parent, obs_source_t *self)
{
	struct Walk {
		obs_source_t *self;
		bool passed = false;
		bool drawnInFront = false;
		bool asyncAfter = false;
	} walk{self};
	// Holds the parent's filter mutex for the walk only.
	obs_source_enum_filters(
		parent,
		[](obs_source_t *, obs_source_t *filter, void *param) {
			auto *w = static_cast<Walk *>(param);
			if (filter == w->self)
				w->passed = true;
			else if (!w->passed)
				w->drawnInFront = w->drawnInFront || !IsAsyncVideoFilter(filter);
			else if (obs_source_enabled(filter) && IsAsyncVideoFilter(filter))
				w->asyncAfter = true;
		},
		&walk);
	return walk.passed && !walk.drawnInFront && !walk.asyncAfter;
}

void MorvaneFilter::Instance::CheckFilterChain()
{
	// On the tick, outside the graphics context: the walk holds the parent's filter mutex,
	// which the host takes while it enters the graphics context elsewhere. Read once: the
	// host clears the parent as it removes this filter.
	obs_source_t *parent = obs_filter_get_parent(source);
	chainDrawsOwnFrames = parent && FramesAreTheDrawnOnes(parent, source);
}

bool MorvaneFilter::Instance::UseTappedFrames(obs_source_t *parent, obs_source_t *target)
{
	// The frames reaching this filter are the source's own when no filter in front draws
	// them, the host changes nothing of them on the way (deinterlacing would), and they are
	// the frames drawn. The chain is looked at on every tick (CheckFilterChain), so that a
	// filter added, removed, moved, enabled or disabled counts from the next frame.
	const bool own = target && (obs_source_get_output_flags(parent) & OBS_SOURCE_ASYNC) &&
			 obs_source_get_deinterlace_mode(parent) == OBS_DEINTERLACE_MODE_DISABLE &&
			 chainDrawsOwnFrames;
	tapWanted = own;
	if (!own)
		tapHeld = false;
	// The taps' staleness counts only the frames this filter draws: while it was paused
	// (hidden, inactive, "deactivated") the source's frames were not its to take, so as it
	// resumes they get the same second to come again, and no frame is captured for nothing.
	// What the source showed meanwhile is not known: the tapped frame is not taken for it.
	const uint32_t now = obs_get_total_frames();
	if (now - lastFilteredAt > StaleFrames) {
		lastTapAt = now;
		tapHeld = false;
	}
	lastFilteredAt = now;
	// A media source that is not playing (paused, stopped, ended) shows the frame a seek lands
	// on, or its first frame as it starts again, straight away, without handing it to its
	// filters: its tapped frame is not held then. One that is no media (a camera) hands every
	// frame it shows over.
	const obs_media_state media = obs_source_media_get_state(parent);
	if (media != OBS_MEDIA_STATE_NONE && media != OBS_MEDIA_STATE_PLAYING)
		tapHeld = false;
	// Taken while the source hands frames over. A source that stops for a while (a camera
	// that stalls, or a decoder that delivers a video's frames in bursts seconds apart) still
	// shows its last frame: while that is the one tapped, the detection thread gets it again, where a
	// capture would stage the same picture on every frame. Frames that come and cannot be
	// tapped fall back to the capture after a second.
	const bool fresh = now - lastTapAt <= StaleFrames;
	const bool use = own && tappedFrames > 0 && (fresh || (tapHeld && RepeatTap(now)));
	if (use) {
		// The capture path's stage surfaces (a frame's memory each) and the GPU's grey
		// targets are not needed while the source's own frames come: they go (a slot the
		// detection thread is reading goes in a later frame), and come back if the capture
		// does. The source's own frames are read in memory whatever the performance setting:
		// the GPU never has them as a texture of ours.
		stagedSlot = -1;
		greyDraws.Destroy();
		for (CaptureSlot &slot : detection.captureSlots) {
			std::unique_lock<std::mutex> slotLock(slot.slotMutex, std::try_to_lock);
			if (slotLock.owns_lock() && slot.frame.HasSurface())
				slot.frame.Destroy();
		}
	}
	return use;
}

int32_t MorvaneFilter::Instance::StageSurfaces()
{
	int32_t count = 0;
	for (CaptureSlot &slot : detection.captureSlots) {
		std::lock_guard<std::mutex> slotLock(slot.slotMutex);
		count += slot.frame.HasSurface() ? 1 : 0;
	}
	return count;
}

bool MorvaneFilter::Instance::RepeatTap(uint32_t hostFrame)
{
	const uint64_t resets = detection.resets;
	CaptureSlot &slot = detection.captureSlots[TapSlot];
	std::unique_lock<std::mutex> slotLock(slot.slotMutex, std::try_to_lock);
	if (!slotLock.owns_lock())
		return true; // the detection thread is reading it: it is handed over again next frame
	if (slot.frameId != tappedId || !slot.frame.Ready() || slot.frame.HasSurface())
		return false;
	// A new id, or the thread takes it for the frame it analysed already.
	slot.frameId = tappedId = frameCounter++;
	slot.stagedAtFrame = hostFrame;
	slot.stagedAtReset = resets;
	slotLock.unlock();
	HandOver(TapSlot, resets);
	return true;
}

void MorvaneFilter::Instance::TapFrame(const obs_source_frame &frame)
{
	// Every frame that comes here is the one the source shows next, tapped or not.
	const bool wasHeld = tapHeld;
	tapHeld = false;
	if (!tapWanted || !active || !visible || deactivated || frame.flip || !TappedFrame::Supports(frame.format))
		return;
	// A frame of another size than the one drawn (the source is changing size) waits.
	if (frame.width != uint32_t(width) || frame.height != uint32_t(height))
		return;
	const uint32_t hostFrame = obs_get_total_frames();
	const uint64_t resets = detection.resets;
	Config &config = Config::Instance();
	const GreySize detectSize = GreySizeFor(width, height, config.GetInt("faceDetectWidth"));
	const GreySize trackSize = GreySizeFor(width, height, config.GetInt("trackingWidth"));

	// One slot takes the frames: each one replaces the one before unless the detection
	// thread is reading that (then this frame is not needed: the thread takes the next one).
	// A new id for each keeps the thread from analysing a frame twice.
	CaptureSlot &slot = detection.captureSlots[TapSlot];
	std::unique_lock<std::mutex> slotLock(slot.slotMutex, std::try_to_lock);
	if (!slotLock.owns_lock()) {
		// The slot keeps the frame before this one: should the source stop here, that frame,
		// one behind the picture, stands for it, rather than a capture of the same picture on
		// every frame.
		tapHeld = wasHeld;
		return;
	}
	// Not while the capture path still holds the slot: it stages there only while the frames
	// cannot be tapped, and only when the three slots before it are all in use.
	if (!slot.frame.Tap(frame, detectSize, trackSize))
		return;
	slot.frameId = tappedId = frameCounter++;
	slot.stagedAtFrame = hostFrame;
	slot.stagedAtReset = resets;
	slotLock.unlock();
	tapHeld = true;
	if (HandOver(TapSlot, resets)) {
		lastTapAt = hostFrame;
		++tappedFrames;
	}
}

} // namespace Plugin
