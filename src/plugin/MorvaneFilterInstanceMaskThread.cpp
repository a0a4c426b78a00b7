// The instance's mask thread: loads the chosen mask and the demo masks.
//
// The instance mutex is held only to read what is to be done and to swap documents in and
// out. Loading and releasing run without it, and without the graphics context: the graphics
// wrappers enter the context themselves around each host call. So the video thread's tick,
// which the host runs with its own source-list mutex held, never waits for a load, and this
// thread never waits for the graphics context while holding a mutex that the tick takes.
#include "plugin/MorvaneFilterInstance.h"

#include <chrono>
#include <thread>
#include <exception>

#include <util/threading.h>

#include "mask/MaskData.h"
#include "platform/FreeMemory.h"
#include "plugin/GuardedCycle.h"
#include "utils/TestHooks.h"
#include "utils/Utils.h"

namespace Plugin {

namespace {

constexpr std::chrono::milliseconds kMaskCycle{33};
// The detection thread's images and the host's frames are freed all the time too, in sizes
// that change with the performance preset and the picture: their pages are handed back this
// often, besides after every mask release.
constexpr std::chrono::seconds kReturnMemoryPeriod{10};

} // namespace

// Each cycle catches its own errors; what gets past them ends the thread, never the host.
int MorvaneFilter::Instance::StaticMaskThreadMain(Instance *instance)
{
	os_set_thread_name("morvane: masks");
	Guarded(instance->maskThreadErrors, "mask thread", [&] { instance->MaskThreadMain(); });
	return 0;
}

void MorvaneFilter::Instance::MaskThreadMain()
{
	bool lastDemoMode = false;
	auto lastReturn = std::chrono::steady_clock::now();
	while (!stopMaskThread) {
		Guarded(maskThreadErrors, "mask thread", [&] { MaskCycle(lastDemoMode); });
		const auto now = std::chrono::steady_clock::now();
		if (now - lastReturn >= kReturnMemoryPeriod) {
			Platform::ReturnFreeMemory();
			lastReturn = now;
		}
		std::unique_lock<std::mutex> lock(maskWakeMutex);
		maskWake.wait_for(lock, kMaskCycle, [this] { return stopMaskThread.load(); });
	}
}

void MorvaneFilter::Instance::MaskCycle(bool &lastDemoMode)
{
	std::string loadPath;
	bool loadDemo = false;
	std::string folder;
	std::unique_ptr<Mask::MaskData> released;
	{
		std::unique_lock<std::mutex> lock(instanceMutex, std::try_to_lock);
		if (!lock.owns_lock())
			return;
		if (const int64_t hold = Utils::TestHooks::Instance().maskCycleHoldMicros.load(std::memory_order_relaxed))
			std::this_thread::sleep_for(std::chrono::microseconds(hold));
		if (!currentMask && requestedMaskFile && !requestedMaskFile->empty())
			loadPath = *requestedMaskFile;
		else if (requestedMaskFile && *requestedMaskFile != loadedMaskFile)
			// A new choice: release the current mask now, load the choice in the next cycle.
			released = std::move(currentMask);
		const bool demo = demoMode;
		loadDemo = demo && !lastDemoMode;
		if (loadDemo)
			folder = demoFolder;
		lastDemoMode = demo;
	}
	bool releasedAny = released != nullptr;
	released.reset();

	if (!loadPath.empty()) {
		std::unique_ptr<Mask::MaskData> loaded = LoadMask(loadPath);
		std::unique_ptr<Mask::MaskData> previous; // none: only this thread sets the current mask
		{
			std::lock_guard<std::mutex> lock(instanceMutex);
			previous = std::move(currentMask);
			currentMask = std::move(loaded);
			loadedMaskFile = loadPath;
			// As in the cycle's first step: a choice made while the file loaded releases it.
			if (requestedMaskFile && *requestedMaskFile != loadedMaskFile)
				released = std::move(currentMask);
		}
		releasedAny = releasedAny || previous || released;
		previous.reset();
		released.reset();
	}

	if (loadDemo)
		releasedAny = LoadDemo(folder) || releasedAny;
	// A released mask's textures and meshes leave free pages inside the heap, below blocks
	// that stay; handed back here, off the video thread, they do not add up over the changes.
	if (releasedAny)
		Platform::ReturnFreeMemory();
}

std::unique_ptr<Mask::MaskData> MorvaneFilter::Instance::LoadMask(const std::string &path)
{
	blog(LOG_INFO, "[Morvane] Loading mask '%s'...", path.c_str());
	auto mask = std::make_unique<Mask::MaskData>();
	// Drawn through the filter's perspective camera: a model that comes through it is skipped.
	mask->SetPerspectiveCamera(true);
	// A filter being destroyed waits for the part or resource being read, not for the rest of
	// the file, nor for an effect check still running.
	mask->SetStopFlag(&stopMaskThread);
	{
		// The shared parts are stamped with the document that adds them, and the tick and
		// the render read and write them under the instance mutex.
		std::lock_guard<std::mutex> lock(instanceMutex);
		mask->AddPart("root", rootPart);
		mask->AddPart("world", worldPart);
		mask->AddPart("nose", nosePart);
	}
	try {
		mask->Load(path);
		if (mask->Stopped())
			blog(LOG_DEBUG, "[Morvane] Loading mask '%s' stopped: the filter is going.", path.c_str());
		else
			blog(LOG_INFO, "[Morvane] Loading mask '%s' successful!", path.c_str());
	} catch (const std::exception &e) {
		blog(LOG_ERROR, "[Morvane] Failed to load mask %s.", path.c_str());
		blog(LOG_DEBUG, "[Morvane] %s", e.what());
	} catch (...) {
		blog(LOG_ERROR, "[Morvane] Failed to load mask %s.", path.c_str());
	}
	return mask;
}

bool MorvaneFilter::Instance::LoadDemo(const std::string &folder)
{
	blog(LOG_DEBUG, "loading demo folder %s", folder.c_str());
	// An empty name means no folder, not the file system's root.
	std::vector<std::string> names;
	if (!folder.empty())
		names = Utils::ListFolder(folder, "*.json");

	std::vector<std::unique_ptr<Mask::MaskData>> loaded;
	loaded.reserve(names.size()); // no allocation between a load and its owner
	for (const std::string &name : names) {
		// A filter being destroyed does not wait for the rest of a long folder.
		if (stopMaskThread)
			break;
		loaded.push_back(LoadMask(folder + "/" + name));
		std::this_thread::sleep_for(std::chrono::microseconds(1));
	}

	{
		std::lock_guard<std::mutex> lock(instanceMutex);
		demoMasks.swap(loaded);
		demo.index = 0;
	}
	const bool releasedAny = !loaded.empty();
	loaded.clear(); // the previous demo masks, released outside the mutex
	return releasedAny;
}

} // namespace Plugin
