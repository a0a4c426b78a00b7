// The mesh resource inside the live host: built-ins by reserved name, embedded arrays and OBJ
// files, the errors of bad payloads, and what the buffers draw.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <obs.h>

#include "Json.h"
#include "MaskDocumentTest.h"
#include "Payloads.h"
#include "ReadBack.h"
#include "TestHost.h"
#include "gs/Vertex.h"
#include "mask/MaskData.h"
#include "mask/resources/BuiltIns.h"
#include "mask/resources/IBase.h"
#include "mask/resources/Mesh.h"
#include "mask/resources/ObjImport.h"
#include "plugin/ModuleState.h"
#include "utils/Utils.h"

namespace {

using Mask::MaskData;
using Mask::Resource::IBase;
using Mask::Resource::Mesh;
using Mask::Resource::Type;
using TestHost::Base64;
using TestHost::DataPtr;
using TestHost::Host;
using TestHost::ValidJson;

// The other fields keep what the default constructor gives them. Zero z puts every vertex in one
// plane, inside the -100 to 100 depth range that CoveredPixels projects.
GS::Vertex At(float x, float y)
{
	GS::Vertex v;
	vec3_set(&v.position, x, y, 0.0f);
	return v;
}

// Temporary payload files left in the temporary folder.
size_t TempFiles()
{
	// Callers compare this count before and after a load instead of expecting zero, so files
	// already in the folder do not matter.
	return Utils::ListFolder(std::filesystem::temp_directory_path().string(), "morvane-*").size();
}

// Lines at warning level or worse.
std::vector<TestHost::LogLine> Complaints()
{
	std::vector<TestHost::LogLine> lines;
	// The host's levels grow as severity falls: LOG_ERROR is 100, LOG_WARNING 200 and LOG_INFO
	// 300. The test is therefore "at most", and it keeps warnings and errors.
	for (const TestHost::LogLine &line : Host::Get()->Log())
		if (line.level <= LOG_WARNING)
			lines.push_back(line);
	return lines;
}

// Draws a mesh with the host's solid effect into a cleared 64 x 64 target that shows x and y
// from -1 to 1, and counts the pixels it covered.
size_t CoveredPixels(Mesh &mesh)
{
	const TestHost::Image picture = TestHost::DrawOffscreen(64, 64, GS_ZS_NONE, [&] {
		gs_ortho(-1.0f, 1.0f, -1.0f, 1.0f, -100.0f, 100.0f);
		const gs_cull_mode cull = gs_get_cull_mode();
		// With no culling, triangles of either winding count as covered. The cull mode belongs to
		// the device and outlives this draw, so the old one is saved first and put back at the
		// end, as the blend state is.
		gs_set_cull_mode(GS_NEITHER);
		gs_blend_state_push();
		gs_enable_blending(false);
		gs_enable_depth_test(false);

		gs_effect_t *solid = obs_get_base_effect(OBS_EFFECT_SOLID);
		vec4 white;
		vec4_set(&white, 1, 1, 1, 1);
		gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &white);
		// gs_effect_loop returns true once for each pass of the technique and closes the effect
		// when it returns false, so the loop must run to its end. Rendering outside it would have
		// no shader bound.
		while (gs_effect_loop(solid, "Solid"))
			mesh.Render(nullptr);

		gs_blend_state_pop();
		gs_set_cull_mode(cull);
	});
	// Covered pixels are solid white, so testing the first channel against the middle of its range
	// is enough. A pixel that several triangles cover still counts once, and a mesh without
	// buffers gives 0.
	return TestHost::Find(picture, [](const uint8_t *p) { return p[0] > 128; }).count;
}

// Meshes read straight from their JSON into the fixture's document.
class MeshResource : public TestHost::MaskDocumentTest {
protected:
	// Gives null when the resource is not a Mesh, and lets exceptions from IBase::Load through to
	// the test. The fixed name "m" is the one the expected log lines quote.
	std::shared_ptr<Mesh> LoadMesh(const std::string &json)
	{
		DataPtr data = ValidJson(json);
		return std::dynamic_pointer_cast<Mesh>(IBase::Load(mask.get(), "m", data.get()));
	}
};

TEST_F(MeshResource, EveryBuiltInLoadsByItsReservedName)
{
	for (const auto &[name, file] : Mask::Resource::DefaultMeshes) {
		std::shared_ptr<IBase> resource = IBase::LoadDefault(mask.get(), name);
		ASSERT_TRUE(resource) << name;
		EXPECT_EQ(resource->GetType(), Type::Mesh);
		EXPECT_EQ(resource->name, name);
		auto mesh = std::dynamic_pointer_cast<Mesh>(resource);
		ASSERT_TRUE(mesh) << name;
		ASSERT_TRUE(mesh->GetVertexBuffer() && mesh->GetIndexBuffer()) << name;

		// The expected geometry comes from parsing the same data file again, so the counts follow
		// the file and need no change here when a built-in is edited.
		std::ifstream in(std::string(MORVANE_SOURCE_DIR) + "/data/" + file);
		Mask::Resource::ObjImport::Geometry expected;
		std::string error;
		ASSERT_TRUE(Mask::Resource::ObjImport::Parse(in, &expected, &error));
		EXPECT_EQ(mesh->GetVertexBuffer()->size(), expected.vertices.size()) << name;
		// Capacity equal to size means the buffer was made for exactly this geometry, with no
		// spare room.
		EXPECT_EQ(mesh->GetVertexBuffer()->Capacity(), expected.vertices.size()) << name;
		EXPECT_EQ(std::vector<uint32_t>(*mesh->GetIndexBuffer()), expected.indices) << name;
		EXPECT_EQ(mesh->GetIndexBuffer()->Capacity(), expected.indices.size()) << name;
	}
	// Checked before the two failing lookups below, so that nothing they may log counts against
	// the built-ins.
	EXPECT_TRUE(Complaints().empty());
	// Exact names only.
	EXPECT_FALSE(IBase::LoadDefault(mask.get(), "meshcube"));
	EXPECT_FALSE(IBase::LoadDefault(mask.get(), "meshCube "));
}

TEST_F(MeshResource, BuiltInsDrawWhatTheyHold)
{
	auto quad = std::dynamic_pointer_cast<Mesh>(IBase::LoadDefault(mask.get(), "meshQuad"));
	auto triangle = std::dynamic_pointer_cast<Mesh>(IBase::LoadDefault(mask.get(), "meshTriangle"));
	ASSERT_TRUE(quad && triangle);
	EXPECT_EQ(CoveredPixels(*quad), 64u * 64u);
	// Twice: the host buffers are rewritten at every draw.
	for (int pass = 0; pass < 2; ++pass) {
		// The slanted edge crosses 64 pixels, and the rasteriser's edge rule decides whether those
		// belong to the triangle: 64 * 63 / 2 = 2016 pixels without them, 2080 with them. The
		// bounds of 1968 and 2128 allow both.
		const size_t covered = CoveredPixels(*triangle);
		EXPECT_GT(covered, 64u * 64u / 2 - 80) << pass;
		EXPECT_LT(covered, 64u * 64u / 2 + 80) << pass;
	}
}

TEST_F(MeshResource, EmbeddedArraysGiveBuffersOfTheirCounts)
{
	// Three vertices and 16 stray bytes; three indices and 2 stray bytes.
	std::vector<GS::Vertex> vertices = {At(-1, -1), At(1, -1), At(-1, 1)};
	// A colour on the middle vertex only, so that the check of the host's colour array at the end
	// also proves the order of the vertices.
	vertices[1].color = 0x11223344u;
	std::vector<uint8_t> vertexBytes(vertices.size() * sizeof(GS::Vertex) + 16, 0xAB);
	std::memcpy(vertexBytes.data(), vertices.data(), vertices.size() * sizeof(GS::Vertex));
	const uint32_t indices[3] = {0, 1, 2};
	// 14 bytes in all: 14 / 4 gives 3 whole indices, and the remaining 2 bytes must be dropped
	// without a complaint.
	std::vector<uint8_t> indexBytes(sizeof(indices) + 2, 0xCD);
	std::memcpy(indexBytes.data(), indices, sizeof(indices));

	// "data" is not read when the arrays are there.
	auto mesh = LoadMesh(R"({"type": "mesh", "vertex-buffer": ")" + Base64(vertexBytes.data(), vertexBytes.size()) +
			     R"(", "index-buffer": ")" + Base64(indexBytes.data(), indexBytes.size()) +
			     R"(", "data": ")" + Base64("f 0 0 0\n") + R"("})");
	ASSERT_TRUE(mesh);
	ASSERT_TRUE(mesh->GetVertexBuffer() && mesh->GetIndexBuffer());
	EXPECT_EQ(mesh->GetVertexBuffer()->Capacity(), 3u);
	ASSERT_EQ(mesh->GetVertexBuffer()->size(), 3u);
	EXPECT_EQ(std::memcmp(mesh->GetVertexBuffer()->data(), vertices.data(), 3 * sizeof(GS::Vertex)), 0);
	EXPECT_EQ(std::vector<uint32_t>(*mesh->GetIndexBuffer()), (std::vector<uint32_t>{0, 1, 2}));
	// This also shows that "data" was passed over: OBJ indices start at 1, so reading its face "f
	// 0 0 0" would have logged an error.
	EXPECT_TRUE(Complaints().empty());

	// The lower-left half of the target.
	const size_t covered = CoveredPixels(*mesh);
	EXPECT_GT(covered, 64u * 64u / 2 - 80);
	EXPECT_LT(covered, 64u * 64u / 2 + 80);
	// The gs_ calls need the graphics context. Keep to EXPECT until it is left: a failed ASSERT
	// returns from the test at once and would leave the context held.
	obs_enter_graphics();
	const gs_vb_data *host = gs_vertexbuffer_get_data(mesh->GetVertexBuffer()->GetObject());
	EXPECT_EQ(host->num, 3u);
	EXPECT_EQ(host->colors[1], 0x11223344u);
	obs_leave_graphics();
}

TEST_F(MeshResource, BadPayloadsGiveTheirErrorAndNothingElse)
{
	const GS::Vertex one = At(0, 0);
	const std::string vertex = Base64(&one, sizeof(one));
	// With a single vertex only index 0 is valid, so the first bad entry is the 1 at position 2,
	// as the expected message says.
	const uint32_t beyond[3] = {0, 0, 1};
	struct Case {
		std::string json;
		const char *line;
		const char *error;
	};
	// The cases also fix the order of the checks. Vertex data comes before the index buffer, since
	// the first case lacks both and reports only the vertex data. "No data" appears only when
	// there is neither a vertex buffer nor "data".
	const Case cases[] = {
		{R"({"type": "mesh", "vertex-buffer": ""})", "[Morvane] Mesh 'm' has empty vertex data.",
		 "Mesh has empty vertex data."},
		{R"({"type": "mesh", "vertex-buffer": ")" + vertex + R"("})", "[Morvane] Mesh 'm' has no index buffer.",
		 "Mesh has no index buffer."},
		{R"({"type": "mesh", "vertex-buffer": ")" + vertex + R"(", "index-buffer": ""})",
		 "[Morvane] Mesh 'm' has empty index buffer data.", "Mesh has empty index buffer data."},
		{R"({"type": "mesh"})", "[Morvane] Mesh 'm' has no data.", "Mesh has no data."},
		{R"({"type": "mesh", "data": ""})", "[Morvane] Mesh 'm' has empty data.", "Mesh has empty data."},
		{R"({"type": "mesh", "vertex-buffer": ")" + vertex + R"(", "index-buffer": ")" +
			 Base64(beyond, sizeof(beyond)) + R"("})",
		 "[Morvane] Mesh 'm' has index 1 at position 2, beyond its 1 vertices.", "Mesh index beyond its vertices."},
	};
	for (const Case &c : cases) {
		// Cleared for each case, so that the single line expected below can only come from this
		// payload.
		Host::Get()->ClearLog();
		DataPtr data = ValidJson(c.json);
		try {
			IBase::Load(mask.get(), "m", data.get());
			ADD_FAILURE() << "no error for " << c.json;
		} catch (const std::logic_error &e) {
			// The exception text has neither the module's prefix nor the mesh's name; only the log
			// line carries those. An exception that is not a std::logic_error leaves this try
			// block and fails the test.
			EXPECT_STREQ(e.what(), c.error);
		}
		const std::vector<TestHost::LogLine> lines = Complaints();
		ASSERT_EQ(lines.size(), 1u) << c.json;
		EXPECT_EQ(lines[0].level, LOG_ERROR);
		EXPECT_EQ(lines[0].text, c.line);
	}

	// A compressed payload too short for its length trailer fails in decoding, in each of
	// the three payloads, with one line naming the mesh.
	const uint8_t broken[] = {0x78, 0x9C, 1, 2};
	const std::string bad = Base64(broken, sizeof(broken));
	for (const std::string &json : {
		     R"({"type": "mesh", "vertex-buffer": ")" + bad + R"("})",
		     R"({"type": "mesh", "vertex-buffer": ")" + vertex + R"(", "index-buffer": ")" + bad + R"("})",
		     R"({"type": "mesh", "data": ")" + bad + R"("})",
	     }) {
		Host::Get()->ClearLog();
		DataPtr data = ValidJson(json);
		// Decoding failures are std::runtime_error, while the faults in the table above are
		// std::logic_error. Neither type derives from the other, so a caller that catches only one
		// misses the other.
		EXPECT_THROW(IBase::Load(mask.get(), "m", data.get()), std::runtime_error) << json;
		const std::vector<TestHost::LogLine> lines = Complaints();
		ASSERT_EQ(lines.size(), 1u) << json;
		EXPECT_EQ(lines[0].level, LOG_ERROR);
		EXPECT_EQ(lines[0].text, "[Morvane] Mesh 'm' has bad data: Compressed payload is too short.");
	}
}

TEST_F(MeshResource, PayloadsWithoutTrianglesMakeNoHostBuffers)
{
	// Unlike an empty payload, which throws, a payload too short for one element loads as zero
	// elements. Three bytes are less than one vertex and less than one 4-byte index; the OBJ text
	// has two vertices but no face.
	const GS::Vertex one = At(0, 0);
	const std::string vertex = Base64(&one, sizeof(one));
	const std::string threeBytes = Base64("abc");
	for (const std::string &json : {
		     R"({"type": "mesh", "vertex-buffer": ")" + threeBytes + R"(", "index-buffer": ")" + threeBytes + R"("})",
		     R"({"type": "mesh", "vertex-buffer": ")" + vertex + R"(", "index-buffer": ")" + threeBytes + R"("})",
		     R"({"type": "mesh", "data": ")" + Base64("v 0 0 0\nv 1 0 0\n") + R"("})",
	     }) {
		Host::Get()->ClearLog();
		auto mesh = LoadMesh(json);
		ASSERT_TRUE(mesh) << json;
		EXPECT_FALSE(mesh->GetVertexBuffer()) << json;
		EXPECT_FALSE(mesh->GetIndexBuffer()) << json;
		// Render must accept a mesh that has no buffers and draw nothing.
		EXPECT_EQ(CoveredPixels(*mesh), 0u) << json;
		const std::vector<TestHost::LogLine> lines = Complaints();
		ASSERT_EQ(lines.size(), 1u) << json;
		EXPECT_EQ(lines[0].text, "[Morvane] Mesh 'm' has no triangles and draws nothing.");
	}
}

TEST_F(MeshResource, EmbeddedObjIsImportedAndItsFileRemoved)
{
	const size_t before = TempFiles();
	auto mesh = LoadMesh(R"({"type": "mesh", "data": ")" +
			     Base64("mtllib look.mtl\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvt 0 0\nvt 1 1\n"
				    "f 1/1 2/1 3/2 4/2\n") +
			     R"("})");
	ASSERT_TRUE(mesh);
	ASSERT_TRUE(mesh->GetVertexBuffer() && mesh->GetIndexBuffer());
	// The face names four different position and texture pairs, hence four vertices. Its four
	// corners are split into two triangles, hence 2 * 3 = 6 indices. The material file it mentions
	// does not exist, which must not cause a warning.
	EXPECT_EQ(mesh->GetVertexBuffer()->size(), 4u);
	EXPECT_EQ(mesh->GetIndexBuffer()->size(), 6u);
	EXPECT_EQ(TempFiles(), before);
	EXPECT_TRUE(Complaints().empty());
	EXPECT_EQ(CoveredPixels(*mesh), 64u * 64u);
}

TEST_F(MeshResource, UnreadableObjLeavesAMeshThatDrawsNothing)
{
	const size_t before = TempFiles();
	// The face uses index 0, which OBJ does not have. This makes the whole file unreadable,
	// whereas an index past the end of the list only drops that index.
	auto mesh = LoadMesh(R"({"type": "mesh", "data": ")" + Base64("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n") + R"("})");
	ASSERT_TRUE(mesh);
	EXPECT_FALSE(mesh->GetVertexBuffer());
	EXPECT_FALSE(mesh->GetIndexBuffer());
	EXPECT_EQ(TempFiles(), before);
	std::vector<TestHost::LogLine> lines = Complaints();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].level, LOG_ERROR);
	// rfind with start position 0 can match only at the beginning, so this tests the prefix.
	EXPECT_EQ(lines[0].text.rfind("Unable to load OBJ file: ", 0), 0u) << lines[0].text;
	EXPECT_NE(lines[0].text.find("morvane-"), std::string::npos) << "names the temporary file";
	EXPECT_EQ(lines[1].level, LOG_ERROR);
	EXPECT_FALSE(lines[1].text.empty());
	EXPECT_EQ(CoveredPixels(*mesh), 0u);

	// A built-in path that is missing: the same two lines, no error thrown.
	Host::Get()->ClearLog();
	// Built directly from a path, without IBase::Load, so no temporary file is involved and both
	// messages can be compared in full.
	Mesh missing(mask.get(), "gone", std::string("/nonexistent/mesh.obj"));
	EXPECT_FALSE(missing.GetVertexBuffer());
	lines = Complaints();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].text, "Unable to load OBJ file: /nonexistent/mesh.obj");
	EXPECT_EQ(lines[1].text, "Cannot open file [/nonexistent/mesh.obj]");

	// "%" in the reader's message or the path is printed, not interpreted.
	Host::Get()->ClearLog();
	// Used as a printf format, "%s" and "%n" would both take arguments that were never passed, so
	// the path must reach the log as plain text.
	Mesh percent(mask.get(), "pct", std::string("/nonexistent/%s%n.obj"));
	lines = Complaints();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[1].text, "Cannot open file [/nonexistent/%s%n.obj]");
}

TEST_F(MeshResource, IndicesOutsideTheObjListsAreDroppedWithAWarning)
{
	auto mesh = LoadMesh(R"({"type": "mesh", "data": ")" +
			     Base64("v -1 -1 0\nv 1 -1 0\nv -1 1 0\nf 1 2 3\nf 1 2 40\n") + R"("})");
	ASSERT_TRUE(mesh && mesh->GetIndexBuffer());
	// Only the first face survives, with its indices moved from 1-based to 0-based. In the second,
	// 40 exceeds the three vertices and is the one index counted in the warning; the two corners
	// left make no triangle.
	EXPECT_EQ(std::vector<uint32_t>(*mesh->GetIndexBuffer()), (std::vector<uint32_t>{0, 1, 2}));
	const std::vector<TestHost::LogLine> lines = Complaints();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].level, LOG_WARNING);
	EXPECT_EQ(lines[0].text, "[Morvane] Mesh 'm': 1 OBJ face indices name no vertex data and were ignored.");
}

} // namespace
