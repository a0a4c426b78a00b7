#include "utils/Random.h"

#include <mutex>
#include <random>

namespace Utils::Random {

namespace {

// Built on first use, so callers from other static initialisers find it ready.
struct Generator {
	std::mutex mutex;
	std::mt19937 engine{1u};
};

Generator &Instance()
{
	static Generator generator;
	return generator;
}

} // namespace

int Next()
{
	Generator &g = Instance();
	std::lock_guard<std::mutex> lock(g.mutex);
	// The top 15 bits of the engine's 32-bit output: uniform over 0..32767 and the same on
	// every standard library, unlike a distribution object.
	return static_cast<int>(g.engine() >> 17);
}

void Seed(uint32_t seed)
{
	Generator &g = Instance();
	std::lock_guard<std::mutex> lock(g.mutex);
	g.engine.seed(seed);
}

} // namespace Utils::Random
