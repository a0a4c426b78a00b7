// An asynchronous source's own frames, as the host hands them to the filter before uploading
// them: the face detector reads them instead of a capture of what the host drew.
#include "plugin/MorvaneFilterInstance.h"

#include "face/Config.h"

namespace Plugin {

bool MorvaneFilter::Instance::UseTappedFrames(obs_source_t *parent, obs_source_t *target)
{
	// The frames reaching this filter are the source's own when it is the first to draw
	// them and the host changes nothing of them on the way (deinterlacing would).
	const bool own = target == parent && (obs_source_get_output_flags(parent) & OBS_SOURCE_ASYNC) &&
			 obs_source_get_deinterlace_mode(parent) == OBS_DEINTERLACE_MODE_DISABLE;
	tapWanted = own;
	// The taps' staleness counts only the frames this filter draws: while it was paused
	// (hidden, inactive, "deactivated") the source's frames were not its to take, so as it
	// resumes they get the same second to come again, and no frame is captured for nothing.
	const uint32_t now = obs_get_total_frames();
	if (now - lastFilteredAt > StaleFrames)
		lastTapAt = now;
	lastFilteredAt = now;
	// Taken while the source hands frames over; a paused or unsupported one falls back to
	// the capture after a second.
	const bool use = own && tappedFrames > 0 && now - lastTapAt <= StaleFrames;
	if (use) {
		// The capture path's stage surfaces (a frame's memory each) are not needed while the
		// source's own frames come: they go (a slot the detection thread is reading goes in
		// a later frame), and come back if the capture does.
		stagedSlot = -1;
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

void MorvaneFilter::Instance::TapFrame(const obs_source_frame &frame)
{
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
	if (!slotLock.owns_lock())
		return;
	// Not while the capture path still holds the slot: it stages there only while the frames
	// cannot be tapped, and only when the three slots before it are all in use.
	if (!slot.frame.Tap(frame, detectSize, trackSize))
		return;
	slot.frameId = frameCounter++;
	slot.stagedAtFrame = hostFrame;
	slot.stagedAtReset = resets;
	slotLock.unlock();
	if (HandOver(TapSlot, resets)) {
		lastTapAt = hostFrame;
		++tappedFrames;
	}
}

} // namespace Plugin
