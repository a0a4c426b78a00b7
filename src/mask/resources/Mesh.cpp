/*
 * Loads triangle geometry from embedded arrays, an embedded OBJ file or an OBJ file on disk, and
 * draws it. Every route passes the geometry through the same admission check before any buffer is
 * created, and that check also records the box and surface area. Bad embedded arrays throw out of
 * the constructor, while an OBJ file that cannot be parsed or admitted is logged and leaves a mesh
 * without buffers. Rendering treats missing buffers as nothing to draw, so such a mesh can still
 * be used by its owners.
 */
#include "mask/resources/Mesh.h"

#include "gs/DrawBounds.h"

#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <obs-module.h>

#include "mask/MaskData.h"
#include "mask/resources/LoadError.h"
#include "mask/resources/PayloadDecode.h"
#include "mask/resources/ObjImport.h"
#include "utils/Utils.h"

namespace Mask::Resource {

namespace {

// Keeps a reader's message from adding blank lines to the log: "bad face\r\n" becomes "bad face".
// Line breaks inside the text stay.
std::string WithoutTrailingNewlines(std::string text)
{
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	return text;
}

} // namespace

// "vertex-buffer" decides the route: when it is present, "data" is not looked at, even if the
// arrays turn out to be unusable.
Mesh::Mesh(MaskData *mask, const std::string &name, obs_data_t *data) : IBase(mask, name)
{
	if (obs_data_has_user_value(data, "vertex-buffer")) {
		const std::string vertexText = obs_data_get_string(data, "vertex-buffer");
		if (vertexText.empty())
			FailLoad(name, "[Morvane] Mesh '%s' has empty vertex data.", "Mesh has empty vertex data.");
		std::vector<GS::Vertex> vertices = ObjImport::VerticesFromBytes(DecodePayload("Mesh", name, vertexText));

		if (!obs_data_has_user_value(data, "index-buffer"))
			FailLoad(name, "[Morvane] Mesh '%s' has no index buffer.", "Mesh has no index buffer.");
		const std::string indexText = obs_data_get_string(data, "index-buffer");
		if (indexText.empty())
			FailLoad(name, "[Morvane] Mesh '%s' has empty index buffer data.", "Mesh has empty index buffer data.");
		std::vector<uint32_t> indices = ObjImport::IndicesFromBytes(DecodePayload("Mesh", name, indexText));

		// The host reads vertices at whatever index it is given.
		const size_t bad = ObjImport::FindIndexOutOfRange(indices, vertices.size());
		// A position equal to the size of the list means that no bad index was found. This test
		// has to come before Admit, which follows the indices into the vertex array without
		// checking them.
		if (bad < indices.size()) {
			blog(LOG_ERROR, "[Morvane] Mesh '%s' has index %u at position %zu, beyond its %zu vertices.",
			     name.c_str(), indices[bad], bad, vertices.size());
			throw std::logic_error("Mesh index beyond its vertices.");
		}
		// Empty arrays that decoded properly are not an error: the constructor completes, with no
		// buffers and a zero box and area.
		if (vertices.empty() || indices.empty()) {
			blog(LOG_WARNING, "[Morvane] Mesh '%s' has no triangles and draws nothing.", name.c_str());
			return;
		}
		if (!Admit(vertices, indices))
			throw std::logic_error("Mesh is past the mask's limits.");
		vertexBuffer = std::make_shared<GS::VertexBuffer>(vertices.data(), vertices.size());
		indexBuffer = std::make_shared<GS::IndexBuffer>(indices.data(), indices.size());
		return;
	}

	if (!obs_data_has_user_value(data, "data"))
		FailLoad(name, "[Morvane] Mesh '%s' has no data.", "Mesh has no data.");
	const std::string objText = obs_data_get_string(data, "data");
	if (objText.empty())
		FailLoad(name, "[Morvane] Mesh '%s' has empty data.", "Mesh has empty data.");
	const std::vector<uint8_t> bytes = DecodePayload("Mesh", name, objText);
	std::string path;
	// The OBJ reader works from a path, so the decoded bytes go through a temporary file. Failure
	// to write it is logged with the mesh's name and then passed on, so construction fails.
	try {
		path = Utils::WriteTempBytes(bytes);
	} catch (const std::runtime_error &e) {
		blog(LOG_ERROR, "[Morvane] Mesh '%s' could not be loaded: %s", name.c_str(), e.what());
		throw;
	}
	// Has to stay in scope until LoadObj returns, since that call opens the file by its path.
	Utils::ScopedFile file(std::move(path));
	LoadObj(file.Path());
}

Mesh::Mesh(MaskData *mask, const std::string &name, const std::string &file) : IBase(mask, name)
{
	LoadObj(file);
}

Mesh::~Mesh()
{
	indexBuffer.reset();
	vertexBuffer.reset();
}

// The geometry does not change with time, so there is nothing to advance.
void Mesh::Update(Part *, float) {}

void Mesh::Render(Part *)
{
	if (!vertexBuffer || !indexBuffer)
		return;
	gs_load_vertexbuffer(vertexBuffer->Update());
	gs_load_indexbuffer(indexBuffer->Update());
	// The box is kept in doubles and narrowed to the host's float vectors here. It is in the
	// mesh's own coordinates, with no matrix applied.
	vec3 low, high;
	vec3_set(&low, float(bounds.low[0]), float(bounds.low[1]), float(bounds.low[2]));
	vec3_set(&high, float(bounds.high[0]), float(bounds.high[1]), float(bounds.high[2]));
	GS::DrawBounds::AddBox(low, high);
	// The count is of indices, not triangles: two triangles draw with 6.
	gs_draw(GS_TRIS, 0, static_cast<uint32_t>(indexBuffer->size()));
	// Nothing may draw from these buffers once the mesh is gone.
	gs_load_indexbuffer(nullptr);
	gs_load_vertexbuffer(nullptr);
}

void Mesh::LoadObj(const std::string &file)
{
	// Earlier geometry is dropped before the file is opened, so a failed import leaves an empty
	// mesh and not the old shape or its old bounds.
	indexBuffer.reset();
	vertexBuffer.reset();
	bounds = {};
	surfaceArea = 0.0;

	ObjImport::Geometry geometry;
	std::string error;
	bool loaded = false;
	{
		// The inner block closes the stream before the result is handled.
		std::ifstream in(file, std::ios::binary);
		if (!in)
			error = "Cannot open file [" + file + "]";
		else
			loaded = ObjImport::Parse(in, &geometry, &error);
	}
	if (!loaded) {
		blog(LOG_ERROR, "Unable to load OBJ file: %s", file.c_str());
		blog(LOG_ERROR, "%s", WithoutTrailingNewlines(error).c_str());
		return;
	}

	if (geometry.ignoredIndices)
		blog(LOG_WARNING, "[Morvane] Mesh '%s': %zu OBJ face indices name no vertex data and were ignored.",
		     name.c_str(), geometry.ignoredIndices);
	if (geometry.indices.empty()) {
		blog(LOG_WARNING, "[Morvane] Mesh '%s' has no triangles and draws nothing.", name.c_str());
		return;
	}
	// A refusal only returns here, whereas the constructor throws for embedded arrays. Admit has
	// already logged it, and the box and area are still the zeros set above.
	if (!Admit(geometry.vertices, geometry.indices))
		return;
	vertexBuffer = std::make_shared<GS::VertexBuffer>(geometry.vertices.size());
	vertexBuffer->assign(geometry.vertices.begin(), geometry.vertices.end());
	indexBuffer = std::make_shared<GS::IndexBuffer>(geometry.indices.size());
	indexBuffer->assign(geometry.indices.begin(), geometry.indices.end());
}

bool Mesh::Admit(const std::vector<GS::Vertex> &vertices, const std::vector<uint32_t> &indices)
{
	// A mesh without a mask is held to the default limits and draws on no triangle budget.
	const DocumentLimits limits = mask ? mask->Limits() : DocumentLimits{};
	const char *document = mask ? mask->File().c_str() : "";
	const MeshBounds::BadVertex bad =
		MeshBounds::FindBadVertex(vertices, limits.meshExtent, limits.texcoordExtent);
	switch (bad.fault) {
	case MeshBounds::Fault::None:
		break;
	case MeshBounds::Fault::NotFinite:
		blog(LOG_ERROR,
		     "[Morvane] Mask '%s': mesh '%s' has vertex %zu with a value that is not a finite number; the mesh is "
		     "not loaded.",
		     document, name.c_str(), bad.index);
		return false;
	case MeshBounds::Fault::PositionBeyond:
		blog(LOG_ERROR,
		     "[Morvane] Mask '%s': mesh '%s' has vertex %zu placed beyond %g, the largest coordinate a mesh may "
		     "have; the mesh is not loaded.",
		     document, name.c_str(), bad.index, limits.meshExtent);
		return false;
	case MeshBounds::Fault::TexcoordBeyond:
		blog(LOG_ERROR,
		     "[Morvane] Mask '%s': mesh '%s' has vertex %zu with a texture coordinate beyond %g, the largest a "
		     "mesh may have; the mesh is not loaded.",
		     document, name.c_str(), bad.index, limits.texcoordExtent);
		return false;
	}
	// The budget comes last, so a mesh with a bad vertex takes nothing from it. Division drops an
	// incomplete triangle: 7 indices count as 2.
	if (mask && !mask->TakeTriangles(name, indices.size() / 3))
		return false;
	bounds = MeshBounds::Enclose(vertices);
	surfaceArea = MeshBounds::SurfaceArea(vertices, indices);
	return true;
}

vec3 Mesh::CalculateTangent(const GS::Vertex &p, const GS::Vertex &q, const GS::Vertex &r)
{
	return ObjImport::CalculateTangent(p, q, r);
}

} // namespace Mask::Resource
