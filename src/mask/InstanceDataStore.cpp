#include "mask/InstanceDataStore.h"

#include <algorithm>

namespace Mask {

namespace {
// Part, resource levels and a particle: a few levels at most. Reserved up front so steady
// ticking and drawing never allocate here.
constexpr size_t kExpectedDepth = 16;
} // namespace

InstanceDataStore::InstanceDataStore()
{
	m_keyStack.reserve(kExpectedDepth);
}

void InstanceDataStore::Push(uint64_t hash)
{
	m_currentKey = Combine(m_currentKey, hash);
	m_keyStack.push_back(hash);
}

void InstanceDataStore::Pop() noexcept
{
	if (m_keyStack.empty())
		return;
	m_keyStack.pop_back();
	uint64_t key = 0;
	for (uint64_t hash : m_keyStack)
		key = Combine(key, hash);
	m_currentKey = key;
}

int64_t InstanceDataStore::TakeParticles(int64_t wanted, bool *firstShortfall) noexcept
{
	const int64_t granted = std::clamp<int64_t>(wanted, 0, m_particlesLeft);
	m_particlesLeft -= granted;
	const bool shortfall = granted < wanted;
	if (firstShortfall)
		*firstShortfall = shortfall && !m_particlesShort;
	m_particlesShort = m_particlesShort || shortfall;
	return granted;
}

} // namespace Mask
