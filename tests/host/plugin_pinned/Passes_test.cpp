// The mask passes over several faces: the depth of every face is drawn before the colour of
// any, so a face's depth-only head hides what another face's mask puts behind it.
#include <gtest/gtest.h>

#include "PinnedSupport.h"

namespace {

using namespace Pinned;
using namespace PluginTest;
using TestHost::Host;

TEST(MaskPasses, EveryFacesDepthComesBeforeAnyFacesColour)
{
	// Two copies of the portrait's face side by side, as in the two-face test.
	const TestHost::Image portrait = Unfiltered("photos/astronaut.png");
	ASSERT_FALSE(portrait.Empty());
	const TwoFaces two = TwoFacesPicture(portrait);
	const TestHost::Image &canvas = two.picture;
	const std::string file = WriteScratch("occluded-faces.png", canvas);
	const int *faceX = two.faceX;
	const int faceY = two.faceY;

	// Each face wears a depth-only head, a blue square at the nose and, behind the head, a
	// red plate wide enough to reach behind the other face's head. The head's material is
	// green: the depth pass writes that colour too, and the clear before the colour pass
	// wipes it.
	Scene scene(file, Settings().Int("Mask", kOccluderMask));
	ASSERT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("2 faces detected", 100ms); }, 20s));
	TestHost::Image shown;
	auto bothNoses = [&] {
		shown = scene.Render();
		return IsBlue(shown.At(faceX[0], faceY)) && IsBlue(shown.At(faceX[1], faceY));
	};
	ASSERT_TRUE(WaitUntil(bothNoses, 20s)) << "not both faces wear the mask";
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	shown = scene.Render();

	// The plates are drawn: red shows beside and between the heads...
	const TestHost::Spot around = TestHost::Find(shown, IsRed);
	EXPECT_GT(around.count, 5000u);
	// ...but nowhere on either face, which both heads' depth hides them behind.
	for (int i = 0; i < 2; i++) {
		const TestHost::Spot onFace =
			TestHost::FindIn(shown, faceX[i] - 25, faceY - 40, faceX[i] + 25, faceY + 25, IsRed);
		EXPECT_EQ(onFace.count, 0u) << "face " << i;
	}
	EXPECT_EQ(TestHost::Find(shown, IsGreen).count, 0u) << "the depth pass's colour shows";
}

} // namespace
