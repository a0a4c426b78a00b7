// The render helper inside the live host: the grey conversion, the overlays drawn with the
// host's solid effect, the face overlay, and a data folder without the helper's effects.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <graphics/matrix4.h>
#include <obs.h>

#include "ReadBack.h"
#include "TestHost.h"
#include "face/DetectionResults.h"
#include "gs/GraphicsContext.h"
#include "plugin/ModuleState.h"
#include "plugin/RenderHelper.h"

namespace {

using Plugin::RenderHelper;
using TestHost::Host;

struct Rgba {
	uint8_t r, g, b, a;
	bool operator==(const Rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

const Rgba Transparent{0, 0, 0, 0};

struct Picture {
	int w = 0, h = 0;
	std::vector<Rgba> pixels; // top row first

	Rgba At(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }
	bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
	// The colour at (x, y) or one of its eight neighbours: line rasterisation may put a line
	// that runs along a pixel edge on either side of it.
	bool Near(int x, int y, Rgba c) const
	{
		for (int dy = -1; dy <= 1; dy++)
			for (int dx = -1; dx <= 1; dx++)
				if (Inside(x + dx, y + dy) && At(x + dx, y + dy) == c)
					return true;
		return false;
	}
	int Count(Rgba c) const { return static_cast<int>(std::count(pixels.begin(), pixels.end(), c)); }
};

// Inside the graphics context: reads a GS_RGBA texture back.
Picture ReadRgba(gs_texture_t *texture)
{
	EXPECT_EQ(gs_texture_get_color_format(texture), GS_RGBA);
	const TestHost::Image image = TestHost::ReadBack(texture);
	Picture picture;
	picture.w = static_cast<int>(image.width);
	picture.h = static_cast<int>(image.height);
	picture.pixels.resize(static_cast<size_t>(picture.w) * picture.h);
	std::memcpy(picture.pixels.data(), image.rgba.data(), image.rgba.size());
	return picture;
}

// Inside the graphics context: reads a GS_R8 texture back, rows top first. The back end pads
// one-byte rows to four bytes whatever line size it reports.
std::vector<uint8_t> ReadR8(gs_texture_t *texture, int w, int h)
{
	std::vector<uint8_t> grey;
	EXPECT_EQ(gs_texture_get_color_format(texture), GS_R8);
	EXPECT_EQ(gs_texture_get_width(texture), static_cast<uint32_t>(w));
	EXPECT_EQ(gs_texture_get_height(texture), static_cast<uint32_t>(h));
	gs_stagesurf_t *stage = gs_stagesurface_create(w, h, GS_R8);
	gs_stage_texture(stage, texture);
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	if (gs_stagesurface_map(stage, &data, &linesize)) {
		const size_t stride = std::max<size_t>(linesize, (static_cast<size_t>(w) + 3) & ~size_t(3));
		for (int y = 0; y < h; y++)
			grey.insert(grey.end(), data + y * stride, data + y * stride + w);
		gs_stagesurface_unmap(stage);
	}
	gs_stagesurface_destroy(stage);
	return grey;
}

// Draws into a cleared, transparent w x h target in pixel coordinates (y down) and reads it back.
Picture Draw(int w, int h, const std::function<void()> &draw)
{
	obs_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	Picture picture;
	if (gs_texrender_begin(target, w, h)) {
		vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR, &clear, 1.0f, 0);
		gs_ortho(0.0f, float(w), 0.0f, float(h), -100.0f, 100.0f);
		gs_blend_state_push();
		gs_enable_blending(false);
		gs_enable_depth_test(false);
		gs_set_cull_mode(GS_NEITHER);
		draw();
		gs_blend_state_pop();
		gs_texrender_end(target);
		picture = ReadRgba(gs_texrender_get_texture(target));
	}
	gs_texrender_destroy(target);
	obs_leave_graphics();
	EXPECT_EQ(picture.w, w) << "the target could not be drawn";
	return picture;
}

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by)
{
	const double dx = bx - ax, dy = by - ay;
	const double len2 = dx * dx + dy * dy;
	double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
	t = std::clamp(t, 0.0, 1.0);
	return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

struct Segment {
	double ax, ay, bx, by;
};

// Every pixel of colour `c` lies within `slack` of one of the segments (pixel centres are at +0.5).
void ExpectOnlyOnSegments(const Picture &picture, Rgba c, const std::vector<Segment> &segments, double slack)
{
	int stray = 0;
	for (int y = 0; y < picture.h; y++)
		for (int x = 0; x < picture.w; x++) {
			if (!(picture.At(x, y) == c))
				continue;
			double best = 1e9;
			for (const Segment &s : segments)
				best = std::min(best, DistanceToSegment(x + 0.5, y + 0.5, s.ax, s.ay, s.bx, s.by));
			if (best > slack && stray++ < 5)
				ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << best << " away from every line";
		}
	EXPECT_EQ(stray, 0);
}

void ExpectSegmentDrawn(const Picture &picture, Rgba c, const Segment &s)
{
	// Its middle and the points a quarter from each end.
	for (double t : {0.25, 0.5, 0.75}) {
		const int x = static_cast<int>(std::floor(s.ax + t * (s.bx - s.ax)));
		const int y = static_cast<int>(std::floor(s.ay + t * (s.by - s.ay)));
		EXPECT_TRUE(picture.Near(x, y, c)) << "segment (" << s.ax << ", " << s.ay << ")-(" << s.bx << ", " << s.by
						   << ") missing at " << x << ", " << y;
	}
}

std::unique_ptr<RenderHelper> MakeHelper()
{
	return std::make_unique<RenderHelper>();
}

// Landmarks laid out so that every polyline gets a circle of its own on a 3 x 3 grid of
// 40-pixel cells: the points of a range run from 0 to 300 degrees, so the closing chord of a
// closed range is the only line across the 300-to-360 degree gap.
RenderHelper::Landmarks CircleLandmarks(double originX, double originY)
{
	RenderHelper::Landmarks points{};
	for (size_t r = 0; r < RenderHelper::LandmarkRanges.size(); r++) {
		const auto &range = RenderHelper::LandmarkRanges[r];
		const double cx = originX + 20 + 40 * (r % 3), cy = originY + 20 + 40 * (r / 3);
		const int n = range.last - range.first + 1;
		for (int k = 0; k < n; k++) {
			// Point 30 starts the lower nose and ends the bridge: the bridge ends where the nose begins.
			if (range.first + k == 30 && r == 3)
				continue;
			const double a = (n > 1 ? 300.0 * k / (n - 1) : 0.0) * M_PI / 180.0;
			points[range.first + k] = {static_cast<int32_t>(std::lround(cx + 15 * std::cos(a))),
						   static_cast<int32_t>(std::lround(cy + 15 * std::sin(a)))};
		}
	}
	return points;
}

std::vector<Segment> LandmarkSegments(const RenderHelper::Landmarks &points, bool withClosing)
{
	std::vector<Segment> segments;
	for (const auto &range : RenderHelper::LandmarkRanges) {
		for (int i = range.first; i < range.last; i++)
			segments.push_back({double(points[i].x), double(points[i].y), double(points[i + 1].x),
					    double(points[i + 1].y)});
		if (range.closed && withClosing)
			segments.push_back({double(points[range.last].x), double(points[range.last].y),
					    double(points[range.first].x), double(points[range.first].y)});
	}
	return segments;
}

class RenderHelperTest : public testing::Test {
protected:
	void SetUp() override { Plugin::Module::SetPointer(Host::Get()->Module()); }
	void TearDown() override { Plugin::Module::SetPointer(nullptr); }
};

} // namespace

TEST_F(RenderHelperTest, BuildsItsBuffersAndEffects)
{
	Host::Get()->ClearLog();
	auto helper = MakeHelper();
	EXPECT_TRUE(helper->HasColorConversion());
	EXPECT_EQ(Host::Get()->LogCount("Cannot open color_conversion.effect"), 0u);
	EXPECT_EQ(Host::Get()->LogCount("Cannot load phong effect"), 0u);
	for (int32_t i = 0; i <= 4; i++)
		EXPECT_NE(helper->GetVertexBuffer(i), nullptr) << i;
	EXPECT_EQ(helper->GetVertexBuffer(-1), nullptr);
	EXPECT_EQ(helper->GetVertexBuffer(5), nullptr);
	EXPECT_EQ(helper->Width(), 0);
	EXPECT_EQ(helper->Height(), 0);

	// Many helpers in a row (each instance owns one): nothing piles up or breaks.
	for (int i = 0; i < 20; i++)
		MakeHelper();
}

TEST_F(RenderHelperTest, ConvertToLumaWritesRec601LumaAtEachSize)
{
	auto helper = MakeHelper();
	const Rgba palette[] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},   {255, 255, 255, 255},
				{0, 0, 0, 255},     {128, 64, 32, 255}, {10, 200, 90, 255}, {250, 250, 0, 128},
				{40, 40, 200, 255}, {90, 10, 160, 255}, {200, 150, 100, 0}};
	const int paletteSize = static_cast<int>(std::size(palette));

	obs_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_R8, GS_ZS_NONE);
	obs_leave_graphics();

	// One target for both sizes, as a capture slot reuses its grey target: the second size
	// makes the host rebuild the texture.
	struct Size {
		int w, h;
	} const sizes[] = {{8, 6}, {7, 5}, {13, 3}};
	for (const Size size : sizes) {
		SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
		// A source at twice the size, each 2 x 2 block one colour: the down-scaled texel is
		// the block's colour exactly.
		const int sw = size.w * 2, sh = size.h * 2;
		std::vector<Rgba> source(static_cast<size_t>(sw) * sh);
		auto colourOf = [&](int bx, int by) { return palette[(bx + 3 * by) % paletteSize]; };
		for (int y = 0; y < sh; y++)
			for (int x = 0; x < sw; x++)
				source[static_cast<size_t>(y) * sw + x] = colourOf(x / 2, y / 2);

		std::vector<uint8_t> grey;
		{
			GS::GraphicsContext context;
			const uint8_t *levels[] = {reinterpret_cast<const uint8_t *>(source.data())};
			gs_texture_t *texture = gs_texture_create(sw, sh, GS_RGBA, 1, levels, 0);
			ASSERT_NE(texture, nullptr);

			struct gs_rect viewportBefore, viewportAfter;
			gs_get_viewport(&viewportBefore);
			matrix4 matrixBefore, matrixAfter;
			gs_matrix_get(&matrixBefore);
			gs_set_cull_mode(GS_BACK);

			helper->ConvertToLuma(texture, target, size.w, size.h);

			gs_get_viewport(&viewportAfter);
			gs_matrix_get(&matrixAfter);
			EXPECT_EQ(viewportAfter.cx, viewportBefore.cx);
			EXPECT_EQ(viewportAfter.cy, viewportBefore.cy);
			EXPECT_EQ(std::memcmp(&matrixAfter, &matrixBefore, sizeof(matrix4)), 0);
			EXPECT_EQ(gs_get_cull_mode(), GS_NEITHER);

			grey = ReadR8(gs_texrender_get_texture(target), size.w, size.h);
			gs_texture_destroy(texture);
		}

		ASSERT_EQ(grey.size(), static_cast<size_t>(size.w) * size.h);
		for (int y = 0; y < size.h; y++)
			for (int x = 0; x < size.w; x++) {
				const Rgba c = colourOf(x, y);
				// Alpha plays no part: a half or fully transparent pixel has its colour's luma.
				const double luma = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
				EXPECT_NEAR(grey[static_cast<size_t>(y) * size.w + x], luma, 1.0)
					<< "at " << x << ", " << y << " from " << int(c.r) << "," << int(c.g) << "," << int(c.b);
			}
	}

	obs_enter_graphics();
	gs_texrender_destroy(target);
	obs_leave_graphics();
}

TEST_F(RenderHelperTest, ConvertToLumaIgnoresAnEmptySize)
{
	auto helper = MakeHelper();
	obs_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_R8, GS_ZS_NONE);
	const uint32_t white = 0xffffffff;
	const uint8_t *levels[] = {reinterpret_cast<const uint8_t *>(&white)};
	gs_texture_t *texture = gs_texture_create(1, 1, GS_RGBA, 1, levels, 0);
	for (const auto &size : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-3, 4}}) {
		helper->ConvertToLuma(texture, target, size.first, size.second);
		EXPECT_EQ(gs_texrender_get_texture(target), nullptr) << size.first << "x" << size.second;
	}
	gs_texture_destroy(texture);
	gs_texrender_destroy(target);
	obs_leave_graphics();
}

TEST_F(RenderHelperTest, DrawRectOutlinesInTheCurrentColour)
{
	auto helper = MakeHelper();
	const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
	Picture picture = Draw(64, 64, [&] {
		helper->SetColor(255, 0, 0, 255);
		helper->DrawRect(10, 20, 30, 40);
		// The colour stays for the next overlay, though the host dropped it after the first.
		helper->DrawRect(40, 5, 60, 15);
		helper->SetColor(0, 0, 255, 255);
		helper->DrawRect(45, 30, 55, 60);
	});
	ASSERT_EQ(picture.h, 64);

	const std::vector<Segment> redLines = {{10, 20, 30, 20}, {30, 20, 30, 40}, {30, 40, 10, 40}, {10, 40, 10, 20},
					       {40, 5, 60, 5},   {60, 5, 60, 15},   {60, 15, 40, 15}, {40, 15, 40, 5}};
	for (const Segment &s : redLines)
		ExpectSegmentDrawn(picture, red, s);
	ExpectOnlyOnSegments(picture, red, redLines, 1.3);

	const std::vector<Segment> blueLines = {{45, 30, 55, 30}, {55, 30, 55, 60}, {55, 60, 45, 60}, {45, 60, 45, 30}};
	for (const Segment &s : blueLines)
		ExpectSegmentDrawn(picture, blue, s);
	ExpectOnlyOnSegments(picture, blue, blueLines, 1.3);

	// Outlines only, nothing else drawn.
	EXPECT_EQ(picture.At(20, 30), Transparent);
	EXPECT_EQ(picture.At(50, 45), Transparent);
	EXPECT_EQ(picture.Count(red) + picture.Count(blue) + picture.Count(Transparent), 64 * 64);
}

TEST_F(RenderHelperTest, DrawLinesClosesOnlyWhenAsked)
{
	auto helper = MakeHelper();
	const RenderHelper::Landmarks points = CircleLandmarks(0, 0);
	const auto &eye = RenderHelper::LandmarkRanges[5];
	ASSERT_EQ(eye.first, 36);
	const Rgba white{255, 255, 255, 255};
	const Segment closing{double(points[41].x), double(points[41].y), double(points[36].x), double(points[36].y)};
	std::vector<Segment> open;
	for (int i = 36; i < 41; i++)
		open.push_back({double(points[i].x), double(points[i].y), double(points[i + 1].x), double(points[i + 1].y)});

	for (bool closed : {false, true}) {
		SCOPED_TRACE(closed ? "closed" : "open");
		Picture picture = Draw(120, 120, [&] {
			helper->SetColor(255, 255, 255, 255);
			helper->DrawLines(points, 36, 41, closed);
			// Ranges outside the landmarks draw nothing.
			helper->DrawLines(points, 60, 68, true);
			helper->DrawLines(points, -1, 3, false);
			helper->DrawLines(points, 5, 4, false);
		});
		ASSERT_EQ(picture.h, 120);
		for (const Segment &s : open)
			ExpectSegmentDrawn(picture, white, s);
		std::vector<Segment> expected = open;
		if (closed) {
			ExpectSegmentDrawn(picture, white, closing);
			expected.push_back(closing);
		}
		ExpectOnlyOnSegments(picture, white, expected, 1.3);
		const int mx = static_cast<int>((closing.ax + closing.bx) / 2), my = static_cast<int>((closing.ay + closing.by) / 2);
		EXPECT_EQ(picture.At(mx, my) == white, closed);
	}
}

TEST_F(RenderHelperTest, DrawLandmarksDrawsTheNinePolylinesInOneColour)
{
	auto helper = MakeHelper();
	const RenderHelper::Landmarks points = CircleLandmarks(0, 0);
	const Rgba cyan{0, 255, 255, 255};
	Picture picture = Draw(120, 120, [&] {
		helper->SetColor(255, 0, 0, 255);
		helper->DrawLandmarks(points, 0, 255, 255);
	});
	ASSERT_EQ(picture.h, 120);
	const std::vector<Segment> segments = LandmarkSegments(points, true);
	for (const Segment &s : segments)
		ExpectSegmentDrawn(picture, cyan, s);
	ExpectOnlyOnSegments(picture, cyan, segments, 1.3);
	EXPECT_EQ(picture.Count(cyan) + picture.Count(Transparent), 120 * 120) << "one colour for all of it";
	// The open ranges have no closing chord (the bridge ends in the next cell, at the nose).
	for (const auto &range : RenderHelper::LandmarkRanges) {
		if (range.closed || range.last == 30)
			continue;
		const int mx = (points[range.first].x + points[range.last].x) / 2;
		const int my = (points[range.first].y + points[range.last].y) / 2;
		EXPECT_EQ(picture.At(mx, my), Transparent) << range.first << ".." << range.last;
	}
}

TEST_F(RenderHelperTest, DrawFacesDrawsBoundsLandmarksAndAxesAtTheFace)
{
	auto helper = MakeHelper();
	const int w = 320, h = 240;
	const Rgba yellow{255, 255, 0, 255}, green{0, 255, 0, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};

	// One face right of and below the centre: the nose at (tx, ty, tz) projects through the
	// axes' camera (vertical field of view 70 / aspect) into the middle of the bounds.
	auto faces = std::make_unique<Plugin::DetectionResults>();
	faces->count = 1;
	Plugin::DetectionResult &face = (*faces)[0];
	face.bounds = {140, 100, 260, 220};
	face.landmarks = CircleLandmarks(140, 100);
	face.translation = {10.0, 8.0, 60.0};
	face.rotation = {0.6, 0.8, 0.0, 0.4};
	const double fov = 70.0 / (double(w) / h) * M_PI / 180.0;
	const double f = (h / 2.0) / std::tan(fov / 2.0);
	const double noseX = w / 2.0 + f * face.translation.x / face.translation.z;
	const double noseY = h / 2.0 + f * face.translation.y / face.translation.z;
	ASSERT_GT(noseX, face.bounds.left + 10);
	ASSERT_LT(noseX, face.bounds.right - 10);
	ASSERT_GT(noseY, face.bounds.top + 10);
	ASSERT_LT(noseY, face.bounds.bottom - 10);

	Picture picture = Draw(w, h, [&] {
		helper->SetSize(w, h);
		helper->DrawFaces(*faces);
	});
	ASSERT_EQ(picture.h, h);
	EXPECT_EQ(helper->Width(), w);

	// Bounds in yellow, exactly on the rectangle.
	const auto &b = face.bounds;
	const std::vector<Segment> outline = {{double(b.left), double(b.top), double(b.right), double(b.top)},
					      {double(b.right), double(b.top), double(b.right), double(b.bottom)},
					      {double(b.right), double(b.bottom), double(b.left), double(b.bottom)},
					      {double(b.left), double(b.bottom), double(b.left), double(b.top)}};
	for (const Segment &s : outline)
		ExpectSegmentDrawn(picture, yellow, s);
	ExpectOnlyOnSegments(picture, yellow, outline, 1.3);

	// Landmarks in green inside the bounds (the green y axis may cross them).
	for (const Segment &s : LandmarkSegments(face.landmarks, true))
		ExpectSegmentDrawn(picture, green, s);

	// The three axes start at the projected nose tip.
	for (const Rgba axis : {red, green, blue}) {
		double nearest = 1e9;
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++)
				if (picture.At(x, y) == axis)
					nearest = std::min(nearest, std::hypot(x + 0.5 - noseX, y + 0.5 - noseY));
		EXPECT_LT(nearest, 2.5) << "axis " << int(axis.r) << "," << int(axis.g) << "," << int(axis.b)
				       << " does not start at the nose (" << noseX << ", " << noseY << ")";
	}
	EXPECT_GT(picture.Count(red), 20);
	EXPECT_GT(picture.Count(blue), 20);
}

TEST_F(RenderHelperTest, DrawFacesWithoutFacesOrSizeDrawsNoAxes)
{
	auto helper = MakeHelper();
	const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, yellow{255, 255, 0, 255};
	auto faces = std::make_unique<Plugin::DetectionResults>();
	faces->count = 1;
	(*faces)[0].bounds = {10, 10, 60, 60};
	(*faces)[0].landmarks = CircleLandmarks(200, 0);
	(*faces)[0].translation = {0.0, 0.0, 50.0};
	(*faces)[0].rotation = {0.0, 1.0, 0.0, 0.3};

	// A count of 0 draws nothing.
	auto none = std::make_unique<Plugin::DetectionResults>();
	Picture empty = Draw(64, 64, [&] {
		helper->SetSize(64, 64);
		helper->DrawFaces(*none);
	});
	EXPECT_EQ(empty.Count(Transparent), 64 * 64);

	// Before any size: bounds and landmarks, but no projection for the axes.
	auto fresh = MakeHelper();
	Picture noSize = Draw(320, 240, [&] { fresh->DrawFaces(*faces); });
	EXPECT_GT(noSize.Count(yellow), 100);
	EXPECT_EQ(noSize.Count(red), 0);
	EXPECT_EQ(noSize.Count(blue), 0);
}

TEST_F(RenderHelperTest, PopStateLeavesCullingOff)
{
	auto helper = MakeHelper();
	obs_enter_graphics();
	helper->PushState();
	gs_set_cull_mode(GS_BACK);
	helper->PopState();
	EXPECT_EQ(gs_get_cull_mode(), GS_NEITHER);
	obs_leave_graphics();
}

TEST(RenderHelperDataTest, WorksWithoutItsEffects)
{
	namespace fs = std::filesystem;
	const fs::path root = fs::path(Host::Get()->RuntimeDir());
	const fs::path missing = root / "data-no-effects";
	fs::create_directories(missing / "locale");
	std::ofstream(missing / "locale" / "en-US.ini") << "Other=\"Something\"\n";
	// A second folder whose effects are there but do not compile.
	const fs::path broken = root / "data-broken-effects";
	fs::create_directories(broken / "effects");
	for (const char *name : {"color_conversion.effect", "phong.effect"})
		std::ofstream(broken / "effects" / name) << "uniform float4x4 ViewProj;\ntechnique RGBToLuma { pass {\n";

	// A grey target with content, to see that the conversion still clears it.
	Plugin::Module::SetPointer(Host::Get()->Module());
	auto normal = std::make_unique<RenderHelper>();
	obs_enter_graphics();
	gs_texrender_t *target = gs_texrender_create(GS_R8, GS_ZS_NONE);
	const uint32_t white = 0xffffffff;
	const uint8_t *levels[] = {reinterpret_cast<const uint8_t *>(&white)};
	gs_texture_t *texture = gs_texture_create(1, 1, GS_RGBA, 1, levels, 0);
	obs_leave_graphics();

	for (const fs::path &data : {missing, broken}) {
		SCOPED_TRACE(data.string());
		obs_module_t *module = nullptr;
		ASSERT_EQ(obs_open_module(&module, Host::Get()->Settings().modulePath.c_str(), data.c_str()),
			  MODULE_SUCCESS);
		Plugin::Module::SetPointer(module);
		Host::Get()->ClearLog();

		auto helper = std::make_unique<RenderHelper>();
		EXPECT_FALSE(helper->HasColorConversion());
		const std::vector<TestHost::LogLine> log = Host::Get()->Log();
		int conversion = 0, phong = 0;
		for (const auto &line : log) {
			if (line.text.rfind("Cannot open color_conversion.effect. ", 0) == 0) {
				conversion++;
				EXPECT_EQ(line.level, LOG_ERROR);
				EXPECT_GT(line.text.size(), std::string("Cannot open color_conversion.effect. ").size())
					<< "the reason follows";
				if (data == missing) {
					EXPECT_NE(line.text.find("effects/color_conversion.effect"), std::string::npos)
						<< line.text;
				}
			}
			if (line.text.rfind("Cannot load phong effect ", 0) == 0) {
				phong++;
				EXPECT_EQ(line.level, LOG_ERROR);
			}
		}
		EXPECT_EQ(conversion, 1);
		EXPECT_EQ(phong, 1);
		for (int32_t i = 0; i <= 4; i++)
			EXPECT_NE(helper->GetVertexBuffer(i), nullptr) << i;

		obs_enter_graphics();
		normal->ConvertToLuma(texture, target, 5, 3);
		const std::vector<uint8_t> before = ReadR8(gs_texrender_get_texture(target), 5, 3);
		helper->ConvertToLuma(texture, target, 5, 3);
		const std::vector<uint8_t> after = ReadR8(gs_texrender_get_texture(target), 5, 3);
		obs_leave_graphics();
		EXPECT_EQ(before, std::vector<uint8_t>(15, 255));
		EXPECT_EQ(after, std::vector<uint8_t>(15, 0)) << "cleared, nothing drawn";

		// The overlays need only the host's solid effect.
		const Rgba magenta{255, 0, 255, 255};
		Picture picture = Draw(32, 32, [&] {
			helper->SetColor(255, 0, 255, 255);
			helper->DrawRect(4, 4, 20, 20);
		});
		EXPECT_TRUE(picture.Near(12, 4, magenta));
		EXPECT_TRUE(picture.Near(20, 12, magenta));
		helper.reset();
	}

	obs_enter_graphics();
	gs_texture_destroy(texture);
	gs_texrender_destroy(target);
	obs_leave_graphics();
	normal.reset();
	Plugin::Module::SetPointer(nullptr);
}
