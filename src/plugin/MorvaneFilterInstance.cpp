#include "plugin/MorvaneFilterInstance.h"

#include <exception>

#include "face/Config.h"
#include "face/FaceDetector.h"
#include "face/FaceModel.h"
#include "gs/GraphicsContext.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "plugin/FilterChoices.h"
#include "plugin/RenderHelper.h"
#include "plugin/TestServer.h"

namespace Plugin {

namespace {

unsigned long long Address(const void *p)
{
	return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

void MorvaneFilter::Instance::ErrorOnce::Report(const char *where, const char *what)
{
	std::lock_guard<std::mutex> lock(mutex);
	if (last == what)
		return;
	last = what;
	blog(LOG_ERROR, "[Morvane] %s failed: %s", where, what);
}

MorvaneFilter::Instance::Instance(obs_data_t *settings, obs_source_t *source) : source(source)
{
	blog(LOG_DEBUG, "[Morvane] <%llX> Initializing...", Address(this));
	try {
		detectionWork->faceDetector = FaceDetector::CreateWithModuleModel();
		renderHelper = std::make_unique<RenderHelper>();

		{
			std::lock_guard<std::mutex> lock(detection.detectionMutex);
			detection.shutdown = false;
			detection.captureIndex = -1;
			detection.resultsIndex = -1;
			detection.detectThread = StartDetectionThread(detectionWork);
		}

		rootPart = std::make_shared<Mask::Part>();
		worldPart = std::make_shared<Mask::Part>();
		nosePart = std::make_shared<Mask::Part>(rootPart);
		const cv::Point3d nose = FaceModel::GetPoint(30);
		vec3_set(&nosePart->position, static_cast<float>(nose.x), static_cast<float>(nose.y),
			 static_cast<float>(nose.z));
		for (Mask::Part *part : {rootPart.get(), worldPart.get(), nosePart.get()})
			part->useQuaternion = true;

		maskThread = std::thread(StaticMaskThreadMain, this);
		Update(settings);
	} catch (...) {
		// The destructor does not run for a half-built instance: undo what was done.
		Teardown();
		throw;
	}
	blog(LOG_DEBUG, "[Morvane] <%llX> Initialized.", Address(this));
}

MorvaneFilter::Instance::~Instance()
{
	// A destructor must not throw: the host would be ended.
	try {
		blog(LOG_DEBUG, "[Morvane] <%llX> Finalizing...", Address(this));
		TestServer::Instance().Send("stopping threads");
		blog(LOG_DEBUG, "[Morvane] <%llX> Stopping worker Threads...", Address(this));
		StopThreads();
		TestServer::Instance().Send("threads stopped");
		blog(LOG_DEBUG, "[Morvane] <%llX> Worker Thread stopped.", Address(this));
		Teardown();
		TestServer::Instance().Send("filter destroyed");
		blog(LOG_DEBUG, "[Morvane] <%llX> Finalized.", Address(this));
		TestServer::Instance().Shutdown();
	} catch (const std::exception &e) {
		blog(LOG_ERROR, "[Morvane] <%llX> destroy failed: %s", Address(this), e.what());
	} catch (...) {
		blog(LOG_ERROR, "[Morvane] <%llX> destroy failed", Address(this));
	}
}

void MorvaneFilter::Instance::StopThreads()
{
	stopMaskThread = true;
	{
		std::lock_guard<std::mutex> lock(maskWakeMutex);
		maskWake.notify_all();
	}
	{
		std::lock_guard<std::mutex> lock(detection.detectionMutex);
		detection.shutdown = true;
		detection.wake.notify_all();
	}
	if (detection.detectThread.joinable()) {
		// A step in flight (a whole-frame face search takes long in a slow build, or on a
		// loaded machine) is waited for a moment only: the thread then ends by itself, with
		// everything it reads in the work it holds.
		std::unique_lock<std::mutex> lock(detection.detectionMutex);
		const bool ended =
			detection.wake.wait_for(lock, StepWaitAtTeardown, [&] { return detectionWork->ended; });
		lock.unlock();
		if (ended)
			detection.detectThread.join();
		else
			detection.detectThread.detach();
	}
	if (maskThread.joinable())
		maskThread.join();
}

void MorvaneFilter::Instance::Teardown()
{
	StopThreads();
	{
		GS::GraphicsContext graphics;
		frameTargets.reset();
		captureRender = nullptr;
		maskLayer.reset();
		greyDraws.Destroy();
		// A detection thread that was not waited for may still read a slot's pixels.
		for (CaptureSlot &slot : detection.captureSlots) {
			std::lock_guard<std::mutex> slotLock(slot.slotMutex);
			slot.frame.Destroy();
		}
		if (probeSurface)
			gs_stagesurface_destroy(probeSurface);
		probeSurface = nullptr;
	}
	// The documents' graphics objects enter the context themselves, one at a time.
	std::unique_ptr<Mask::MaskData> mask = std::move(currentMask);
	mask.reset();
	demoMasks.clear();
	renderHelper.reset();
}

void MorvaneFilter::Instance::ResetRings()
{
	std::lock_guard<std::mutex> lock(detection.detectionMutex);
	detection.captureIndex = -1;
	detection.resultsIndex = -1;
	++detection.resets;
}

void MorvaneFilter::Instance::Update(obs_data_t *settings)
{
	// The choice waits for the instance mutex rather than being dropped while a mask loads.
	const int32_t choice = static_cast<int32_t>(obs_data_get_int(settings, "Mask"));
	const char *file = MaskFileForChoice(choice);
	char *path = obs_find_module_file(obs_current_module(), file);
	std::optional<std::string> requested;
	if (path)
		requested = path;
	else
		blog(LOG_WARNING, "[Morvane] Mask file %s not found.", file);
	bfree(path);
	{
		std::lock_guard<std::mutex> lock(instanceMutex);
		requestedMaskFile = std::move(requested);
	}

	const int32_t perf = static_cast<int32_t>(obs_data_get_int(settings, "perfSetting"));
	if (perf != lastPerfSetting) {
		lastPerfSetting = perf;
		const std::string line = ApplyPerfSetting(perf, Config::Instance());
		blog(LOG_DEBUG, "%s", line.c_str());
		// An unknown value changes nothing, as it leaves the switches.
		PerfPreset preset;
		if (PerfPresetFor(perf, &preset))
			perfSetting = perf;
	}

	deactivated = obs_data_get_bool(settings, "deactivated");
	if (deactivated)
		ResetRings();

	{
		std::lock_guard<std::mutex> lock(instanceMutex);
		const char *folder = obs_data_get_string(settings, "demoFolder");
		demoFolder = folder ? folder : "";
		demoMode = obs_data_get_bool(settings, "demoMode");
	}

	demoInterval = static_cast<float>(obs_data_get_double(settings, "demoInterval"));
	demoDelay = static_cast<float>(obs_data_get_double(settings, "demoDelay"));
	drawMask = obs_data_get_bool(settings, "drawmask");
	drawFaces = obs_data_get_bool(settings, "drawfaces");
	drawFDCropRect = obs_data_get_bool(settings, "drawFDCropRect");
	drawTRCropRect = obs_data_get_bool(settings, "drawTRCropRect");
}

void MorvaneFilter::Instance::Hide()
{
	blog(LOG_DEBUG, "[Morvane] <%llX> Hide...", Address(this));
	visible = false;
	ResetRings();
}

} // namespace Plugin
