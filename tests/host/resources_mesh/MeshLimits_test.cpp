// The bounds that keep a hostile mesh from holding the host's video: vertices past the
// extents or not finite, the document's triangle budget, and the cover of the view that the
// models of one pass may take through the camera that draws them.
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <obs.h>

#include "MaskDocumentTest.h"
#include "Payloads.h"
#include "ReadBack.h"
#include "TestHost.h"
#include "gs/Vertex.h"
#include "mask/DocumentLimits.h"
#include "mask/MaskData.h"
#include "mask/resources/Mesh.h"

namespace {

using Mask::Resource::Mesh;
using TestHost::Base64;
using TestHost::Host;

// Log lines that contain every one of `words`.
size_t LinesWith(const std::vector<std::string> &words)
{
	size_t count = 0;
	for (const TestHost::LogLine &line : Host::Get()->Log()) {
		bool all = true;
		for (const std::string &word : words)
			all = all && line.text.find(word) != std::string::npos;
		count += all;
	}
	return count;
}

// A mesh resource of vertex and index arrays: one triangle per three vertices.
std::string ArrayMesh(const std::vector<GS::Vertex> &vertices)
{
	std::vector<uint32_t> indices;
	for (uint32_t i = 0; i + 2 < vertices.size(); i += 3)
		indices.insert(indices.end(), {i, i + 1, i + 2});
	return R"({"type": "mesh", "vertex-buffer": ")" + Base64(vertices.data(), vertices.size() * sizeof(GS::Vertex)) +
	       R"(", "index-buffer": ")" + Base64(indices.data(), indices.size() * sizeof(uint32_t)) + R"("})";
}

std::string ObjMesh(const std::string &obj)
{
	return R"({"type": "mesh", "data": ")" + Base64(obj) + R"("})";
}

std::vector<GS::Vertex> Triangle()
{
	std::vector<GS::Vertex> v(3);
	vec3_set(&v[0].position, -1, -1, 0);
	vec3_set(&v[1].position, 1, -1, 0);
	vec3_set(&v[2].position, -1, 1, 0);
	return v;
}

class MeshLimits : public TestHost::MaskDocumentTest {
protected:
	// A document whose only resources are these meshes, each read when first asked for.
	void LoadMeshes(const std::vector<std::pair<std::string, std::string>> &meshes)
	{
		std::string resources;
		for (const auto &[name, json] : meshes)
			resources += (resources.empty() ? "" : ", ") + ("\"" + name + "\": " + json);
		Load(R"({"parts": {}, "resources": {)" + resources + "}}");
	}
};

TEST_F(MeshLimits, AVertexPastAnExtentOrNotFiniteRefusesTheMeshNamingTheDocumentAndLimit)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	std::vector<GS::Vertex> far = Triangle(), farUv = Triangle(), notFinite = Triangle(), atLimit = Triangle();
	far[1].position.y = 10001.0f;
	farUv[2].uv[1].x = -10001.0f;
	notFinite[0].tangent.z = nan;
	atLimit[1].position.x = 10000.0f;
	atLimit[2].uv[0].y = 10000.0f;

	struct Case {
		const char *name;
		std::string json;
		// Words of the one error line; none for a mesh that loads.
		std::vector<std::string> line;
	};
	const std::vector<Case> cases = {
		{"far", ArrayMesh(far), {"mesh 'far' has vertex 1 placed beyond 10000"}},
		{"farUv", ArrayMesh(farUv), {"mesh 'farUv' has vertex 2 with a texture coordinate beyond 10000"}},
		{"notFinite", ArrayMesh(notFinite), {"mesh 'notFinite' has vertex 0", "not a finite number"}},
		{"objFar", ObjMesh("v 0 0 0\nv 1 0 0\nv 0 0 -2e4\nf 1 2 3\n"), {"mesh 'objFar'", "beyond 10000"}},
		{"objFarUv", ObjMesh("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 20000 0\nf 1/1 2/2 3/1\n"),
		 {"mesh 'objFarUv'", "texture coordinate beyond 10000"}},
		{"objOverflow", ObjMesh("v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n"), {"mesh 'objOverflow'", "not a finite number"}},
		{"atLimit", ArrayMesh(atLimit), {}},
	};
	std::vector<std::pair<std::string, std::string>> meshes;
	for (const Case &c : cases)
		meshes.emplace_back(c.name, c.json);
	LoadMeshes(meshes);

	for (const Case &c : cases) {
		Host::Get()->ClearLog();
		const std::shared_ptr<Mesh> mesh = Get<Mesh>(c.name);
		const std::vector<std::string> complaints = Host::Get()->Complaints();
		if (c.line.empty()) {
			ASSERT_TRUE(mesh && mesh->GetVertexBuffer()) << c.name;
			EXPECT_TRUE(complaints.empty()) << c.name;
			continue;
		}
		// Arrays fail the resource; an OBJ leaves a mesh that draws nothing, as a bad OBJ does.
		EXPECT_TRUE(!mesh || !mesh->GetVertexBuffer()) << c.name;
		std::vector<std::string> words = c.line;
		words.push_back("Mask '" + file->Path() + "'");
		words.push_back("the mesh is not loaded");
		EXPECT_EQ(LinesWith(words), 1u) << c.name;
	}
}

TEST_F(MeshLimits, TrianglesPastTheDocumentsBudgetRefuseTheMeshThatWouldPassIt)
{
	Mask::DocumentLimits limits;
	limits.triangles = 3;
	mask = std::make_unique<Mask::MaskData>(limits);
	std::vector<GS::Vertex> two = Triangle();
	const std::vector<GS::Vertex> more = Triangle();
	two.insert(two.end(), more.begin(), more.end());
	LoadMeshes({{"a", ArrayMesh(two)}, {"b", ArrayMesh(two)}, {"c", ArrayMesh(Triangle())}});

	EXPECT_TRUE(Get<Mesh>("a"));
	// Two more would make four: refused, and takes nothing.
	EXPECT_FALSE(Get<Mesh>("b"));
	EXPECT_EQ(LinesWith({"Mask '" + file->Path() + "'", "mesh 'b'", "past the 3 a mask may have"}), 1u);
	EXPECT_TRUE(Get<Mesh>("c"));
	// Built-in meshes count as well: the quad's two are past the budget now. The document
	// has had its line.
	const std::shared_ptr<Mesh> quad = Get<Mesh>("meshQuad");
	EXPECT_TRUE(!quad || !quad->GetVertexBuffer());
	EXPECT_EQ(LinesWith({"past the 3 a mask may have"}), 1u);
}

// Red spheres (960 triangles each) on parts placed as the case says, drawn through the
// filter's perspective camera into a 64 x 64 target.
class ViewCover : public TestHost::MaskDocumentTest {
protected:
	// `parts` maps a part name to its placement; each part but "holder" draws the sphere.
	void LoadSpheres(const std::vector<std::pair<std::string, std::string>> &parts)
	{
		std::string json;
		for (const auto &[name, placement] : parts) {
			json += (json.empty() ? "" : ", ") + ("\"" + name + "\": " + placement);
			if (name != "holder")
				json.insert(json.size() - 1, R"(, "resource": "ball")");
		}
		Load(R"({"parts": {)" + json + R"(},
		"resources": {
			"ball": {"type": "model", "mesh": "meshSphere", "material": "red"},
			"red": {"type": "material", "effect": "effectDefault", "culling": "neither",
			        "parameters": {"image": {"type": "texture", "value": "imageRed"}}}}})");
	}

	// The red pixels of the left and the right half.
	std::pair<size_t, size_t> RedPixels()
	{
		const TestHost::Image picture = TestHost::DrawOffscreen(64, 64, GS_Z32F, [&] {
			gs_perspective(70.0f, 1.0f, 1.0f, 15000.0f);
			gs_enable_depth_test(true);
			gs_depth_function(GS_LESS);
			gs_matrix_push();
			gs_matrix_identity();
			mask->UpdateTransforms();
			mask->Render(false);
			gs_matrix_pop();
			gs_enable_depth_test(false);
		});
		auto red = [](const uint8_t *p) { return p[0] > 200 && p[1] < 60; };
		return {TestHost::FindIn(picture, 0, 0, 32, 64, red).count, TestHost::FindIn(picture, 32, 0, 64, 64, red).count};
	}

	size_t SkipLines() { return LinesWith({"Mask '" + file->Path() + "'", "model 'ball'", "not drawn while it would"}); }
};

TEST_F(ViewCover, ModelsPastThePassesCoverOfTheViewAreNotDrawnAndToldOnce)
{
	// A unit sphere 2.9 in front of its nearest corner is estimated at about 3 units.
	const std::string left = R"({"position": {"x": -1.2, "y": 0, "z": -3.9}})";
	const std::string right = R"({"position": {"x": 1.2, "y": 0, "z": -3.9}})";
	struct Case {
		const char *what;
		std::vector<std::pair<std::string, std::string>> parts;
		bool leftDrawn, rightDrawn, skipped;
	};
	const std::vector<Case> cases = {
		{"one sphere within the budget", {{"a", left}}, true, false, false},
		// Parts are drawn in name order: the second sphere would take the pass past 4.5.
		{"the second sphere past the budget", {{"a", left}, {"b", right}}, true, false, true},
		{"the first past it alone: a parent's scale blows it up round the camera",
		 {{"a", R"({"parent": "holder"})"}, {"b", right}, {"holder", R"({"position": {"x": 0, "y": 0, "z": -5}, "scale": {"x": 30, "y": 30, "z": 30}})"}},
		 false, true, true},
		{"far smaller", {{"a", R"({"position": {"x": -10, "y": 0, "z": -60}})"}, {"b", R"({"position": {"x": 10, "y": 0, "z": -60}})"}}, true, true, false},
	};
	for (const Case &c : cases) {
		Mask::DocumentLimits limits;
		limits.viewCover = 4.5;
		obs_enter_graphics();
		mask = std::make_unique<Mask::MaskData>(limits);
		obs_leave_graphics();
		mask->SetPerspectiveCamera(true);
		Host::Get()->ClearLog();
		LoadSpheres(c.parts);
		// Twice: the budget is the pass's own, renewed at every draw.
		for (int pass = 0; pass < 2; ++pass) {
			const auto [leftRed, rightRed] = RedPixels();
			EXPECT_EQ(leftRed > 0, c.leftDrawn) << c.what << " " << pass;
			EXPECT_EQ(rightRed > 0, c.rightDrawn) << c.what << " " << pass;
		}
		EXPECT_EQ(SkipLines(), c.skipped ? 1u : 0u) << c.what;
	}
}

TEST_F(ViewCover, TheDefaultBudgetKeepsAMaskOfRealSizeAndDropsAModelRoundTheCamera)
{
	mask->SetPerspectiveCamera(true);
	// A head-sized sphere at a face's distance, and one blown up round the camera.
	LoadSpheres({{"a", R"({"position": {"x": -15, "y": 0, "z": -50}, "scale": {"x": 12, "y": 12, "z": 12}})"},
		     {"b", R"({"position": {"x": 0, "y": 0, "z": -5}, "scale": {"x": 40, "y": 40, "z": 40}})"}});
	const auto [leftRed, rightRed] = RedPixels();
	EXPECT_GT(leftRed, 100u);
	EXPECT_EQ(rightRed, 0u);
	EXPECT_EQ(SkipLines(), 1u);
}

TEST_F(ViewCover, WithoutThePerspectiveCameraEveryPlacementIsDrawn)
{
	// As by default, for drawing through another camera: the sphere round the camera fills
	// the view.
	LoadSpheres({{"a", R"({"position": {"x": 0, "y": 0, "z": -5}, "scale": {"x": 40, "y": 40, "z": 40}})"}});
	const auto [leftRed, rightRed] = RedPixels();
	EXPECT_EQ(leftRed + rightRed, 64u * 64u);
	EXPECT_EQ(SkipLines(), 0u);
}

} // namespace
