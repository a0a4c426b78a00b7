#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "gs/Vertex.h"

// Mesh geometry as the host draws it, made from OBJ text or from a mask's embedded arrays.
// Pure: no host calls, no files opened besides what the caller hands in.
namespace Mask::Resource::ObjImport {

// One de-duplicated vertex list and a triangle list over it. `indices` always holds whole
// triangles (a multiple of three) and every index is below the vertex count.
struct Geometry {
	std::vector<GS::Vertex> vertices;
	std::vector<uint32_t> indices;
	// Corner indices that named no position, normal or texture coordinate of the file and
	// were ignored (see Convert).
	size_t ignoredIndices = 0;
};

// Turns the loader's triangulated shapes into one vertex list shared by all shapes: a
// corner's (position, normal, texture coordinate) index triple names its vertex, so equal
// triples share one vertex across shapes. y of positions and normals is negated and v becomes
// 1 - v. A corner without a normal takes its normalised position (zero at the origin), one
// without a texture coordinate takes (0, 0). Every vertex gets the tangent of the last
// triangle that uses it.
//
// A normal or texture-coordinate index outside its list counts as absent. A position index
// outside the list (the loader passes such indices on, and -1 for a missing one) ends that
// shape: its unfinished triangle is dropped and the next shape goes on.
Geometry Convert(const tinyobj::attrib_t &attrib, const std::vector<tinyobj::shape_t> &shapes);

// Parses OBJ text with triangulation and converts it. Material libraries are never read: an
// "mtllib" line opens nothing. False, with the loader's message in `error`, when the text
// cannot be parsed.
bool Parse(std::istream &in, Geometry *out, std::string *error);

// The tangent at P of the triangle (P, Q, R) from the positions and texture coordinate set 0,
// unit length, or zero where the texture coordinates give no direction.
vec3 CalculateTangent(const GS::Vertex &p, const GS::Vertex &q, const GS::Vertex &r);

// A mask's embedded "vertex-buffer" bytes as 192-byte records (a trailing partial record is
// ignored), and its "index-buffer" bytes as little-endian 32-bit indices (trailing bytes
// ignored).
std::vector<GS::Vertex> VerticesFromBytes(const std::vector<uint8_t> &bytes);
std::vector<uint32_t> IndicesFromBytes(const std::vector<uint8_t> &bytes);

// Position of the first index at or above `vertexCount`, or indices.size() when all are valid.
size_t FindIndexOutOfRange(const std::vector<uint32_t> &indices, size_t vertexCount);

} // namespace Mask::Resource::ObjImport
