/*
 * Checks how pushed hashes are folded into one 64-bit key, how typed records are made and found
 * under such a key, and how a fixed particle budget is handed out. Push derives the new key from
 * the current one and Pop goes back to the key before it, so pushes and pops have to pair up.
 * GetData and FindData use the current key unless they are given one, and GetData makes the record
 * when the key has none.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "mask/InstanceDataStore.h"

namespace {

using Mask::InstanceDataStore;

// The non-zero default shows that a new record holds its member initialisers.
struct Counter : Mask::InstanceData {
	int value = 7;
};
struct Other : Mask::InstanceData {
	float value = 1.0f;
};

// Written out here instead of being read from the store, so a change of the constant there fails
// these tests.
constexpr uint64_t kGolden = UINT64_C(0x9e3779b9);

TEST(InstanceDataStoreKeys, PushOnEmptyStackAddsTheConstantAndPopReturnsToZero)
{
	InstanceDataStore store;
	EXPECT_EQ(store.CurrentKey(), 0u);
	store.Push(5);
	// With a key of 0 the shifts and the exclusive or add nothing, which leaves the hash plus the
	// constant.
	EXPECT_EQ(store.CurrentKey(), 5 + kGolden);
	store.Pop();
	EXPECT_EQ(store.CurrentKey(), 0u);
	EXPECT_EQ(store.Depth(), 0u);

	// The addition wraps modulo 2^64.
	store.Push(UINT64_MAX);
	EXPECT_EQ(store.CurrentKey(), kGolden - 1);
}

TEST(InstanceDataStoreKeys, CombineMatchesTheWrittenFormula)
{
	// The top bit is set, so an arithmetic right shift would start with 0xff instead of 0x3f and
	// miss the expected value.
	const uint64_t key = UINT64_C(0xfedcba9876543210);
	const uint64_t h = UINT64_C(0x0123456789abcdef);
	// key ^ (h + c + (key << 6) + (key >> 2)), with a logical right shift and wrapping adds.
	const uint64_t expected = key ^ (h + kGolden + UINT64_C(0xb72ea61d950c8400) + UINT64_C(0x3fb72ea61d950c84));
	EXPECT_EQ(InstanceDataStore::Combine(key, h), expected);
}

TEST(InstanceDataStoreKeys, PopRestoresTheKeyOfEveryLevel)
{
	InstanceDataStore store;
	const uint64_t chain[] = {UINT64_C(0xaf63dc4c8601ec8c), 17, UINT64_C(0x8000000000000001), 0, 42};
	// keys[0] is the key of the empty stack; keys[i] is the key at depth i.
	uint64_t keys[6] = {0};
	for (int i = 0; i < 5; ++i) {
		store.Push(chain[i]);
		keys[i + 1] = store.CurrentKey();
		EXPECT_EQ(keys[i + 1], InstanceDataStore::Combine(keys[i], chain[i]));
	}
	for (int i = 5; i > 0; --i) {
		EXPECT_EQ(store.CurrentKey(), keys[i]);
		store.Pop();
	}
	EXPECT_EQ(store.CurrentKey(), 0u);
	store.Pop(); // unmatched: harmless
	EXPECT_EQ(store.CurrentKey(), 0u);
}

TEST(InstanceDataStoreKeys, OrderOfHashesMatters)
{
	InstanceDataStore ab, ba;
	ab.Push(1);
	ab.Push(2);
	ba.Push(2);
	ba.Push(1);
	EXPECT_NE(ab.CurrentKey(), ba.CurrentKey());
}

TEST(InstanceDataStoreRecords, GetDataMakesOnceAndReturnsTheSameRecord)
{
	InstanceDataStore store;
	store.Push(11);
	auto first = store.GetData<Counter>();
	ASSERT_TRUE(first);
	EXPECT_EQ(first->value, 7);
	first->value = 99;
	auto again = store.GetData<Counter>();
	EXPECT_EQ(again, first);
	EXPECT_EQ(store.RecordCount(), 1u);
	// The current key and the explicit key reach the same record.
	EXPECT_EQ(store.GetData<Counter>(store.CurrentKey()), first);
	// Back at key 0, where no record exists yet, so a second one is made.
	store.Pop();
	EXPECT_NE(store.GetData<Counter>(), first);
}

TEST(InstanceDataStoreRecords, FindDataNeverMakesARecord)
{
	InstanceDataStore store;
	EXPECT_FALSE(store.FindData<Counter>(3));
	EXPECT_EQ(store.RecordCount(), 0u);
	auto made = store.GetData<Counter>(3);
	EXPECT_EQ(store.FindData<Counter>(3), made);
}

TEST(InstanceDataStoreRecords, ARecordOfAnotherTypeIsNeitherReturnedNorReplaced)
{
	InstanceDataStore store;
	auto held = store.GetData<Counter>(8);
	held->value = 5;
	// A key holds one record whatever its type, so asking for another type gives an empty pointer.
	EXPECT_FALSE(store.GetData<Other>(8));
	EXPECT_FALSE(store.FindData<Other>(8));
	EXPECT_EQ(store.GetData<Counter>(8), held);
	EXPECT_EQ(held->value, 5);
	EXPECT_EQ(store.RecordCount(), 1u);
}

TEST(InstanceDataStoreRecords, AnExplicitKeyIgnoresTheStack)
{
	InstanceDataStore store;
	auto fixed = store.GetData<Other>(1);
	store.Push(100);
	store.Push(200);
	EXPECT_EQ(store.GetData<Other>(1), fixed);
	EXPECT_EQ(store.FindData<Other>(1), fixed);
}

} // namespace

TEST(InstanceDataStoreParticles, TheBudgetIsGrantedUntilItIsSpent)
{
	Mask::InstanceDataStore store;
	constexpr int64_t budget = Mask::InstanceDataStore::ParticleBudget;
	// Starts as true so that the first check proves the call writes the flag even when it grants
	// nothing.
	bool first = true;
	EXPECT_EQ(store.TakeParticles(-5, &first), 0);
	EXPECT_FALSE(first);
	EXPECT_EQ(store.TakeParticles(budget - 10, &first), budget - 10);
	EXPECT_FALSE(first);
	EXPECT_EQ(store.TakeParticles(100, &first), 10) << "cut to what is left";
	EXPECT_TRUE(first);
	EXPECT_EQ(store.TakeParticles(100, &first), 0);
	EXPECT_FALSE(first) << "the shortfall is reported once";
	EXPECT_EQ(store.ParticlesLeft(), 0);
	EXPECT_EQ(store.TakeParticles(0, &first), 0);
	EXPECT_FALSE(first);
}
