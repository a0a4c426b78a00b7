// The head pose as the mask draw applies it: a part away from the nose follows the head's
// turn, on the side the head turns to, and mirrors with a mirrored picture.
#include <cmath>

#include <gtest/gtest.h>

#include "PinnedSupport.h"

namespace {

using namespace Pinned;
using namespace PluginTest;
using TestHost::Host;

struct Landing {
	TestHost::Spot nose;  // the red square
	TestHost::Spot above; // the green one
};

// Where the two squares land on the filtered picture, once both are drawn and settled.
Landing Land(const std::string &file)
{
	Scene scene(file, Settings().Int("Mask", kPoseMask));
	Landing landing;
	auto look = [&] {
		const TestHost::Image shown = scene.Render();
		landing.nose = TestHost::FindIn(shown, kFaceX - 120, kFaceY - 120, kFaceX + 120, kFaceY + 120, IsRed);
		landing.above = TestHost::FindIn(shown, kFaceX - 120, kFaceY - 120, kFaceX + 120, kFaceY + 120, IsGreen);
		return landing.nose.count > 50 && landing.above.count > 50;
	};
	EXPECT_TRUE(WaitUntil(look, 20s)) << file;
	// The poses are smoothed: let them settle on the still picture.
	EXPECT_TRUE(Host::Get()->RunFrames(60));
	look();
	return landing;
}

// Signed angle from a to b on the screen (y down), degrees; positive is clockwise.
double Turn(double ax, double ay, double bx, double by)
{
	return std::atan2(ax * by - ay * bx, ax * bx + ay * by) * 180.0 / M_PI;
}

TEST(PoseDraw, APartUpTheFaceTurnsWithTheHeadAndMirrorsWithThePicture)
{
	const TestHost::Image portrait = Unfiltered("photos/astronaut.png");
	ASSERT_EQ(portrait.width, 512u);
	const double kTurn = 20.0;
	const std::string upright = WriteScratch("pose-upright.png", Turned(portrait, 0.0, kFaceX, kFaceY, false));
	const std::string turned = WriteScratch("pose-turned.png", Turned(portrait, kTurn, kFaceX, kFaceY, false));
	const std::string mirrored = WriteScratch("pose-mirrored.png", Turned(portrait, kTurn, kFaceX, kFaceY, true));

	const Landing a = Land(upright);
	const Landing b = Land(turned);
	const Landing c = Land(mirrored);
	for (const Landing *l : {&a, &b, &c})
		ASSERT_TRUE(l->nose.count > 50 && l->above.count > 50);

	// Upright, the green square lies above the nose, about straight up the picture.
	const double ux = a.above.x - a.nose.x, uy = a.above.y - a.nose.y;
	EXPECT_LT(uy, -30.0);
	EXPECT_LT(std::abs(Turn(0.0, -1.0, ux, uy)), 12.0) << ux << ", " << uy;

	// The turned head carries it round by the picture's turn, in the same sense.
	const double tx = b.above.x - b.nose.x, ty = b.above.y - b.nose.y;
	EXPECT_NEAR(Turn(ux, uy, tx, ty), kTurn, 7.0) << "from " << ux << ", " << uy << " to " << tx << ", " << ty;

	// The mirrored picture mirrors where both land.
	const double w = double(portrait.width);
	EXPECT_NEAR(c.nose.x, w - b.nose.x, 6.0);
	EXPECT_NEAR(c.nose.y, b.nose.y, 6.0);
	EXPECT_NEAR(c.above.x, w - b.above.x, 6.0);
	EXPECT_NEAR(c.above.y, b.above.y, 6.0);
	EXPECT_NEAR(Turn(ux, uy, c.above.x - c.nose.x, c.above.y - c.nose.y), -kTurn, 7.0);
}

} // namespace
