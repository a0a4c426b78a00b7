// An animation drives a drawn model inside the live host: the model is rendered frame by frame
// and found in the read-back pixels where the channels put it.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <obs.h>

#include "../../unit/resources_animation/AnimationTestSupport.h"
#include "ReadBack.h"
#include "TempFile.h"
#include "TestHost.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/Type.h"
#include "plugin/ModuleState.h"

namespace {

using Mask::MaskData;
using AnimationTest::Base64;
using AnimationTest::ChannelJson;
using TestHost::Host;

constexpr uint32_t kSize = 64;

// An 8 × 8 red square around its part's origin, drawn flat with no depth test or culling; the
// part starts at (0, 32) and the animation moves it along x (16, 32, 48 at 1 fps) and widens
// it twofold in its third frame.
std::string AnimatedSquareMask()
{
	const std::string obj = "v -4 -4 0\nv 4 -4 0\nv 4 4 0\nv -4 4 0\n"
				"vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
				"f 1/1 2/2 3/3 4/4\n";
	return R"({"name": "animated square",
	  "parts": {"square": {"position": {"x": 0, "y": 32, "z": 0}, "resource": "squareModel"}},
	  "resources": {
	    "squareModel": {"type": "model", "mesh": "squareMesh", "material": "red"},
	    "squareMesh": {"type": "mesh", "data": ")" + Base64(obj) + R"("},
	    "red": {"type": "material", "effect": "effectDefault", "culling": "neither", "depth-test": "always",
	            "parameters": {"image": {"type": "image", "value": "imageRed"}}},
	    "slide": {"type": "animation", "duration": 3, "fps": 1, "channels": {
	      "x": )" + ChannelJson("square", "part-pos-x", {16, 32, 48}) + R"(,
	      "w": )" + ChannelJson("square", "part-scl-x", {1, 1, 2}) + R"(}}}})";
}

struct Span {
	int first = -1;
	int last = -1;
	int Width() const { return first < 0 ? 0 : last - first + 1; }
	float Centre() const { return (first + last + 1) * 0.5f; }
};

// The red columns of one row.
Span RedSpan(const TestHost::Image &picture, uint32_t row)
{
	Span span;
	for (uint32_t x = 0; x < picture.width; ++x) {
		const uint8_t *p = picture.At(x, row);
		if (p[0] > 200 && p[1] < 50 && p[2] < 50 && p[3] > 200) {
			if (span.first < 0)
				span.first = int(x);
			span.last = int(x);
		}
	}
	return span;
}

// Draws the colour pass of the mask into a cleared kSize × kSize target (pixel coordinates,
// y down) and reads it back. Inside the graphics context.
TestHost::Image DrawMask(MaskData &mask)
{
	return TestHost::DrawOffscreen(kSize, kSize, GS_ZS_NONE, [&] {
		gs_ortho(0.0f, float(kSize), 0.0f, float(kSize), -100.0f, 100.0f);
		gs_matrix_push();
		gs_matrix_identity();
		mask.Render(false);
		gs_matrix_pop();
	});
}

TEST(AnimationDraw, TheModelMovesAcrossFramesAsTheChannelsSay)
{
	Plugin::Module::SetPointer(Host::Get()->Module());
	TestHost::TempFile file(AnimatedSquareMask());
	auto root = std::make_shared<Mask::Part>();
	root->useQuaternion = true;

	obs_enter_graphics();
	auto mask = std::make_unique<MaskData>();
	mask->AddPart("root", root);
	mask->Load(file.Path());
	obs_leave_graphics();

	ASSERT_EQ(mask->Animations().size(), 1u);
	auto square = mask->GetPart("square");
	ASSERT_TRUE(square);
	ASSERT_EQ(square->resources.size(), 1u) << "the model did not load";
	ASSERT_EQ(square->resources[0]->GetType(), Mask::Resource::Type::Model);

	// Each tick advances the clock, then the frame is drawn with the moved part.
	const struct {
		float seconds;
		float centre;
		int width;
	} frames[] = {
		{0.0f, 16, 8},  // frame 0
		{0.5f, 16, 8},  // still frame 0
		{0.5f, 32, 8},  // frame 1 at 1 s
		{1.0f, 48, 16}, // frame 2: moved and widened
		{5.0f, 48, 16}, // past the end the last values hold
	};
	for (const auto &frame : frames) {
		mask->Tick(frame.seconds);
		obs_enter_graphics();
		const TestHost::Image picture = DrawMask(*mask);
		obs_leave_graphics();
		ASSERT_FALSE(picture.Empty());

		SCOPED_TRACE(testing::Message() << "after a tick of " << frame.seconds << " s");
		const Span span = RedSpan(picture, 32);
		EXPECT_NEAR(span.Centre(), frame.centre, 1.0f);
		EXPECT_NEAR(span.Width(), frame.width, 1);
		// Rows above and below the square stay clear; the square is 8 pixels high.
		EXPECT_EQ(RedSpan(picture, 32 - 6).Width(), 0);
		EXPECT_EQ(RedSpan(picture, 32 + 6).Width(), 0);
		EXPECT_NEAR(RedSpan(picture, 32 - 3).Centre(), frame.centre, 1.0f);
	}

	obs_enter_graphics();
	mask.reset();
	obs_leave_graphics();
}

} // namespace
