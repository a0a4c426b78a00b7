// A steady-state tick of a document with an animation allocates nothing, whatever the length
// of the part names its channels write. This program counts every global allocation while a
// flag is up.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "CountingAllocator.h"
#include "../mask/MaskTestSupport.h"
#include "AnimationTestSupport.h"
#include "Json.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/Animation.h"

using TestHost::g_allocations;
using TestHost::g_counting;

namespace {

using Mask::MaskData;
using Mask::Part;
using Animation = Mask::Resource::Animation;
using AnimationTest::ChannelJson;

TEST(AnimationAllocation, SteadyTicksAllocateNothing)
{
	MaskData mask;
	MaskTest::BuiltInParts builtIns{mask};
	// Names longer than any short-string buffer.
	const std::string hat = "the-hat-on-top-of-the-head-part";
	const std::string brim = "the-brim-of-the-hat-on-the-head";
	mask.AddPart(hat, std::make_shared<Part>());
	mask.AddPart(brim, std::make_shared<Part>(mask.GetPart(hat)));

	TestHost::DataPtr data = TestHost::Json(
		"{\"duration\": 1, \"fps\": 30, \"channels\": {\"1\": " + ChannelJson(hat, "part-pos-x", {1, 2, 3}) +
		", \"2\": " + ChannelJson(brim, "part-scl-y", {2, 3}, "repeat") + "}}");
	auto bob = std::make_shared<Animation>(&mask, "bob-the-hat-up-and-down-animation", data.get());

	// The first tick makes the clock's record.
	bob->Update(builtIns.root.get(), 1.0f / 30.0f);
	mask.Tick(1.0f / 30.0f);

	g_allocations = 0;
	g_counting = true;
	for (int tick = 0; tick < 60; ++tick) {
		bob->Update(builtIns.root.get(), 1.0f / 30.0f);
		mask.Tick(1.0f / 30.0f);
	}
	g_counting = false;
	EXPECT_EQ(g_allocations.load(), 0u);
	EXPECT_EQ(mask.GetPart(brim)->scale.y, 3.0f);
}

} // namespace
