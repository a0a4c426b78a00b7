// The extent checks of a mesh: which vertices are refused when it is read, and which
// placements keep its box clear of a perspective camera when it is drawn.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <graphics/matrix4.h>

#include "mask/resources/MeshBounds.h"

namespace {

namespace Bounds = Mask::Resource::MeshBounds;
using Bounds::Fault;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

GS::Vertex At(float x, float y, float z)
{
	GS::Vertex v;
	vec3_set(&v.position, x, y, z);
	return v;
}

TEST(MeshBounds, FindsTheFirstVertexThatIsNotFiniteOrBeyondAnExtent)
{
	struct Case {
		const char *what;
		void (*spoil)(GS::Vertex &);
		Fault fault;
	};
	const Case cases[] = {
		{"at both extents", [](GS::Vertex &v) { v.position.x = -100.0f, v.uv[7].w = 10.0f; }, Fault::None},
		{"unused fourth floats", [](GS::Vertex &v) { v.position.w = v.normal.w = v.tangent.w = kNaN; }, Fault::None},
		{"NaN position", [](GS::Vertex &v) { v.position.y = kNaN; }, Fault::NotFinite},
		{"infinite normal", [](GS::Vertex &v) { v.normal.z = -kInf; }, Fault::NotFinite},
		{"NaN tangent", [](GS::Vertex &v) { v.tangent.x = kNaN; }, Fault::NotFinite},
		{"NaN in the last texture layer", [](GS::Vertex &v) { v.uv[7].w = kNaN; }, Fault::NotFinite},
		{"position past the extent", [](GS::Vertex &v) { v.position.z = 100.01f; }, Fault::PositionBeyond},
		{"texture coordinate past the extent", [](GS::Vertex &v) { v.uv[3].y = -10.01f; },
		 Fault::TexcoordBeyond},
		// A huge normal is harmless to the rasterizer and not refused.
		{"huge normal", [](GS::Vertex &v) { v.normal.x = 1e30f; }, Fault::None},
	};
	for (const Case &c : cases) {
		std::vector<GS::Vertex> vertices = {At(1, 2, 3), At(-4, 5, 6), At(7, -8, 9)};
		c.spoil(vertices[1]);
		const Bounds::BadVertex bad = Bounds::FindBadVertex(vertices, 100.0, 10.0);
		EXPECT_EQ(bad.fault, c.fault) << c.what;
		if (c.fault != Fault::None) {
			EXPECT_EQ(bad.index, 1u) << c.what;
		}
	}
}

TEST(MeshBounds, EnclosesEveryVertexInItsBox)
{
	const Bounds::Box box = Bounds::Enclose({At(1, -2, 3), At(-4, 5, 0.5f), At(2, 0, -6)});
	EXPECT_DOUBLE_EQ(box.low[0], -4.0);
	EXPECT_DOUBLE_EQ(box.low[1], -2.0);
	EXPECT_DOUBLE_EQ(box.low[2], -6.0);
	EXPECT_DOUBLE_EQ(box.high[0], 2.0);
	EXPECT_DOUBLE_EQ(box.high[1], 5.0);
	EXPECT_DOUBLE_EQ(box.high[2], 3.0);
	const Bounds::Box none = Bounds::Enclose({});
	EXPECT_EQ(none.low[0], 0.0);
	EXPECT_EQ(none.high[2], 0.0);
}

// As a part places a mesh: scaled by `scale` (or `stretch`), turned by `degrees` about y, then
// moved to (x, y, z).
matrix4 Placement(float x, float y, float z, float scale, float degrees = 0.0f, const vec3 *stretch = nullptr)
{
	matrix4 m;
	matrix4_identity(&m);
	vec3 s;
	vec3_set(&s, scale, scale, scale);
	if (stretch)
		s = *stretch;
	matrix4_scale(&m, &m, &s);
	axisang turn;
	axisang_set(&turn, 0.0f, 1.0f, 0.0f, degrees * float(M_PI) / 180.0f);
	matrix4_rotate_aa(&m, &m, &turn);
	vec3 t;
	vec3_set(&t, x, y, z);
	matrix4_translate3v(&m, &m, &t);
	return m;
}

TEST(MeshBounds, SurfaceAreaSumsWholeTrianglesOnly)
{
	const std::vector<GS::Vertex> v = {At(0, 0, 0), At(3, 0, 0), At(0, 4, 0), At(0, 0, 5)};
	// 6 in the xy plane, 7.5 in the xz plane; the two stray indices are no triangle.
	EXPECT_DOUBLE_EQ(Bounds::SurfaceArea(v, {0, 1, 2, 0, 1, 3, 2, 3}), 13.5);
	EXPECT_DOUBLE_EQ(Bounds::SurfaceArea(v, {}), 0.0);
}

TEST(MeshBounds, CoverGrowsWithAreaAndStretchAndFallsWithTheNearestDistance)
{
	Bounds::Box unit;
	for (int k = 0; k < 3; ++k)
		unit.low[k] = -1.0, unit.high[k] = 1.0;
	// A unit box's mesh of area 8 with 1000 triangles; the view is 2 units.
	auto cover = [&](const matrix4 &m) { return Bounds::CoverEstimate(unit, 8.0, 1000, m, 1.0, 2.0); };

	vec3 stretched;
	vec3_set(&stretched, 1.0f, 7.0f, 2.0f);
	matrix4 spoilt = Placement(0, 0, -60, 1);
	spoilt.t.y = kNaN;
	struct Case {
		const char *what;
		matrix4 placement;
		double expected;
	};
	const Case cases[] = {
		// 2 * area * stretch^2 / nearest^2, the nearest corner 59 in front.
		{"in front", Placement(0, 0, -60, 1), 16.0 / (59.0 * 59.0)},
		{"sideways as far in front", Placement(40, -30, -60, 1), 16.0 / (59.0 * 59.0)},
		{"scaled", Placement(0, 0, -60, 10), 1600.0 / (50.0 * 50.0)},
		{"stretched by its largest factor", Placement(0, 0, -60, 1, 0, &stretched), 16.0 * 49.0 / (58.0 * 58.0)},
		{"turned, a corner nearer", Placement(0, 0, -60, 1, 45), 16.0 / std::pow(60.0 - std::sqrt(2.0), 2)},
		// What lies nearer than the near distance is not drawn: the rest is at least that far.
		{"through the near plane", Placement(0, 0, -1.5f, 1), 16.0},
		{"round the camera", Placement(0, 0, 0, 3), 144.0},
		{"round the camera, larger", Placement(0, 0, 0, 20), 2000.0},
		{"behind the camera", Placement(0, 0, 5, 1), 16.0},
		// No triangle covers more than the view.
		{"scaled far past the view", Placement(0, 0, -60, 1e6f), 2000.0},
		{"a matrix holding NaN", spoilt, std::numeric_limits<double>::infinity()},
	};
	for (const Case &c : cases) {
		if (std::isinf(c.expected))
			EXPECT_TRUE(std::isinf(cover(c.placement))) << c.what;
		else
			EXPECT_NEAR(cover(c.placement), c.expected, 1e-4 * c.expected) << c.what;
	}
}

} // namespace
