// The triangle budget of one mask as the mask format states it (131,072 in all its meshes),
// written out here rather than read from the defaults.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MaskDocumentTest.h"
#include "Payloads.h"
#include "TestHost.h"
#include "gs/Vertex.h"
#include "mask/MaskData.h"
#include "mask/resources/Mesh.h"

namespace {

using Mask::Resource::Mesh;
using TestHost::Host;

// A mesh of one triangle's three vertices drawn `triangles` times.
std::string RepeatedTriangle(uint32_t triangles)
{
	std::vector<GS::Vertex> v(3);
	vec3_set(&v[0].position, -1, -1, 0);
	vec3_set(&v[1].position, 1, -1, 0);
	vec3_set(&v[2].position, -1, 1, 0);
	std::vector<uint32_t> indices;
	indices.reserve(size_t(triangles) * 3);
	for (uint32_t i = 0; i < triangles; ++i)
		indices.insert(indices.end(), {0u, 1u, 2u});
	return R"({"type": "mesh", "vertex-buffer": ")" + TestHost::Base64(v.data(), v.size() * sizeof(GS::Vertex)) +
	       R"(", "index-buffer": ")" + TestHost::Base64(indices.data(), indices.size() * sizeof(uint32_t)) + R"("})";
}

class TriangleLimit : public TestHost::MaskDocumentTest {};

TEST_F(TriangleLimit, AMaskLoadsMeshesOf131072TrianglesAndRefusesTheOneThatPassesThem)
{
	// "a" and "b" fill the budget exactly; "c", one more, passes it.
	Load(R"({"parts": {}, "resources": {"a": )" + RepeatedTriangle(131000) + R"(, "b": )" + RepeatedTriangle(72) +
	     R"(, "c": )" + RepeatedTriangle(1) + "}}");
	const std::shared_ptr<Mesh> a = Get<Mesh>("a"), b = Get<Mesh>("b");
	EXPECT_TRUE(a && a->GetVertexBuffer());
	EXPECT_TRUE(b && b->GetVertexBuffer());
	EXPECT_TRUE(Host::Get()->Complaints().empty());

	EXPECT_FALSE(Get<Mesh>("c"));
	EXPECT_EQ(Host::Get()->Complaints(),
		  std::vector<std::string>{"[Morvane] Mask '" + file->Path() +
					   "': mesh 'c' would bring its triangles past the 131072 a mask may have; the "
					   "mesh is not loaded, nor any later one that does not fit."});
}

} // namespace
