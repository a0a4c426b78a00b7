// The face overlay is drawn on every frame while it is switched on: once its shaders exist,
// drawing it must not allocate on the heap. This program counts the global allocations that
// the counting thread makes while its flag is up (the host's own memory is not counted).
#include <cstdlib>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <obs.h>

#include "CountingAllocator.h"
#include "ReadBack.h"
#include "TestHost.h"
#include "face/DetectionResults.h"
#include "plugin/ModuleState.h"
#include "plugin/RenderHelper.h"

using TestHost::t_allocations;
using TestHost::t_counting;

namespace {

using Plugin::RenderHelper;
using TestHost::Host;

TEST(RenderHelperAllocation, TheFaceOverlayAllocatesNothingOnceDrawn)
{
	Plugin::Module::SetPointer(Host::Get()->Module());
	auto helper = std::make_unique<RenderHelper>();
	helper->SetSize(160, 120);

	auto faces = std::make_unique<Plugin::DetectionResults>();
	faces->count = 2;
	for (int32_t f = 0; f < faces->count; f++) {
		Plugin::DetectionResult &face = (*faces)[f];
		face.bounds = {10 + 70 * f, 20, 60 + 70 * f, 90};
		for (int32_t i = 0; i < Plugin::DetectionResult::LandmarkCount; i++)
			face.landmarks[i] = {15 + 70 * f + i % 40, 25 + i};
		face.translation = {0.0, 0.0, 40.0};
	}

	size_t counted = 0;
	const TestHost::Image picture = TestHost::DrawOffscreen(160, 120, GS_ZS_NONE, [&] {
		gs_ortho(0.0f, 160.0f, 0.0f, 120.0f, -100.0f, 100.0f);
		// The first frame builds the shader variants the overlay needs.
		helper->DrawFaces(*faces);
		t_allocations = 0;
		t_counting = true;
		for (int frame = 0; frame < 3; frame++) {
			helper->DrawFaces(*faces);
			helper->DrawLandmarks((*faces)[0].landmarks, 0, 255, 0);
			helper->DrawLines((*faces)[1].landmarks, 36, 41, true);
		}
		t_counting = false;
		counted = t_allocations;
	});
	ASSERT_EQ(picture.width, 160u) << "the target could not be drawn";
	EXPECT_EQ(counted, 0u);

	// It drew: the face bounds are outlined in yellow.
	const TestHost::Spot yellow = TestHost::FindIn(picture, 0, 0, 160, 120, [](const uint8_t *p) {
		return p[0] > 200 && p[1] > 200 && p[2] < 60;
	});
	EXPECT_GT(yellow.count, 100u);

	helper.reset();
	Plugin::Module::SetPointer(nullptr);
}

} // namespace
