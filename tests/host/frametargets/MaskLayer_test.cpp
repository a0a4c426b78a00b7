// The mask layer's clears: a clear of only what the last draws reached leaves the layer and
// its depth buffer as a whole clear does, for the draws that follow, frame after frame, and
// with the depth buffer shared by two layers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReadBack.h"
#include "gs/GraphicsContext.h"
#include "plugin/MaskLayer.h"

namespace {

using Plugin::DrawnRegion;
using Plugin::MaskLayer;
using Rect = GS::DrawBounds::Rect;

constexpr int32_t kWidth = 64, kHeight = 48;

struct Colour {
	uint8_t r, g, b;
};
constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// A solid rectangle at depth `z` (0 nearest, 1 furthest), depth-tested as the masks are.
void DrawRect(const Rect &rect, float z, Colour colour)
{
	gs_effect_t *solid = obs_get_base_effect(OBS_EFFECT_SOLID);
	vec4 value;
	vec4_set(&value, colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f);
	gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &value);
	gs_ortho(0.0f, float(kWidth), 0.0f, float(kHeight), 0.0f, 1.0f);
	gs_enable_depth_test(true);
	gs_depth_function(GS_LESS);
	gs_set_cull_mode(GS_NEITHER);
	gs_matrix_push();
	gs_matrix_translate3f(float(rect.left), float(rect.top), -z);
	while (gs_effect_loop(solid, "Solid"))
		gs_draw_sprite(nullptr, 0, uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top));
	gs_matrix_pop();
	gs_enable_depth_test(false);
}

struct Draw {
	Rect rect;
	float z;
	Colour colour;
	bool depthOnly = false; // as the masks' depth pass draws
};

Rect Around(const Rect &a, const Rect &b)
{
	return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
		    std::max(a.bottom, b.bottom)};
}

// One frame of a layer: begun, cleared, drawn and ended with the reach it is told.
void Frame(MaskLayer &layer, gs_zstencil_t *depth, DrawnRegion *depthDrawn, bool onlyWhereDrawn,
	   const std::vector<Draw> &draws, const DrawnRegion &reach, const DrawnRegion &depthReach)
{
	ASSERT_TRUE(layer.Begin(kWidth, kHeight, depth, depthDrawn));
	layer.Clear(onlyWhereDrawn);
	for (const Draw &d : draws) {
		gs_enable_color(!d.depthOnly, !d.depthOnly, !d.depthOnly, !d.depthOnly);
		DrawRect(d.rect, d.z, d.colour);
		gs_enable_color(true, true, true, true);
	}
	layer.End(reach, depthReach);
}

std::string Describe(const TestHost::Image &image, uint32_t x, uint32_t y)
{
	const uint8_t *p = image.At(x, y);
	return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
	       std::to_string(p[3]) + " at " + std::to_string(x) + "," + std::to_string(y);
}

// The pictures the two layers hold after each frame of the run below.
std::vector<TestHost::Image> DrawFrames(bool onlyWhereDrawn)
{
	GS::GraphicsContext graphics;
	gs_zstencil_t *depth = gs_zstencil_create(kWidth, kHeight, GS_Z32F);
	EXPECT_NE(depth, nullptr);
	DrawnRegion depthDrawn;
	MaskLayer first, second;
	std::vector<TestHost::Image> pictures;
	// Near the top rows: a scissor counted from the other end would miss them.
	const Rect a{4, 2, 20, 12}, b{30, 6, 50, 20}, c{8, 30, 40, 44}, d{44, 30, 60, 44};
	// A near red rectangle, and the depth alone of another...
	Frame(first, depth, &depthDrawn, onlyWhereDrawn, {{a, 0.2f, kRed}, {d, 0.1f, kRed, true}}, a, Around(a, d));
	pictures.push_back(TestHost::ReadBack(first.Texture()));
	// ...then, in the first one's place, half of it far behind (the depth it left must be
	// gone), green elsewhere, and blue behind where the depth alone was drawn...
	const Rect left{a.left, a.top, 12, a.bottom};
	Frame(first, depth, &depthDrawn, onlyWhereDrawn,
	      {{left, 0.8f, kBlue}, {b, 0.5f, kGreen}, {d, 0.5f, kBlue}}, Around(Around(left, b), d),
	      Around(Around(left, b), d));
	pictures.push_back(TestHost::ReadBack(first.Texture()));
	// ...a draw whose reach is not known...
	Frame(first, depth, &depthDrawn, onlyWhereDrawn, {{c, 0.3f, kRed}}, std::nullopt, std::nullopt);
	pictures.push_back(TestHost::ReadBack(first.Texture()));
	// ...a frame that draws nothing...
	Frame(first, depth, &depthDrawn, onlyWhereDrawn, {}, Rect{}, Rect{});
	pictures.push_back(TestHost::ReadBack(first.Texture()));
	// ...and a second layer on the same depth buffer, behind where the first one drew.
	Frame(first, depth, &depthDrawn, onlyWhereDrawn, {{b, 0.1f, kRed}}, b, b);
	Frame(second, depth, &depthDrawn, onlyWhereDrawn, {{b, 0.9f, kBlue}, {a, 0.9f, kGreen}}, Around(a, b),
	      Around(a, b));
	pictures.push_back(TestHost::ReadBack(second.Texture()));
	if (depth)
		gs_zstencil_destroy(depth);
	return pictures;
}

TEST(MaskLayer, ClearingOnlyWhatWasDrawnLeavesWhatAWholeClearDoes)
{
	const std::vector<TestHost::Image> whole = DrawFrames(false);
	const std::vector<TestHost::Image> part = DrawFrames(true);
	ASSERT_EQ(whole.size(), 5u);
	ASSERT_EQ(part.size(), whole.size());
	// The whole clears' pictures are the draws of their frame alone.
	const uint8_t *blue = whole[1].At(6, 4);
	EXPECT_TRUE(blue[2] == 255 && blue[0] == 0 && blue[3] == 255) << Describe(whole[1], 6, 4);
	const uint8_t *cleared = whole[1].At(16, 4);
	EXPECT_EQ(cleared[3], 0) << Describe(whole[1], 16, 4);
	EXPECT_EQ(whole[0].At(50, 36)[3], 0) << "the depth pass drew colour";
	EXPECT_EQ(whole[1].At(50, 36)[2], 255) << Describe(whole[1], 50, 36);
	for (size_t frame = 0; frame < whole.size(); frame++) {
		ASSERT_EQ(part[frame].width, uint32_t(kWidth));
		ASSERT_EQ(part[frame].height, uint32_t(kHeight));
		int differing = 0;
		std::string first;
		for (uint32_t y = 0; y < uint32_t(kHeight); y++)
			for (uint32_t x = 0; x < uint32_t(kWidth); x++)
				if (std::memcmp(part[frame].At(x, y), whole[frame].At(x, y), 4) != 0) {
					if (!differing++)
						first = Describe(part[frame], x, y) + ", a whole clear gives " +
							Describe(whole[frame], x, y);
				}
		EXPECT_EQ(differing, 0) << "frame " << frame << ": " << first;
	}
}

} // namespace
