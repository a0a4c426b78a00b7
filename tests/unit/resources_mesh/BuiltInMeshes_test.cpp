// The committed built-in OBJ files: they import cleanly, their normals are unit length and
// agree with the winding, the solids are closed, and the head fits the face model.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "face/FaceModel.h"
#include "mask/resources/BuiltIns.h"
#include "mask/resources/ObjImport.h"

namespace {

namespace Obj = Mask::Resource::ObjImport;

struct P3 {
	double x, y, z;
};

P3 Sub(P3 a, P3 b)
{
	return {a.x - b.x, a.y - b.y, a.z - b.z};
}
P3 Cross(P3 a, P3 b)
{
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(P3 a, P3 b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Imported positions and normals, back in the file's coordinates (y up), where faces wind
// outwards.
P3 FilePosition(const GS::Vertex &v)
{
	return {v.position.x, -v.position.y, v.position.z};
}
P3 FileNormal(const GS::Vertex &v)
{
	return {v.normal.x, -v.normal.y, v.normal.z};
}

Obj::Geometry Import(const std::string &relative)
{
	std::ifstream in(std::string(MORVANE_SOURCE_DIR) + "/data/" + relative, std::ios::binary);
	EXPECT_TRUE(in.good()) << relative;
	Obj::Geometry g;
	std::string error;
	EXPECT_TRUE(Obj::Parse(in, &g, &error)) << relative << ": " << error;
	return g;
}

// Corners that import as separate vertices (seams of normals or texture coordinates) are one
// point of the surface when their positions are equal.
std::vector<uint32_t> WeldedIndices(const Obj::Geometry &g)
{
	std::map<std::tuple<float, float, float>, uint32_t> points;
	std::vector<uint32_t> welded;
	for (uint32_t index : g.indices) {
		const vec3 &p = g.vertices[index].position;
		welded.push_back(points.emplace(std::make_tuple(p.x, p.y, p.z), uint32_t(points.size())).first->second);
	}
	return welded;
}

// Each edge of a closed, consistently wound surface is used once in each direction.
void ExpectClosed(const Obj::Geometry &g, const std::string &what)
{
	const std::vector<uint32_t> w = WeldedIndices(g);
	std::map<std::pair<uint32_t, uint32_t>, int> edges;
	for (size_t k = 0; k + 2 < w.size(); k += 3)
		for (int e = 0; e < 3; ++e)
			++edges[{w[k + e], w[k + (e + 1) % 3]}];
	size_t bad = 0;
	for (const auto &[edge, count] : edges) {
		const auto opposite = edges.find({edge.second, edge.first});
		if (count != 1 || opposite == edges.end() || opposite->second != 1)
			++bad;
	}
	EXPECT_EQ(bad, 0u) << what << ": edges not shared by exactly two opposite faces";

	double volume = 0;
	for (size_t k = 0; k + 2 < g.indices.size(); k += 3)
		volume += Dot(FilePosition(g.vertices[g.indices[k]]),
			      Cross(FilePosition(g.vertices[g.indices[k + 1]]), FilePosition(g.vertices[g.indices[k + 2]]))) /
			  6;
	EXPECT_GT(volume, 0) << what << ": faces must wind outwards";
}

// Ray crossings from `from` along a fixed, slightly skewed direction away from the camera (-z).
int Crossings(const Obj::Geometry &g, P3 from)
{
	const P3 dir = {0.0123, 0.0071, -1.0};
	int hits = 0;
	for (size_t k = 0; k + 2 < g.indices.size(); k += 3) {
		const vec3 &a0 = g.vertices[g.indices[k]].position, &b0 = g.vertices[g.indices[k + 1]].position,
			   &c0 = g.vertices[g.indices[k + 2]].position;
		const P3 a{a0.x, a0.y, a0.z}, b{b0.x, b0.y, b0.z}, c{c0.x, c0.y, c0.z};
		const P3 e1 = Sub(b, a), e2 = Sub(c, a), h = Cross(dir, e2);
		const double det = Dot(e1, h);
		if (std::fabs(det) < 1e-12)
			continue;
		const P3 s = Sub(from, a);
		const double u = Dot(s, h) / det;
		const P3 q = Cross(s, e1);
		const double v = Dot(dir, q) / det;
		const double t = Dot(e2, q) / det;
		if (u >= 0 && v >= 0 && u + v <= 1 && t > 0)
			++hits;
	}
	return hits;
}

P3 ModelPoint(int index)
{
	const cv::Point3d p = Plugin::FaceModel::GetPoint(index);
	return {p.x, p.y, p.z};
}

class BuiltInMesh : public ::testing::TestWithParam<const char *> {};

TEST_P(BuiltInMesh, ImportsWithUnitNormalsThatAgreeWithTheWinding)
{
	const std::string name = GetParam();
	ASSERT_EQ(Mask::Resource::DefaultMeshes.count(name), 1u);
	const Obj::Geometry g = Import(Mask::Resource::DefaultMeshes.at(name));
	ASSERT_FALSE(g.indices.empty()) << name;
	EXPECT_EQ(g.indices.size() % 3, 0u);
	EXPECT_EQ(g.ignoredIndices, 0u);
	for (uint32_t index : g.indices)
		ASSERT_LT(index, g.vertices.size());

	size_t unused = g.vertices.size();
	std::vector<bool> used(g.vertices.size());
	for (uint32_t index : g.indices)
		if (!used[index]) {
			used[index] = true;
			--unused;
		}
	EXPECT_EQ(unused, 0u) << name;

	for (const GS::Vertex &v : g.vertices) {
		const double n = std::sqrt(Dot(FileNormal(v), FileNormal(v)));
		EXPECT_NEAR(n, 1.0, 1e-5) << name;
		const double t = std::sqrt(v.tangent.x * v.tangent.x + v.tangent.y * v.tangent.y +
					   v.tangent.z * v.tangent.z);
		EXPECT_TRUE(std::fabs(t - 1) < 1e-4 || t == 0) << name << ": tangent length " << t;
		EXPECT_TRUE(v.uv[0].x >= 0 && v.uv[0].x <= 1 && v.uv[0].y >= 0 && v.uv[0].y <= 1) << name;
	}

	// Smooth or flat, a face's corner normals lie on its outer side.
	size_t against = 0;
	for (size_t k = 0; k + 2 < g.indices.size(); k += 3) {
		const GS::Vertex &a = g.vertices[g.indices[k]], &b = g.vertices[g.indices[k + 1]],
				 &c = g.vertices[g.indices[k + 2]];
		const P3 face = Cross(Sub(FilePosition(b), FilePosition(a)), Sub(FilePosition(c), FilePosition(a)));
		for (const GS::Vertex *corner : {&a, &b, &c})
			if (Dot(face, FileNormal(*corner)) <= 0)
				++against;
	}
	EXPECT_EQ(against, 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(All, BuiltInMesh,
			 ::testing::Values("meshTriangle", "meshQuad", "meshCube", "meshSphere", "meshCylinder",
					   "meshPyramid", "meshTorus", "meshCone", "meshHead"),
			 [](const auto &info) { return std::string(info.param); });

TEST(BuiltInMeshes, PrimitivesFitTheCubeFromMinusOneToOne)
{
	for (const char *name : {"meshTriangle", "meshQuad", "meshCube", "meshSphere", "meshCylinder", "meshPyramid",
				 "meshTorus", "meshCone"}) {
		const Obj::Geometry g = Import(Mask::Resource::DefaultMeshes.at(name));
		float low[3] = {1e9f, 1e9f, 1e9f}, high[3] = {-1e9f, -1e9f, -1e9f};
		for (const GS::Vertex &v : g.vertices)
			for (int axis = 0; axis < 3; ++axis) {
				low[axis] = std::min(low[axis], v.position.ptr[axis]);
				high[axis] = std::max(high[axis], v.position.ptr[axis]);
			}
		for (int axis = 0; axis < 3; ++axis) {
			EXPECT_GE(low[axis], -1.0f) << name << " axis " << axis;
			EXPECT_LE(high[axis], 1.0f) << name << " axis " << axis;
			EXPECT_NEAR(low[axis] + high[axis], 0.0f, 1e-6) << name << ": centred on axis " << axis;
		}
		EXPECT_FLOAT_EQ(high[0], 1.0f) << name << ": as wide as the cube";
	}
}

// Masks are drawn with z towards the camera (as the front of the head), so a flat mesh on an
// unturned part shows its front and survives back-face culling.
TEST(BuiltInMeshes, FlatOnesFaceTheCamera)
{
	for (const char *name : {"meshTriangle", "meshQuad"}) {
		const Obj::Geometry g = Import(Mask::Resource::DefaultMeshes.at(name));
		for (const GS::Vertex &v : g.vertices) {
			EXPECT_EQ(v.position.z, 0.0f) << name;
			EXPECT_FLOAT_EQ(v.normal.z, 1.0f) << name;
			EXPECT_FLOAT_EQ(v.tangent.x, 1.0f) << name << ": u runs to the right";
		}
	}
}

TEST(BuiltInMeshes, SolidsAreClosed)
{
	for (const char *name : {"meshCube", "meshSphere", "meshCylinder", "meshPyramid", "meshTorus", "meshCone",
				 "meshHead"})
		ExpectClosed(Import(Mask::Resource::DefaultMeshes.at(name)), name);
}

TEST(BuiltInMeshes, HeadSitsBehindTheFaceAndHoldsTheJaw)
{
	const Obj::Geometry g = Import(Mask::Resource::DefaultMeshes.at("meshHead"));

	// In the frame masks are drawn in: the face model's, with z towards the camera (the pose
	// mirrors the face model's z), y down, nose tip at the origin.
	float low[3] = {1e9f, 1e9f, 1e9f}, high[3] = {-1e9f, -1e9f, -1e9f};
	for (const GS::Vertex &v : g.vertices)
		for (int axis = 0; axis < 3; ++axis) {
			low[axis] = std::min(low[axis], v.position.ptr[axis]);
			high[axis] = std::max(high[axis], v.position.ptr[axis]);
		}
	EXPECT_NEAR(low[0], -high[0], 1e-3) << "symmetric";
	EXPECT_GT(high[0], 3.5f);
	EXPECT_LT(high[0], 5.0f);
	EXPECT_LT(low[1], -7.0f) << "crown well above the brows";
	EXPECT_GT(high[1], 4.5f) << "reaches below the chin";
	EXPECT_LT(high[2], -1.0f) << "the face of the head stays behind the nose";
	EXPECT_LT(low[2], -10.0f) << "back of the head";

	// The landmarks where masks put things stay in front of the surface, and the head is
	// right behind them: a ray away from the camera enters and leaves it.
	const auto drawn = [](int index) {
		const P3 p = ModelPoint(index);
		return P3{p.x, p.y, -p.z};
	};
	for (int index : {8, 17, 19, 24, 26, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57})
		EXPECT_EQ(Crossings(g, drawn(index)), 2) << "landmark " << index;
	// The jaw line by the ears and the middle of the head are inside.
	for (int index : {0, 1, 3, 5, 11, 13, 15, 16})
		EXPECT_EQ(Crossings(g, drawn(index)) % 2, 1) << "landmark " << index;
	EXPECT_EQ(Crossings(g, {0, -2, -6}) % 2, 1);
}

} // namespace
