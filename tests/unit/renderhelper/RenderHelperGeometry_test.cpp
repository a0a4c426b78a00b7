// The render helper's geometry and colour arithmetic, without the host.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "face/FaceModel.h"
#include "plugin/RenderHelper.h"

namespace {

using Plugin::FaceModel;
using Plugin::RenderHelper;

RenderHelper::Landmarks NumberedLandmarks()
{
	RenderHelper::Landmarks points;
	for (int32_t i = 0; i < static_cast<int32_t>(points.size()); i++)
		points[i] = {i, 1000 + i};
	return points;
}

} // namespace

TEST(RenderHelperGeometry, HeadBoxSpansTheFaceModelBrows)
{
	const float X = static_cast<float>(FaceModel::GetPoint(16).x);
	const float q = static_cast<float>((FaceModel::GetPoint(16).x - FaceModel::GetPoint(0).x) * 0.25);
	const float Y = static_cast<float>(FaceModel::GetPoint(27).y);
	const float Z = static_cast<float>(FaceModel::GetPoint(27).z);
	ASSERT_GT(X, 0.0f);
	ASSERT_GT(q, 0.0f);

	// Each vertex as signs: x = sx * X, y = Y + sy * q, z = Z (back = false) or Z + 4X (back = true).
	struct Expected {
		float u, v;
		int sx, sy;
		bool back;
	} const table[18] = {
		{0, 0, 1, 1, false},    {1, 0, -1, 1, false},  {0, 0.5f, 1, -1, false},
		{1, 0, -1, 1, false},   {1, 0.5f, -1, -1, false}, {0, 0.5f, 1, -1, false},
		{1, 1, 1, -1, false},   {0, 1, 1, -1, true},   {1, 0.5f, 1, 1, false},
		{0, 1, 1, -1, true},    {0, 0.5f, 1, 1, true}, {1, 0.5f, 1, 1, false},
		{1, 0.5f, -1, 1, false}, {0, 0.5f, -1, 1, true}, {1, 1, -1, -1, false},
		{0, 0.5f, -1, 1, true}, {0, 1, -1, -1, true},  {1, 1, -1, -1, false},
	};
	const auto box = RenderHelper::HeadBoxVertices();
	for (size_t i = 0; i < box.size(); i++) {
		SCOPED_TRACE(i + 1);
		EXPECT_FLOAT_EQ(box[i].u, table[i].u);
		EXPECT_FLOAT_EQ(box[i].v, table[i].v);
		EXPECT_FLOAT_EQ(box[i].x, table[i].sx * X);
		EXPECT_FLOAT_EQ(box[i].y, Y + table[i].sy * q);
		EXPECT_FLOAT_EQ(box[i].z, table[i].back ? Z + 4.0f * X : Z);
	}
	// The first two triangles lie in the front plane, the next two at x = X, the last two at x = -X.
	for (size_t i = 0; i < 6; i++)
		EXPECT_FLOAT_EQ(box[i].z, Z);
	for (size_t i = 6; i < 12; i++)
		EXPECT_FLOAT_EQ(box[i].x, X);
	for (size_t i = 12; i < 18; i++)
		EXPECT_FLOAT_EQ(box[i].x, -X);
}

TEST(RenderHelperGeometry, FaceQuadReachesFromBrowToChinMirrored)
{
	const float X = static_cast<float>(FaceModel::GetPoint(16).x);
	const float Y = static_cast<float>(FaceModel::GetPoint(27).y);
	const float d = static_cast<float>(FaceModel::GetPoint(8).y - FaceModel::GetPoint(27).y);
	const float Z = static_cast<float>(FaceModel::GetPoint(27).z);
	ASSERT_GT(d, 0.0f) << "the chin lies below the nose bridge (y down)";

	const auto quad = RenderHelper::FaceQuadVertices();
	const RenderHelper::TexturedVertex expected[4] = {
		{0, 1, -X, Y - d, Z}, {1, 1, X, Y - d, Z}, {0, 0, -X, Y + d, Z}, {1, 0, X, Y + d, Z}};
	for (size_t i = 0; i < quad.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_FLOAT_EQ(quad[i].u, expected[i].u);
		EXPECT_FLOAT_EQ(quad[i].v, expected[i].v);
		EXPECT_FLOAT_EQ(quad[i].x, expected[i].x);
		EXPECT_FLOAT_EQ(quad[i].y, expected[i].y);
		EXPECT_FLOAT_EQ(quad[i].z, expected[i].z);
	}
	// The lower edge (y + d) runs through the chin, point 8; the upper one as far above the bridge.
	EXPECT_NEAR(quad[2].y, FaceModel::GetPoint(8).y, 1e-5);
	EXPECT_NEAR(quad[0].y, 2.0 * FaceModel::GetPoint(27).y - FaceModel::GetPoint(8).y, 1e-5);
}

TEST(RenderHelperGeometry, RectOutlineIsAClosedStrip)
{
	const auto strip = RenderHelper::RectOutline(10, 20, 30, 40);
	const float expected[5][2] = {{10, 20}, {30, 20}, {30, 40}, {10, 40}, {10, 20}};
	for (size_t i = 0; i < strip.size(); i++) {
		EXPECT_FLOAT_EQ(strip[i].x, expected[i][0]) << i;
		EXPECT_FLOAT_EQ(strip[i].y, expected[i][1]) << i;
	}
	// Far coordinates stay exact enough for a frame.
	const auto far = RenderHelper::RectOutline(-8192, -1, 16383, 8191);
	EXPECT_FLOAT_EQ(far[2].x, 16383.0f);
	EXPECT_FLOAT_EQ(far[0].x, -8192.0f);
}

TEST(RenderHelperGeometry, LandmarkPolylines)
{
	const auto points = NumberedLandmarks();
	// Nine polylines over all 68 points; only the nose tip belongs to two of them.
	std::vector<int> uses(68, 0);
	size_t vertexCount = 0;
	for (const auto &range : RenderHelper::LandmarkRanges) {
		const auto line = RenderHelper::PolylineVertices(points, range.first, range.last, range.closed);
		ASSERT_EQ(line.size(), static_cast<size_t>(range.last - range.first + 1 + (range.closed ? 1 : 0)));
		for (int32_t i = range.first; i <= range.last; i++)
			uses[i]++;
		EXPECT_FLOAT_EQ(line.front().x, static_cast<float>(range.first));
		EXPECT_FLOAT_EQ(line.back().x, static_cast<float>(range.closed ? range.first : range.last));
		vertexCount += line.size();
	}
	EXPECT_EQ(RenderHelper::LandmarkRanges.size(), 9u);
	for (int i = 0; i < 68; i++)
		EXPECT_EQ(uses[i], i == 30 ? 2 : 1) << i;
	EXPECT_EQ(vertexCount, 69u + 5u) << "68 points, the shared nose tip, five closing points";

	// One eye: seven vertices, in order, back to the first.
	const auto eye = RenderHelper::PolylineVertices(points, 36, 41, true);
	ASSERT_EQ(eye.size(), 7u);
	for (size_t i = 0; i < 6; i++) {
		EXPECT_FLOAT_EQ(eye[i].x, 36.0f + i);
		EXPECT_FLOAT_EQ(eye[i].y, 1036.0f + i);
	}
	EXPECT_FLOAT_EQ(eye[6].x, 36.0f);

	// Ranges outside the points or backwards give nothing to draw.
	struct {
		int32_t first, last;
	} const bad[] = {{-1, 5}, {60, 68}, {10, 9}, {68, 68}};
	for (const auto &b : bad)
		EXPECT_TRUE(RenderHelper::PolylineVertices(points, b.first, b.last, true).empty()) << b.first << ".." << b.last;
	EXPECT_EQ(RenderHelper::PolylineVertices(points, 67, 67, false).size(), 1u);
}

TEST(RenderHelperGeometry, ColourBytesBecomeUnitFloats)
{
	struct {
		uint8_t r, g, b, a;
		float expected[4];
	} const cases[] = {
		{255, 255, 0, 255, {1, 1, 0, 1}},
		{0, 0, 0, 0, {0, 0, 0, 0}},
		{51, 102, 204, 128, {0.2f, 0.4f, 0.8f, 128.0f / 255.0f}},
	};
	for (const auto &c : cases) {
		const auto f = RenderHelper::ColorToFloats(c.r, c.g, c.b, c.a);
		for (int i = 0; i < 4; i++)
			EXPECT_FLOAT_EQ(f[i], c.expected[i]) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " channel " << i;
	}
}

TEST(RenderHelperGeometry, AxesFieldOfViewFollowsTheAspect)
{
	EXPECT_FLOAT_EQ(RenderHelper::AxesFieldOfView(1920, 1080), 39.375f);
	EXPECT_FLOAT_EQ(RenderHelper::AxesFieldOfView(640, 480), 52.5f);
	EXPECT_FLOAT_EQ(RenderHelper::AxesFieldOfView(100, 100), 70.0f);
	// No frame size yet: no projection at all rather than an infinite or NaN one.
	EXPECT_EQ(RenderHelper::AxesFieldOfView(0, 0), 0.0f);
	EXPECT_EQ(RenderHelper::AxesFieldOfView(1920, 0), 0.0f);
	EXPECT_EQ(RenderHelper::AxesFieldOfView(-5, 10), 0.0f);
}
