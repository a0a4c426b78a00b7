// OBJ text to drawable geometry, and the checks on embedded vertex and index arrays.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mask/resources/ObjImport.h"

namespace {

namespace Obj = Mask::Resource::ObjImport;
using GS::Vertex;

// Checks with EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failed parse the caller still gets a geometry, so tests assert the list sizes before they rely
// on particular vertices.
Obj::Geometry ParseText(const std::string &text)
{
	std::istringstream in(text);
	Obj::Geometry geometry;
	std::string error;
	EXPECT_TRUE(Obj::Parse(in, &geometry, &error)) << error;
	return geometry;
}

// x, y and z may differ by rounding, while w must be zero. Negating a y of 0 gives -0, which still
// compares equal to 0.
void ExpectVec(const vec3 &v, float x, float y, float z, const char *what)
{
	EXPECT_FLOAT_EQ(v.x, x) << what;
	EXPECT_FLOAT_EQ(v.y, y) << what;
	EXPECT_FLOAT_EQ(v.z, z) << what;
	EXPECT_EQ(v.w, 0.0f) << what;
}

// Every index names a vertex and the list is whole triangles.
void ExpectWellFormed(const Obj::Geometry &g)
{
	EXPECT_EQ(g.indices.size() % 3, 0u);
	for (uint32_t index : g.indices)
		EXPECT_LT(index, g.vertices.size());
}

TEST(ObjImport, NegatesYAndFlipsV)
{
	// The first corner traces both changes: position (1, 2, 3) becomes (1, -2, 3), normal y 1
	// becomes -1, and v 0.75 becomes 1 - 0.75 = 0.25.
	const Obj::Geometry g = ParseText("v 1 2 3\nv 0 1 0\nv 1 0 0\n"
					  "vt 0.25 0.75\nvt 1 1\n"
					  "vn 0 1 0\nvn 0.6 0.8 0\n"
					  "f 1/1/1 2/2/2 3/2/1\n");
	ASSERT_EQ(g.vertices.size(), 3u);
	ASSERT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2}));
	const Vertex &v = g.vertices[0];
	ExpectVec(v.position, 1, -2, 3, "position");
	ExpectVec(v.normal, 0, -1, 0, "normal");
	EXPECT_FLOAT_EQ(v.uv[0].x, 0.25f);
	EXPECT_FLOAT_EQ(v.uv[0].y, 0.25f);
	EXPECT_EQ(v.uv[0].z, 0.0f);
	EXPECT_EQ(v.uv[0].w, 0.0f);
	ExpectVec(g.vertices[1].normal, 0.6f, -0.8f, 0, "second normal");
	EXPECT_FLOAT_EQ(g.vertices[1].uv[0].y, 0.0f);
	const Vertex zero;
	for (const Vertex &vertex : g.vertices) {
		EXPECT_EQ(vertex.color, 0u);
		for (size_t layer = 1; layer < Vertex::TextureLayers; ++layer)
			EXPECT_EQ(std::memcmp(&vertex.uv[layer], &zero.uv[layer], sizeof(vec4)), 0);
	}
}

TEST(ObjImport, CornersWithoutNormalOrTextureFallBack)
{
	// Without a normal the corner takes its imported position scaled to length one: (3, -4, 0) has
	// length 5 and gives (0.6, -0.8, 0). The origin has no direction, so its normal must stay zero
	// rather than become NaN.
	const Obj::Geometry g = ParseText("v 0 0 0\nv 3 4 0\nv 0 0 -2\nf 1 2 3\n");
	ASSERT_EQ(g.vertices.size(), 3u);
	ExpectVec(g.vertices[0].normal, 0, 0, 0, "origin");
	ExpectVec(g.vertices[1].normal, 0.6f, -0.8f, 0, "normalised position");
	ExpectVec(g.vertices[2].normal, 0, 0, -1, "normalised position");
	for (const Vertex &v : g.vertices) {
		EXPECT_EQ(v.uv[0].x, 0.0f);
		EXPECT_EQ(v.uv[0].y, 0.0f);
		// No texture coordinates: no direction for a tangent.
		ExpectVec(v.tangent, 0, 0, 0, "tangent");
	}
}

TEST(ObjImport, EqualIndexTriplesShareOneVertexAcrossShapes)
{
	const Obj::Geometry g = ParseText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
					  "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
					  "vn 0 0 1\nvn 0 0 -1\n"
					  "o first\n"
					  "f 1/1/1 2/2/1 3/3/1\n"
					  "f 2/2/1 4/4/1 3/3/1\n"
					  "o second\n"
					  "f 1/1/1 2/2/1 3/3/1\n"   // the same three corners again
					  "f 1/1/2 2/2/2 3/3/2\n"   // same positions, other normal
					  "f 1/4/1 2/2/1 3/3/1\n"); // same position, other texture coordinate
	ExpectWellFormed(g);
	// A vertex is keyed by its whole triple. 4/4/1 adds vertex 3, the repeated face in the second
	// shape adds none, the other normal adds 4 to 6, and 1/4/1 adds 7 while its neighbours reuse 1
	// and 2.
	EXPECT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 0, 1, 2, 4, 5, 6, 7, 1, 2}));
	EXPECT_EQ(g.vertices.size(), 8u);
	ExpectVec(g.vertices[4].position, 0, 0, 0, "same position as vertex 0");
	ExpectVec(g.vertices[4].normal, 0, 0, -1, "its own normal");
	EXPECT_FLOAT_EQ(g.vertices[7].uv[0].x, 1.0f);
}

TEST(ObjImport, TangentFollowsU)
{
	// u grows along x, v along the file's y: the tangent is +x in every orientation of the
	// triangle's corners.
	const Obj::Geometry g = ParseText("v 0 0 0\nv 2 0 0\nv 0 3 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
					  "f 1/1 2/2 3/3\nf 2/2 3/3 1/1\n");
	ASSERT_EQ(g.vertices.size(), 3u);
	for (const Vertex &v : g.vertices)
		ExpectVec(v.tangent, 1, 0, 0, "tangent");
}

TEST(ObjImport, CalculateTangentCases)
{
	auto vertex = [](float x, float y, float z, float u, float v) {
		Vertex out;
		vec3_set(&out.position, x, y, z);
		vec4_set(&out.uv[0], u, v, 0, 0);
		return out;
	};
	struct Case {
		const char *what;
		Vertex p, q, r;
		float x, y, z;
	};
	// The tangent is the direction in which u grows, at length one: in the second case u gains 0.5
	// over (0, 0, -4), which gives (0, 0, -1). In the mirrored case the divisor is 1 * -1 - 0 * 0
	// = -1, and dropping its sign would turn the tangent round to -y. With coordinates in a line
	// it is 1 * 2 - 2 * 1 = 0.
	const Case cases[] = {
		{"u along x", vertex(0, 0, 0, 0, 0), vertex(1, 0, 0, 1, 0), vertex(0, 1, 0, 0, 1), 1, 0, 0},
		{"u along -z, scaled", vertex(0, 0, 0, 0, 0), vertex(0, 0, -4, 0.5f, 0), vertex(0, 4, 0, 0, 0.5f), 0, 0,
		 -1},
		{"u along y, mirrored v", vertex(1, 1, 1, 0, 0), vertex(1, 2, 1, 1, 0), vertex(2, 1, 1, 0, -1), 0, 1, 0},
		{"all texture coordinates equal", vertex(0, 0, 0, 0.5f, 0.5f), vertex(1, 0, 0, 0.5f, 0.5f),
		 vertex(0, 1, 0, 0.5f, 0.5f), 0, 0, 0},
		// The divisor is zero but the numerator is not: no NaN may come out.
		{"texture coordinates in a line", vertex(0, 0, 0, 0, 0), vertex(1, 1, 1, 1, 1), vertex(0, 1, 3, 2, 2), 0,
		 0, 0},
		{"degenerate positions", vertex(0, 0, 0, 0, 0), vertex(0, 0, 0, 1, 0), vertex(0, 0, 0, 0, 1), 0, 0, 0},
	};
	for (const Case &c : cases) {
		const vec3 t = Obj::CalculateTangent(c.p, c.q, c.r);
		EXPECT_FLOAT_EQ(t.x, c.x) << c.what;
		EXPECT_FLOAT_EQ(t.y, c.y) << c.what;
		EXPECT_FLOAT_EQ(t.z, c.z) << c.what;
		EXPECT_EQ(t.w, 0.0f) << c.what;
	}
}

TEST(ObjImport, QuadIsSplitAndSharedCornersTakeTheSecondTriangleTangent)
{
	// Texture coordinates that are not affine over the quad, so its two triangles have
	// different tangents.
	const Obj::Geometry g = ParseText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
					  "vt 0 0\nvt 1 0\nvt 1.5 2\nvt 0 1\n"
					  "f 1/1 2/2 3/3 4/4\n");
	ExpectWellFormed(g);
	ASSERT_EQ(g.vertices.size(), 4u);
	ASSERT_EQ(g.indices.size(), 6u);
	// Which corners the two triangles share depends on the diagonal chosen; each shared
	// corner carries the tangent at it of the second triangle.
	std::vector<int> uses(4, 0);
	for (uint32_t index : g.indices)
		++uses[index];
	const uint32_t *second = &g.indices[3];
	const uint32_t *first = &g.indices[0];
	int shared = 0;
	for (uint32_t vertex = 0; vertex < 4; ++vertex) {
		if (uses[vertex] != 2)
			continue;
		++shared;
		// Turns the triangle so that it starts at the vertex, keeping its winding. The search has
		// no bound of its own and relies on the vertex being a corner of the triangle.
		auto tangentIn = [&](const uint32_t *tri) {
			int k = 0;
			while (tri[k] != vertex)
				++k;
			return Obj::CalculateTangent(g.vertices[tri[k]], g.vertices[tri[(k + 1) % 3]],
						     g.vertices[tri[(k + 2) % 3]]);
		};
		const vec3 last = tangentIn(second), earlier = tangentIn(first);
		// Split between corners 1 and 3, for example, one triangle's tangent is (1, 0, 0) and the
		// other's about (0.71, 0.71, 0). If they were equal, the checks below would pass whichever
		// triangle wrote last.
		ASSERT_GT(std::fabs(last.x - earlier.x) + std::fabs(last.y - earlier.y), 1e-3f)
			<< "the fixture must tell the triangles apart";
		EXPECT_FLOAT_EQ(g.vertices[vertex].tangent.x, last.x);
		EXPECT_FLOAT_EQ(g.vertices[vertex].tangent.y, last.y);
		EXPECT_FLOAT_EQ(g.vertices[vertex].tangent.z, last.z);
	}
	EXPECT_EQ(shared, 2);
}

TEST(ObjImport, PolygonsAreTriangulated)
{
	const Obj::Geometry g = ParseText("v 0 0 0\nv 2 0 0\nv 3 1 0\nv 2 2 0\nv 0 2 0\nv -1 1 0\nf 1 2 3 4 5 6\n");
	ExpectWellFormed(g);
	EXPECT_EQ(g.vertices.size(), 6u);
	// A polygon of n corners gives n - 2 triangles: six corners make 4 triangles and so 12
	// indices.
	EXPECT_EQ(g.indices.size(), 12u);
}

TEST(ObjImport, RelativeIndicesCountBackFromTheLatestPosition)
{
	// Negative indices are resolved where the face stands. With three positions read, -3 is the
	// first; once a fourth is added, -4 is the first, -1 the new one and -2 the third, hence 0, 3,
	// 2.
	const Obj::Geometry g = ParseText("v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 5 5 5\nf -4 -1 -2\n");
	ExpectWellFormed(g);
	EXPECT_EQ(g.ignoredIndices, 0u);
	ASSERT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2, 0, 3, 2}));
	ExpectVec(g.vertices[3].position, 5, -5, 5, "the position added later");
}

TEST(ObjImport, IndicesOutsideTheListsAreNeverRead)
{
	struct Case {
		const char *what;
		const char *text;
		std::vector<uint32_t> indices;
		size_t vertices;
		size_t ignored;
	};
	const char *grid = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\n";
	// A bad position ends its shape: in the first case the third face names position 9, so the
	// fourth is dropped too, yet only the one bad index is counted. A bad normal or texture
	// coordinate costs the corner just that attribute, and the triangle stays.
	const Case cases[] = {
		{"position past the end ends the shape, whole triangles stay", "f 1 2 3\nf 2 4 3\nf 1 2 9\nf 1 3 4\n",
		 {0, 1, 2, 1, 3, 2}, 4, 1},
		{"first corner bad", "f 9 2 3\nf 1 2 3\n", {}, 0, 1},
		{"relative index before the first position", "f -5 1 2\n", {}, 0, 1},
		{"a later shape goes on", "o a\nf 1 2 3\nf 1 2 7\no b\nf 2 4 3\n", {0, 1, 2, 1, 3, 2}, 4, 1},
		{"normal past the end falls back", "f 1//1 2//4 3//1\n", {0, 1, 2}, 3, 1},
		{"texture coordinate past the end is absent", "f 1/1 2/3 3/1\n", {0, 1, 2}, 3, 1},
	};
	for (const Case &c : cases) {
		const Obj::Geometry g = ParseText(std::string(grid) + c.text);
		ExpectWellFormed(g);
		EXPECT_EQ(g.indices, c.indices) << c.what;
		EXPECT_GE(g.vertices.size(), c.vertices) << c.what;
		EXPECT_EQ(g.ignoredIndices, c.ignored) << c.what;
	}

	const Obj::Geometry badNormal = ParseText(std::string(grid) + "f 1//1 2//4 3//1\n");
	ASSERT_EQ(badNormal.vertices.size(), 3u);
	ExpectVec(badNormal.vertices[1].normal, 1, 0, 0, "fallback from the position");
	const Obj::Geometry badUv = ParseText(std::string(grid) + "f 1/1 2/3 3/1\n");
	ASSERT_EQ(badUv.vertices.size(), 3u);
	// Absent coordinates are 0 and 0; flipping a v of 0 would have given 1.
	EXPECT_EQ(badUv.vertices[1].uv[0].x, 0.0f);
	EXPECT_EQ(badUv.vertices[1].uv[0].y, 0.0f);
}

TEST(ObjImport, ShapesCutShortNeverLeavePartialTriangles)
{
	// Convert sees the loader's lists directly: a shape whose corner count is not a multiple
	// of three, and a missing position (-1).
	tinyobj::attrib_t attrib;
	attrib.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
	std::vector<tinyobj::shape_t> shapes(3);
	// One whole triangle and a stray fourth corner. A -1 for texture coordinate or normal means
	// the corner has none and is not counted as ignored.
	shapes[0].mesh.indices = {{0, -1, -1}, {1, -1, -1}, {2, -1, -1}, {0, -1, -1}};
	// The missing position comes second, so the corner before it must not stay in the list, where
	// it would shift the next shape's triangle.
	shapes[1].mesh.indices = {{2, -1, -1}, {-1, -1, -1}, {0, -1, -1}};
	shapes[2].mesh.indices = {{2, -1, -1}, {1, -1, -1}, {0, -1, -1}};
	const Obj::Geometry g = Obj::Convert(attrib, shapes);
	ExpectWellFormed(g);
	EXPECT_EQ(g.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
	EXPECT_EQ(g.ignoredIndices, 1u);
}

TEST(ObjImport, TextWithoutFacesGivesNoTriangles)
{
	for (const char *text : {"", "# nothing\n", "v 1 2 3\nv 4 5 6\n", "v 0 0 0\nl 1 1\np 1\n"}) {
		const Obj::Geometry g = ParseText(text);
		EXPECT_TRUE(g.indices.empty()) << text;
	}
}

TEST(ObjImport, UnparsableTextReportsTheReaderMessage)
{
	// OBJ indices start at 1, so 0 is refused by the reader and the whole parse fails, unlike an
	// index past the end, which costs only the rest of its shape or an attribute.
	std::istringstream in("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n");
	Obj::Geometry g;
	std::string error;
	EXPECT_FALSE(Obj::Parse(in, &g, &error));
	EXPECT_FALSE(error.empty());
	EXPECT_TRUE(g.indices.empty());
}

// Counts the open events reported by an inotify watch on a folder.
size_t OpenEvents(int fd)
{
	size_t opens = 0;
	alignas(inotify_event) char buffer[4096];
	for (;;) {
		// The watch is non-blocking: an empty queue makes read fail, which ends the loop. Each
		// call thus drains the queue and counts only what came since the call before.
		const ssize_t n = read(fd, buffer, sizeof(buffer));
		if (n <= 0)
			return opens;
		for (ssize_t at = 0; at < n;) {
			const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
			if (event->mask & IN_OPEN)
				++opens;
			at += ssize_t(sizeof(inotify_event) + event->len);
		}
	}
}

TEST(ObjImport, MaterialLibrariesAreNeverOpened)
{
	std::string folder = (std::filesystem::temp_directory_path() / "objmtl-XXXXXX").string();
	ASSERT_NE(mkdtemp(folder.data()), nullptr);
	const std::string library = folder + "/look.mtl";
	// The temporary stream closes at the end of the statement, so the file is complete before the
	// watch starts.
	std::ofstream(library) << "newmtl red\nKd 1 0 0\n";

	const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
	OpenEvents(watch);

	const Obj::Geometry g = ParseText("mtllib " + library + "\nmtllib look.mtl\nusemtl red\n"
					  "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
	EXPECT_EQ(g.indices.size(), 3u);
	EXPECT_EQ(OpenEvents(watch), 0u);

	// The watch does see an open of the library.
	{
		// Without this opening, a watch that reports nothing would also satisfy the zero above.
		std::ifstream probe(library);
		EXPECT_TRUE(probe.good());
	}
	EXPECT_GE(OpenEvents(watch), 1u);

	close(watch);
	std::filesystem::remove_all(folder);
}

TEST(MeshArrays, RecordsAndIndicesFromBytes)
{
	// 400 bytes: two whole records and 16 bytes that are ignored.
	std::vector<uint8_t> bytes(400);
	// The pattern repeats only after 256 bytes, so the two 192-byte records differ and a shifted
	// or swapped copy is noticed.
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = uint8_t(i * 7 + 3);
	const std::vector<Vertex> vertices = Obj::VerticesFromBytes(bytes);
	ASSERT_EQ(vertices.size(), 2u);
	EXPECT_EQ(std::memcmp(vertices.data(), bytes.data(), 2 * sizeof(Vertex)), 0);
	EXPECT_TRUE(Obj::VerticesFromBytes(std::vector<uint8_t>(191)).empty());

	// 10 bytes: two little-endian indices.
	const std::vector<uint8_t> indexBytes = {1, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 9, 9};
	// The lowest byte comes first: 04 03 02 01 is 0x01020304. The two trailing nines are less than
	// an index and are dropped.
	EXPECT_EQ(Obj::IndicesFromBytes(indexBytes), (std::vector<uint32_t>{1, 0x01020304u}));
	EXPECT_TRUE(Obj::IndicesFromBytes(std::vector<uint8_t>(3)).empty());
}

TEST(MeshArrays, FindIndexOutOfRange)
{
	struct Case {
		std::vector<uint32_t> indices;
		size_t vertices;
		size_t expected;
	};
	// The result is the position of the first bad index, or the size of the list when there is
	// none. So 0 means nothing wrong for an empty list, but a bad first entry for {0} with no
	// vertices. An index equal to the vertex count is already out of range.
	const Case cases[] = {
		{{0, 1, 2}, 3, 3},     {{0, 1, 3}, 3, 2}, {{3, 0, 0}, 3, 0}, {{}, 0, 0},
		{{0}, 0, 0},           {{0xFFFFFFFFu}, 0xFFFFFFFFu, 0},     {{2, 1, 0, 2, 2, 5}, 6, 6},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Obj::FindIndexOutOfRange(c.indices, c.vertices), c.expected);
}

} // namespace
