#pragma once

#include <memory>
#include <string>

#include <obs-data.h>

#include "gs/IndexBuffer.h"
#include "gs/Vertex.h"
#include "gs/VertexBuffer.h"
#include "mask/resources/IBase.h"
#include "mask/resources/MeshBounds.h"

namespace Mask::Resource {

// Triangle geometry: one vertex buffer and one index buffer. A mesh never draws on its own
// account; a model draws it inside each pass of its material. A mesh that has no triangles
// (an OBJ file that failed to load, or one without faces) holds no buffers and draws nothing.
class Mesh : public IBase {
public:
	// A mask's "mesh" resource: embedded "vertex-buffer" and "index-buffer" arrays, or an
	// embedded OBJ file under "data". Throws std::logic_error (after logging) for a missing
	// or empty key, for an index beyond the vertex array and for arrays past the document's
	// limits (see Admit); payload errors pass through.
	Mesh(MaskData *mask, const std::string &name, obs_data_t *data);
	// A built-in mesh: imports the OBJ file and leaves it in place.
	Mesh(MaskData *mask, const std::string &name, const std::string &file);
	~Mesh() override;

	Type GetType() override { return Type::Mesh; }
	void Update(Part *part, float seconds) override;
	// Uploads both buffers and draws the triangles with the effect pass, matrices and
	// states that the caller has set. The part is not used.
	void Render(Part *part) override;

	// Imports an OBJ file. When it cannot be read or parsed, logs "Unable to load OBJ file"
	// and the reader's message and leaves the mesh without buffers; nothing is thrown. So it
	// does for geometry past the document's limits (see Admit).
	void LoadObj(const std::string &file);

	// The tangent at P of the triangle (P, Q, R).
	static vec3 CalculateTangent(const GS::Vertex &p, const GS::Vertex &q, const GS::Vertex &r);

	// Empty when the mesh has no triangles.
	const std::shared_ptr<GS::VertexBuffer> &GetVertexBuffer() const { return vertexBuffer; }
	const std::shared_ptr<GS::IndexBuffer> &GetIndexBuffer() const { return indexBuffer; }
	// The box of its vertices and the area of its triangles; zero when it has no triangles.
	const MeshBounds::Box &Bounds() const { return bounds; }
	double SurfaceArea() const { return surfaceArea; }
	size_t Triangles() const { return indexBuffer ? indexBuffer->size() / 3 : 0; }

protected:
	// True when the geometry is within the document's limits: every vertex finite and within
	// the extents, and its triangles taken from the document's budget. Otherwise logs one
	// error line naming the document, the mesh and the limit, and returns false. Sets the
	// bounds and the surface area when true.
	bool Admit(const std::vector<GS::Vertex> &vertices, const std::vector<uint32_t> &indices);

	MeshBounds::Box bounds;
	double surfaceArea = 0.0;
	// Declared in this order so the index buffer goes first.
	std::shared_ptr<GS::VertexBuffer> vertexBuffer;
	std::shared_ptr<GS::IndexBuffer> indexBuffer;
};

} // namespace Mask::Resource
