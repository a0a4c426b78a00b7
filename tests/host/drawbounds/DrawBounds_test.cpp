// The reach of a mask's draws, which the filter composites its mask target through: every
// pixel that the shipped masks draw, in several poses, lies inside it, and it is not the
// whole picture; draws whose place on screen is not known (an embedded effect, geometry at or
// behind the eye) make it unknown, so that the whole target is composited.
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <graphics/quat.h>
#include <obs.h>

#include "ReadBack.h"
#include "TestHost.h"
#include "gs/DrawBounds.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "plugin/ModuleState.h"

namespace {

using GS::DrawBounds;
using TestHost::Host;

constexpr uint32_t kWidth = 640, kHeight = 360;
constexpr float kAspect = float(kWidth) / float(kHeight);

struct Pose {
	float x, y, z;         // the face's translation, as the pose solver gives it
	float ax, ay, az, rad; // its rotation, axis and angle
};

// A face ahead, one turned and off to one side, one tilted and further off the other way.
const Pose kPoses[] = {
	{0.0f, 0.0f, 45.0f, 0.0f, 1.0f, 0.0f, 0.0f},
	{7.0f, -4.0f, 40.0f, 0.0f, 1.0f, 0.0f, 0.5f},
	{-9.0f, 5.0f, 60.0f, 1.0f, 0.2f, 0.1f, -0.4f},
};

// A mask as the filter holds one: with its shared root, world and nose parts.
struct PosedMask {
	std::shared_ptr<Mask::Part> root = std::make_shared<Mask::Part>();
	std::shared_ptr<Mask::Part> world = std::make_shared<Mask::Part>();
	std::shared_ptr<Mask::Part> nose = std::make_shared<Mask::Part>(root);
	std::unique_ptr<Mask::MaskData> mask = std::make_unique<Mask::MaskData>();

	explicit PosedMask(const std::string &path)
	{
		for (Mask::Part *part : {root.get(), world.get(), nose.get()})
			part->useQuaternion = true;
		obs_enter_graphics();
		mask->AddPart("root", root);
		mask->AddPart("world", world);
		mask->AddPart("nose", nose);
		mask->Load(path);
		obs_leave_graphics();
	}
	~PosedMask()
	{
		obs_enter_graphics();
		mask.reset();
		obs_leave_graphics();
	}

	void Place(const Pose &pose)
	{
		vec3_set(&root->position, pose.x, pose.y, -pose.z);
		world->position = root->position;
		axisang rotation;
		axisang_set(&rotation, pose.ax, pose.ay, -pose.az, -pose.rad);
		quat_from_axisang(&root->qrotation, &rotation);
		root->localDirty = world->localDirty = true;
		// Long enough for emitters to fill the air round the head.
		for (int i = 0; i < 30; ++i) {
			mask->UpdateTransforms();
			mask->Tick(0.1f);
		}
	}

	// Both passes as the filter draws them, collecting the colour pass's reach.
	TestHost::Image Draw(bool *known, DrawBounds::Rect *reach)
	{
		return TestHost::DrawOffscreen(kWidth, kHeight, GS_Z32F, [&] {
			gs_perspective(70.0f / kAspect, kAspect, 1.0f, 15000.0f);
			gs_matrix_push();
			gs_matrix_identity();
			gs_enable_depth_test(true);
			gs_depth_function(GS_LESS);
			gs_set_cull_mode(GS_BACK);
			mask->UpdateTransforms();
			gs_enable_color(false, false, false, false);
			mask->Render(true);
			gs_enable_color(true, true, true, true);
			gs_enable_blending(true);
			gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_SRCALPHA,
						   GS_BLEND_INVSRCALPHA);
			DrawBounds::Begin(DrawBounds::Perspective(70.0f / kAspect, kAspect, 1.0f, 15000.0f),
					  kWidth, kHeight);
			mask->Render(false);
			*known = DrawBounds::End(reach);
			gs_matrix_pop();
			gs_enable_depth_test(false);
		});
	}
};

struct Drawn {
	size_t inside = 0, outside = 0;
	int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
};

Drawn Count(const TestHost::Image &picture, const DrawBounds::Rect &reach)
{
	Drawn d;
	for (uint32_t y = 0; y < picture.height; ++y)
		for (uint32_t x = 0; x < picture.width; ++x) {
			if (picture.At(x, y)[3] == 0)
				continue;
			const int ix = int(x), iy = int(y);
			const bool in = ix >= reach.left && ix < reach.right && iy >= reach.top && iy < reach.bottom;
			(in ? d.inside : d.outside)++;
			d.left = std::min(d.left, ix);
			d.top = std::min(d.top, iy);
			d.right = std::max(d.right, ix + 1);
			d.bottom = std::max(d.bottom, iy + 1);
		}
	return d;
}

class ShippedMaskReach : public testing::TestWithParam<int> {};

TEST_P(ShippedMaskReach, HoldsEveryDrawnPixel)
{
	Plugin::Module::SetPointer(Host::Get()->Module());
	const int number = GetParam();
	PosedMask posed(std::string(MORVANE_SOURCE_DIR) + "/data/masks/mask" + std::to_string(number) + ".json");
	// Masks 4, 9 and 10 draw with effects of their own, whose vertex shaders may put a
	// vertex anywhere.
	const bool ownEffects = number == 4 || number == 9 || number == 10;
	for (const Pose &pose : kPoses) {
		SCOPED_TRACE(testing::Message() << "mask " << number << ", face at " << pose.x << "," << pose.y << ","
						<< pose.z);
		posed.Place(pose);
		bool known = false;
		DrawBounds::Rect reach;
		const TestHost::Image picture = posed.Draw(&known, &reach);
		ASSERT_FALSE(picture.Empty());
		if (ownEffects) {
			EXPECT_FALSE(known);
			continue;
		}
		ASSERT_TRUE(known);
		const Drawn drawn = Count(picture, reach);
		ASSERT_GT(drawn.inside, 100u) << "the mask drew nothing to compare with";
		EXPECT_EQ(drawn.outside, 0u) << "reach " << reach.left << "," << reach.top << " to " << reach.right << ","
					     << reach.bottom << "; drawn " << drawn.left << "," << drawn.top << " to "
					     << drawn.right << "," << drawn.bottom;
		// Boxes round the meshes reach further than the pixels, but not much.
		const double reachArea = double(reach.right - reach.left) * double(reach.bottom - reach.top);
		const double drawnArea = double(drawn.right - drawn.left) * double(drawn.bottom - drawn.top);
		EXPECT_LT(reachArea, 4.0 * drawnArea);
	}
}

INSTANTIATE_TEST_SUITE_P(Masks, ShippedMaskReach, testing::Range(1, 11),
			 [](const auto &info) { return "Mask" + std::to_string(info.param); });

// Geometry round the eye itself, or nothing at all.
TEST(DrawReach, IsUnknownForABoxAtTheEyeAndEmptyWhenNothingIsDrawn)
{
	const matrix4 projection = DrawBounds::Perspective(70.0f / kAspect, kAspect, 1.0f, 15000.0f);
	obs_enter_graphics();
	gs_matrix_push();
	gs_matrix_identity();

	DrawBounds::Rect reach;
	DrawBounds::Begin(projection, kWidth, kHeight);
	EXPECT_TRUE(DrawBounds::End(&reach));
	EXPECT_TRUE(reach.Empty());

	vec3 low, high;
	vec3_set(&low, -1.0f, -1.0f, -10.0f);
	vec3_set(&high, 1.0f, 1.0f, 5.0f); // from ahead of the eye to behind it
	DrawBounds::Begin(projection, kWidth, kHeight);
	DrawBounds::AddBox(low, high);
	EXPECT_FALSE(DrawBounds::End(&reach));

	// Ahead of the eye and in the middle of the picture; reports outside a collection are
	// dropped, and an unknown draw spoils the rest.
	vec3_set(&low, -1.0f, -1.0f, -20.0f);
	vec3_set(&high, 1.0f, 1.0f, -18.0f);
	DrawBounds::AddUnknown();
	DrawBounds::Begin(projection, kWidth, kHeight);
	DrawBounds::AddBox(low, high);
	ASSERT_TRUE(DrawBounds::End(&reach));
	EXPECT_LT(reach.left, int(kWidth / 2));
	EXPECT_GT(reach.right, int(kWidth / 2));
	EXPECT_LT(reach.right - reach.left, int(kWidth / 4));
	DrawBounds::Begin(projection, kWidth, kHeight);
	DrawBounds::AddBox(low, high);
	DrawBounds::AddUnknown();
	EXPECT_FALSE(DrawBounds::End(&reach));

	gs_matrix_pop();
	obs_leave_graphics();
}

} // namespace
