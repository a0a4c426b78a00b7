/*
 * Hands out render targets by frame size through a process-wide registry of weak pointers. The
 * registry never keeps a pair alive: the callers' shared pointers do, and the last release runs
 * the destructor. A render brackets its use of a pair with Take and Give, and falls back to a
 * private pair, which the registry never sees, when Take fails.
 */
#include "plugin/FrameTargets.h"

#include <map>
#include <mutex>
#include <utility>

#include "gs/GraphicsContext.h"

namespace Plugin {

namespace {

using Size = std::pair<int32_t, int32_t>;

// Never destroyed: an instance may release its pair while static objects are destroyed at
// process exit.
struct Registry {
	std::mutex mutex;
	std::map<Size, std::weak_ptr<FrameTargets>> pairs;
};

Registry &TheRegistry()
{
	static Registry *registry = new Registry();
	return *registry;
}

} // namespace

FrameTargets::FrameTargets(int32_t width, int32_t height, bool shared)
	: m_width(width), m_height(height), m_shared(shared)
{
	GS::GraphicsContext graphics;
	m_capture = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
}

FrameTargets::~FrameTargets()
{
	GS::GraphicsContext graphics;
	if (m_capture)
		gs_texrender_destroy(m_capture);
	if (m_depth)
		gs_zstencil_destroy(m_depth);
}

gs_zstencil_t *FrameTargets::Depth()
{
	// A failed creation leaves the pointer null, so the next call tries again.
	if (!m_depth)
		m_depth = gs_zstencil_create(static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height), GS_Z32F);
	return m_depth;
}

std::shared_ptr<FrameTargets> FrameTargets::Shared(int32_t width, int32_t height)
{
	Registry &registry = TheRegistry();
	// Held until the new pair is stored, so two callers cannot each make a shared pair of one
	// size.
	std::lock_guard<std::mutex> lock(registry.mutex);
	// Drops the entries of sizes nobody holds now, or the map would grow with each new frame size.
	for (auto it = registry.pairs.begin(); it != registry.pairs.end();)
		it = it->second.expired() ? registry.pairs.erase(it) : std::next(it);
	std::weak_ptr<FrameTargets> &slot = registry.pairs[{width, height}];
	if (std::shared_ptr<FrameTargets> held = slot.lock())
		return held;
	std::shared_ptr<FrameTargets> made(new FrameTargets(width, height, true));
	slot = made;
	return made;
}

std::shared_ptr<FrameTargets> FrameTargets::Private(int32_t width, int32_t height)
{
	return std::shared_ptr<FrameTargets>(new FrameTargets(width, height, false));
}

long FrameTargets::SharedHolders(int32_t width, int32_t height)
{
	Registry &registry = TheRegistry();
	std::lock_guard<std::mutex> lock(registry.mutex);
	auto it = registry.pairs.find({width, height});
	// An expired entry that has not been swept yet also counts 0.
	return it == registry.pairs.end() ? 0 : it->second.use_count();
}

bool FrameTargets::Take()
{
	// A plain flag without a lock: it relies on renders running one after the other, and catches
	// only nested use.
	if (m_taken)
		return false;
	m_taken = true;
	return true;
}

void FrameTargets::Give()
{
	m_taken = false;
}

} // namespace Plugin
