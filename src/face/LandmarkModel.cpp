#include "face/LandmarkModel.h"

#include <map>
#include <mutex>

#include <dlib/serialize.h>

namespace Plugin {

namespace {

// Never destroyed: detectors may still let go of a model while static objects are destroyed
// at process exit (the host does not unload the module).
struct Cache {
	std::mutex mutex;
	std::map<std::string, std::weak_ptr<const LandmarkRegressor>> models;
};

Cache &TheCache()
{
	static Cache *cache = new Cache();
	return *cache;
}

} // namespace

LandmarkModel::Model LandmarkModel::Acquire(const std::string &path)
{
	Cache &cache = TheCache();
	// Held while loading: a second instance made meanwhile waits for this load instead of
	// reading the same 100 MB again.
	std::lock_guard<std::mutex> lock(cache.mutex);
	for (auto it = cache.models.begin(); it != cache.models.end();)
		it = it->second.expired() ? cache.models.erase(it) : std::next(it);

	if (auto it = cache.models.find(path); it != cache.models.end())
		if (Model held = it->second.lock())
			return held;

	auto model = std::make_shared<LandmarkRegressor>();
	dlib::deserialize(path) >> *model;
	Model shared = std::move(model);
	cache.models[path] = shared;
	return shared;
}

} // namespace Plugin
