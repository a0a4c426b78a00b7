// The instance's two worker threads: mask loading and face detection.
#include "plugin/MorvaneFilterInstance.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "face/Config.h"
#include "face/FaceDetector.h"
#include "gs/GraphicsContext.h"
#include "mask/MaskData.h"
#include "utils/Utils.h"

namespace Plugin {

namespace {

constexpr std::chrono::milliseconds kMaskCycle{33};
constexpr std::chrono::milliseconds kNothingCaptured{33};
constexpr std::chrono::milliseconds kNoNewFrame{1};

// Runs one cycle of a thread body; an error is logged (once) and the thread goes on.
template<typename Body> void Guarded(MorvaneFilter::Instance::ErrorOnce &errors, const char *where, Body &&body)
{
	try {
		body();
	} catch (const std::exception &e) {
		errors.Report(where, e.what());
	} catch (...) {
		errors.Report(where, "unknown error");
	}
}

} // namespace

// Each cycle catches its own errors; what gets past them ends the thread, never the host.
int MorvaneFilter::Instance::StaticMaskThreadMain(Instance *instance)
{
	Guarded(instance->maskThreadErrors, "mask thread", [&] { instance->MaskThreadMain(); });
	return 0;
}

int MorvaneFilter::Instance::StaticDetectThreadMain(Instance *instance)
{
	Guarded(instance->detectThreadErrors, "detection thread", [&] { instance->DetectThreadMain(); });
	return 0;
}

// ---- mask thread ----

void MorvaneFilter::Instance::MaskThreadMain()
{
	bool lastDemoMode = false;
	while (!stopMaskThread) {
		Guarded(maskThreadErrors, "mask thread", [&] { MaskCycle(lastDemoMode); });
		std::unique_lock<std::mutex> lock(maskWakeMutex);
		maskWake.wait_for(lock, kMaskCycle, [this] { return stopMaskThread.load(); });
	}
}

void MorvaneFilter::Instance::MaskCycle(bool &lastDemoMode)
{
	std::unique_lock<std::mutex> lock(instanceMutex, std::try_to_lock);
	if (!lock.owns_lock())
		return;

	if (!currentMask && requestedMaskFile && !requestedMaskFile->empty()) {
		currentMask = LoadMask(*requestedMaskFile);
		loadedMaskFile = *requestedMaskFile;
	}
	// A new choice: release the current mask now, load the choice in the next cycle.
	if (requestedMaskFile && *requestedMaskFile != loadedMaskFile)
		ReleaseMask(currentMask);

	const bool demo = demoMode;
	if (demo && !lastDemoMode)
		LoadDemo();
	lastDemoMode = demo;
}

void MorvaneFilter::Instance::ReleaseMask(std::unique_ptr<Mask::MaskData> &mask)
{
	GS::GraphicsContext graphics;
	std::unique_ptr<Mask::MaskData> released = std::move(mask);
	released.reset();
}

std::unique_ptr<Mask::MaskData> MorvaneFilter::Instance::LoadMask(const std::string &path)
{
	GS::GraphicsContext graphics;
	blog(LOG_INFO, "[Morvane] Loading mask '%s'...", path.c_str());
	auto mask = std::make_unique<Mask::MaskData>();
	mask->AddPart("root", rootPart);
	mask->AddPart("world", worldPart);
	mask->AddPart("nose", nosePart);
	try {
		mask->Load(path);
		blog(LOG_INFO, "[Morvane] Loading mask '%s' successful!", path.c_str());
	} catch (const std::exception &e) {
		blog(LOG_ERROR, "[Morvane] Failed to load mask %s.", path.c_str());
		blog(LOG_DEBUG, "[Morvane] %s", e.what());
	} catch (...) {
		blog(LOG_ERROR, "[Morvane] Failed to load mask %s.", path.c_str());
	}
	return mask;
}

void MorvaneFilter::Instance::LoadDemo()
{
	blog(LOG_DEBUG, "loading demo folder %s", demoFolder.c_str());
	// An empty name means no folder, not the file system's root.
	std::vector<std::string> names;
	if (!demoFolder.empty())
		names = Utils::ListFolder(demoFolder, "*.json");

	{
		GS::GraphicsContext graphics;
		demoMasks.clear();
	}
	demoMasks.reserve(names.size()); // no allocation between a load and its owner
	for (const std::string &name : names) {
		demoMasks.push_back(LoadMask(demoFolder + "/" + name));
		std::this_thread::sleep_for(std::chrono::microseconds(1));
	}
	demo.index = 0;
}

// ---- detection thread ----

void MorvaneFilter::Instance::DetectThreadMain()
{
	int64_t lastFrameId = -1;
	while (DetectCycle(lastFrameId)) {
	}
}

bool MorvaneFilter::Instance::DetectCycle(int64_t &lastFrameId)
{
	const auto start = std::chrono::steady_clock::now();
	int32_t captured = -1;
	{
		std::lock_guard<std::mutex> lock(detection.detectionMutex);
		if (detection.shutdown)
			return false;
		captured = detection.captureIndex;
	}
	if (captured < 0) {
		SleepDetection(kNothingCaptured);
		return true;
	}

	bool stepped = false;
	Guarded(detectThreadErrors, "detection thread", [&] {
		CaptureSlot &slot = detection.captureSlots[(captured + RingSize - 1) % RingSize];
		{
			std::lock_guard<std::mutex> slotLock(slot.slotMutex);
			if (slot.frameId == lastFrameId)
				return;
			lastFrameId = slot.frameId;
			stepped = true;
			// A failed step logs its error and leaves no faces: an empty set goes out.
			faceDetector->DetectFaces(slot.capture, slot.detect, slot.track);
		}

		int32_t k = detection.resultsIndex;
		if (k < 0)
			k = 0;
		DetectionResults &set = detection.resultSets[k];
		const int32_t faces =
			std::clamp(faceDetector->faceCount, int32_t(0), DetectionResults::Capacity);
		for (int32_t i = 0; i < faces; ++i)
			set[i].SetFromFace(faceDetector->faces[i]);
		set.count = faces;
		{
			std::lock_guard<std::mutex> lock(detection.detectionMutex);
			detection.resultsIndex = (k + 1) % RingSize;
		}
		++detection.publishedSets;
	});
	if (!stepped) {
		SleepDetection(kNoNewFrame);
		return true;
	}

	// A cycle that analysed a frame lasts at least the speed limit.
	const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
		std::chrono::steady_clock::now() - start);
	const auto wait =
		std::chrono::microseconds(int64_t(Config::Instance().GetInt("detectSpeedLimit")) * 1000) -
		elapsed;
	if (wait.count() > 0)
		SleepDetection(wait);
	return true;
}

void MorvaneFilter::Instance::SleepDetection(std::chrono::microseconds duration)
{
	std::unique_lock<std::mutex> lock(detection.detectionMutex);
	detection.wake.wait_for(lock, duration, [this] { return detection.shutdown; });
}

} // namespace Plugin
