// Sequences over a real image inside the live host: the sheet resolved through the document
// (a built-in image), the clocks kept per key chain in the store, and the matrix read back
// under the same chain as the update.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <graphics/matrix4.h>
#include <obs.h>

#include "TempFile.h"
#include "TestHost.h"
#include "gs/Texture.h"
#include "mask/InstanceDataStore.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/IBase.h"
#include "mask/resources/Image.h"
#include "mask/resources/Sequence.h"
#include "plugin/ModuleState.h"
#include "utils/Random.h"

namespace {

// The frame modes ignore the addressing.
constexpr Mask::Resource::Sequence::Addressing kFrameAddressing{Mask::Resource::MaterialWords::AddressMode::Clamp,
								 Mask::Resource::MaterialWords::AddressMode::Clamp};

using Mask::InstanceDataStore;
using Mask::Resource::IBase;
using Mask::Resource::Image;
using Mask::Resource::Sequence;
using Mask::Resource::SequenceInstanceData;

// A document read from JSON text, built and destroyed inside the graphics context.
class SequenceDoc : public ::testing::Test {
protected:
	void SetUp() override
	{
		Plugin::Module::SetPointer(TestHost::Host::Get()->Module());
		TestHost::Host::Get()->ClearLog();
		obs_enter_graphics();
		mask = std::make_unique<Mask::MaskData>();
	}
	void TearDown() override
	{
		mask.reset();
		obs_leave_graphics();
	}

	void Load(const std::string &json)
	{
		file = std::make_unique<TestHost::TempFile>(json);
		mask->Load(file->Path());
	}

	std::shared_ptr<Sequence> GetSequence(const std::string &name)
	{
		return std::dynamic_pointer_cast<Sequence>(mask->GetResource(name));
	}

	std::unique_ptr<TestHost::TempFile> file;
	std::unique_ptr<Mask::MaskData> mask;
};

const char *kSheet = R"({"parts": {"head": {"resource": "sheet"}},
	"resources": {"sheet": {"type": "sequence", "image": "imageWhite", "rows": 2, "cols": 4,
		"first": 0, "last": 7, "rate": 4}}})";

TEST_F(SequenceDoc, ReadsItsSheetFromABuiltInImage)
{
	Load(kSheet);
	auto sheet = GetSequence("sheet");
	ASSERT_NE(sheet, nullptr);
	EXPECT_EQ(sheet->GetType(), Mask::Resource::Type::Sequence);
	std::shared_ptr<Image> image = sheet->GetImage();
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(image, std::dynamic_pointer_cast<Image>(mask->GetResource("imageWhite")));
	ASSERT_NE(image->GetTexture(), nullptr);
	EXPECT_EQ(sheet->settings.cols, 4);
	EXPECT_EQ(sheet->settings.mode, Sequence::Mode::Repeat);
	EXPECT_EQ(TestHost::Host::Get()->LogCount("Sequence"), 0u);
}

TEST_F(SequenceDoc, SheetFaultsAfterTheImageLeaveTheSequenceAbsent)
{
	Load(R"({"parts": {}, "resources": {
		"norows": {"type": "sequence", "image": "imageWhite", "cols": 4, "first": 0, "last": 7},
		"badmode": {"type": "sequence", "image": "imageWhite", "rows": 1, "cols": 4, "first": 0, "last": 7,
			"mode": "Repeat"}}})");
	EXPECT_EQ(mask->GetResource("norows"), nullptr);
	EXPECT_EQ(TestHost::Host::Get()->LogCount("[Morvane] Sequence 'norows' has no rows value."), 1u);
	EXPECT_EQ(mask->GetResource("badmode"), nullptr);
	EXPECT_EQ(TestHost::Host::Get()->LogCount("[Morvane] Sequence 'badmode' has invalid mode 'Repeat'."), 1u);
	// Lookups are not remembered when they fail: the next request reads and logs again.
	EXPECT_EQ(mask->GetResource("norows"), nullptr);
	EXPECT_EQ(TestHost::Host::Get()->LogCount("[Morvane] Sequence 'norows' has no rows value."), 2u);
}

TEST_F(SequenceDoc, TickAdvancesTheClockThatTheDrawReads)
{
	Load(kSheet);
	auto sheet = GetSequence("sheet");
	ASSERT_NE(sheet, nullptr);
	std::shared_ptr<Mask::Part> head = mask->GetPart("head");
	ASSERT_NE(head, nullptr);

	const auto drawMatrix = [&] {
		matrix4 m;
		mask->store.Push(head->hash);
		sheet->GetTextureMatrix(head.get(), kFrameAddressing, &m);
		mask->store.Pop();
		return m;
	};

	// A draw before the first update shows frame 0 and starts nothing.
	matrix4 m = drawMatrix();
	EXPECT_FLOAT_EQ(m.x.x, 0.25f);
	EXPECT_FLOAT_EQ(m.x.w, 0.0f);
	EXPECT_FLOAT_EQ(m.y.y, 0.5f);
	EXPECT_FLOAT_EQ(m.y.w, 0.0f);

	// Six ticks of a frame time: frames 0, 1, 2, 3, 4, 5; frame 5 is column 1 of row 1.
	for (int i = 0; i < 6; ++i)
		mask->Tick(0.25f);
	m = drawMatrix();
	EXPECT_FLOAT_EQ(m.x.w, 0.25f);
	EXPECT_FLOAT_EQ(m.y.w, 0.5f);

	// The record sits under part, then sequence.
	const uint64_t key = InstanceDataStore::Combine(InstanceDataStore::Combine(0, head->hash), sheet->hash);
	auto clock = mask->store.FindData<SequenceInstanceData>(key);
	ASSERT_NE(clock, nullptr);
	EXPECT_EQ(clock->current, 5);
	EXPECT_EQ(mask->store.Depth(), 0u);
}

TEST_F(SequenceDoc, EachKeyChainKeepsItsOwnClock)
{
	Load(R"({"parts": {}, "resources": {"sheet": {"type": "sequence", "image": "imageWhite", "rows": 1,
		"cols": 8, "first": 0, "last": 7, "random-start": true}}})");
	auto sheet = GetSequence("sheet");
	ASSERT_NE(sheet, nullptr);
	Mask::Part part;
	part.mask = mask.get();
	part.hash = IBase::HashName("head");
	const uint64_t materialA = IBase::HashName("matA");
	const uint64_t materialB = IBase::HashName("matB");

	const auto update = [&](uint64_t material, float seconds) {
		mask->store.Push(part.hash);
		mask->store.Push(material);
		sheet->Update(&part, seconds);
		mask->store.Pop();
		mask->store.Pop();
	};
	const auto frame = [&](uint64_t material) {
		matrix4 m;
		mask->store.Push(part.hash);
		mask->store.Push(material);
		sheet->GetTextureMatrix(&part, kFrameAddressing, &m);
		mask->store.Pop();
		mask->store.Pop();
		return static_cast<int>(m.x.w * 8.0f + 0.5f);
	};

	// Each record draws its own start from the shared generator, once.
	Utils::Random::Seed(4242u);
	const int r1 = Utils::Random::Next();
	const int r2 = Utils::Random::Next();
	Utils::Random::Seed(4242u);
	update(materialA, 0.0f);
	update(materialB, 0.0f);
	const int startA = static_cast<int>(7.0f * (static_cast<float>(r1) / 32767.0f));
	const int startB = static_cast<int>(7.0f * (static_cast<float>(r2) / 32767.0f));
	EXPECT_EQ(frame(materialA), startA);
	EXPECT_EQ(frame(materialB), startB);

	// Only A runs on: B keeps its frame.
	update(materialA, 0.25f);
	update(materialA, 0.25f);
	EXPECT_EQ(frame(materialA), (startA + 1) % 8);
	EXPECT_EQ(frame(materialB), startB);
}

TEST_F(SequenceDoc, KeyHoldingAnotherRecordGivesTheIdentity)
{
	Load(kSheet);
	auto sheet = GetSequence("sheet");
	ASSERT_NE(sheet, nullptr);
	struct Other : Mask::InstanceData {
		int value = 9;
	};
	Mask::Part part;
	part.mask = mask.get();
	part.hash = IBase::HashName("p");
	mask->store.Push(part.hash);
	mask->store.Push(sheet->hash);
	auto other = mask->store.GetData<Other>();
	mask->store.Pop();

	sheet->Update(&part, 1.0f);
	matrix4 m, identity;
	sheet->GetTextureMatrix(&part, kFrameAddressing, &m);
	mask->store.Pop();
	matrix4_identity(&identity);
	EXPECT_EQ(std::memcmp(&m, &identity, sizeof(m)), 0);
	EXPECT_EQ(other->value, 9);
	EXPECT_EQ(mask->store.Depth(), 0u);
}

} // namespace
