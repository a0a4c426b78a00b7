// A crafted chain of materials, each naming the one before as a texture, must not make the
// tick recurse once per link: the update stops at the store's depth bound.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "MaterialHostFixture.h"
#include "mask/InstanceDataStore.h"
#include "mask/resources/Sequence.h"

namespace {

class UpdateChain : public MaterialHostTest::MaskTest {};

std::string Name(const char *prefix, int i)
{
	char text[16];
	std::snprintf(text, sizeof(text), "%s%04d", prefix, i);
	return text;
}

TEST_F(UpdateChain, StopsAtTheDepthBound)
{
	// Parts listed in name order build each material after the one it names, so the chain
	// is built without nesting and only its update could go deep.
	constexpr int kLinks = 300;
	std::string parts, resources;
	for (int i = 0; i < kLinks; ++i) {
		parts += (i ? ",\n" : "") + std::string("\"") + Name("p", i) + "\": {\"resource\": \"" + Name("m", i) + "\"}";
		const std::string texture = i == 0 ? "clock" : Name("m", i - 1);
		resources += ",\n\"" + Name("m", i) +
			     "\": {\"type\": \"material\", \"effect\": \"effectDefault\", \"parameters\": "
			     "{\"image\": {\"type\": \"texture\", \"value\": \"" +
			     texture + "\"}}}";
	}
	Load("{\"parts\": {" + parts +
	     "},\n\"resources\": {\"clock\": {\"type\": \"sequence\", \"image\": \"imageWhite\", "
	     "\"rows\": 1, \"cols\": 2, \"first\": 0, \"last\": 1, \"rate\": 1.0}" +
	     resources + "}}");
	ASSERT_EQ(mask->Parts().size(), size_t(kLinks));
	ASSERT_GT(mask->Resources().size(), size_t(kLinks)) << "every link loaded";

	mask->Tick(0.5f);
	EXPECT_EQ(mask->store.Depth(), 0u);
	// Each part that reaches the sequence gives it a clock of its own; the parts whose chain
	// is deeper than the bound never reach it.
	const size_t clocks = mask->store.RecordCount();
	EXPECT_GT(clocks, 10u);
	EXPECT_LT(clocks, size_t(kLinks) / 2) << "without the bound every part reaches it";
	EXPECT_LE(clocks, Mask::InstanceDataStore::MaxDepth);
}

} // namespace
