// The instance's mask thread: loads the chosen mask and the demo masks.
#include "plugin/MorvaneFilterInstance.h"

#include <chrono>
#include <exception>

#include "gs/GraphicsContext.h"
#include "mask/MaskData.h"
#include "plugin/GuardedCycle.h"
#include "utils/Utils.h"

namespace Plugin {

namespace {

constexpr std::chrono::milliseconds kMaskCycle{33};

} // namespace

// Each cycle catches its own errors; what gets past them ends the thread, never the host.
int MorvaneFilter::Instance::StaticMaskThreadMain(Instance *instance)
{
	Guarded(instance->maskThreadErrors, "mask thread", [&] { instance->MaskThreadMain(); });
	return 0;
}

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

} // namespace Plugin
