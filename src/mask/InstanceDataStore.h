#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "mask/InstanceData.h"

namespace Mask {

// Typed state records of one mask document, keyed by the chain of name hashes that leads to
// a use of a resource (part, then each resource level, then a particle's identifier). While
// the document ticks or draws, every level pushes its hash around its work; the combination
// of the pushed hashes is the current key. Records are made on first request and live as
// long as the store. Not thread-safe: one document is driven by one thread at a time.
class InstanceDataStore {
public:
	static constexpr uint64_t Combine(uint64_t key, uint64_t hash) noexcept
	{
		return key ^ (hash + UINT64_C(0x9e3779b9) + (key << 6) + (key >> 2));
	}

	// Resources that update the resources they name stop below this depth of the key chain,
	// so that a crafted chain of resources in a mask file cannot exhaust the stack.
	static constexpr size_t MaxDepth = 64;

	// Particles that the emitter pools of one document may hold together: emitters drawn in
	// other emitters' particles multiply, and a crafted mask must not take all the memory.
	static constexpr int64_t ParticleBudget = 1000000;

	InstanceDataStore();

	// Grants up to `wanted` particles (none for a negative number) from what the budget has
	// left. `firstShortfall`, when given, is set when this is the first grant cut short.
	int64_t TakeParticles(int64_t wanted, bool *firstShortfall = nullptr) noexcept;
	int64_t ParticlesLeft() const noexcept { return m_particlesLeft; }

	void Push(uint64_t hash);
	// Removes the newest hash. The key is rebuilt from what is left, which equals the key
	// before the matching Push. A Pop without a Push does nothing.
	void Pop() noexcept;

	uint64_t CurrentKey() const noexcept { return m_currentKey; }
	size_t Depth() const noexcept { return m_keyStack.size(); }

	// The record of type T under the key, made when the key holds nothing; empty when the key
	// holds a record of another type (which stays as it is).
	template <class T> std::shared_ptr<T> GetData(uint64_t key)
	{
		auto found = m_records.find(key);
		if (found != m_records.end())
			return std::dynamic_pointer_cast<T>(found->second);
		auto record = std::make_shared<T>();
		m_records.emplace(key, record);
		return record;
	}
	template <class T> std::shared_ptr<T> GetData() { return GetData<T>(m_currentKey); }

	// The record of type T under the key, or empty; never makes one.
	template <class T> std::shared_ptr<T> FindData(uint64_t key) const
	{
		auto found = m_records.find(key);
		if (found == m_records.end())
			return nullptr;
		return std::dynamic_pointer_cast<T>(found->second);
	}

	size_t RecordCount() const noexcept { return m_records.size(); }

	// Keeps a hash on the key chain for a scope, exceptions included.
	class Scope {
	public:
		Scope(InstanceDataStore &store, uint64_t hash) : m_store(store) { m_store.Push(hash); }
		~Scope() { m_store.Pop(); }
		Scope(const Scope &) = delete;
		Scope &operator=(const Scope &) = delete;

	private:
		InstanceDataStore &m_store;
	};

private:
	uint64_t m_currentKey = 0;
	std::vector<uint64_t> m_keyStack;
	int64_t m_particlesLeft = ParticleBudget;
	bool m_particlesShort = false;
	std::unordered_map<uint64_t, std::shared_ptr<InstanceData>> m_records;
};

} // namespace Mask
