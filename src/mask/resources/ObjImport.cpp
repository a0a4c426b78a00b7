#include "mask/resources/ObjImport.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace Mask::Resource::ObjImport {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored vertex and index arrays are little-endian");

namespace {

// A corner's index triple; equal triples are one vertex.
struct CornerKey {
	int position;
	int normal;
	int texcoord;

	bool operator==(const CornerKey &other) const
	{
		return position == other.position && normal == other.normal && texcoord == other.texcoord;
	}
};

struct CornerKeyHash {
	size_t operator()(const CornerKey &key) const noexcept
	{
		uint64_t h = static_cast<uint32_t>(key.position);
		h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(key.normal);
		h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(key.texcoord);
		return static_cast<size_t>(h ^ (h >> 29));
	}
};

bool InList(int index, size_t count)
{
	return index >= 0 && static_cast<size_t>(index) < count;
}

GS::Vertex MakeVertex(const tinyobj::attrib_t &attrib, const CornerKey &key, size_t normalCount, size_t texcoordCount,
		      size_t *ignored)
{
	GS::Vertex vertex;
	const size_t p = static_cast<size_t>(key.position) * 3;
	vec3_set(&vertex.position, attrib.vertices[p], -attrib.vertices[p + 1], attrib.vertices[p + 2]);
	vertex.position.w = 0.0f;

	if (InList(key.normal, normalCount)) {
		const size_t n = static_cast<size_t>(key.normal) * 3;
		vec3_set(&vertex.normal, attrib.normals[n], -attrib.normals[n + 1], attrib.normals[n + 2]);
	} else {
		if (key.normal != -1)
			++*ignored;
		const vec3 &pos = vertex.position;
		const float squared = pos.x * pos.x + pos.y * pos.y + pos.z * pos.z;
		if (squared > 0.0f) {
			const float length = std::sqrt(squared);
			vec3_set(&vertex.normal, pos.x / length, pos.y / length, pos.z / length);
		}
	}
	vertex.normal.w = 0.0f;

	if (InList(key.texcoord, texcoordCount)) {
		const size_t t = static_cast<size_t>(key.texcoord) * 2;
		vec4_set(&vertex.uv[0], attrib.texcoords[t], 1.0f - attrib.texcoords[t + 1], 0.0f, 0.0f);
	} else if (key.texcoord != -1) {
		++*ignored;
	}
	return vertex;
}

} // namespace

Geometry Convert(const tinyobj::attrib_t &attrib, const std::vector<tinyobj::shape_t> &shapes)
{
	Geometry geometry;
	const size_t positionCount = attrib.vertices.size() / 3;
	const size_t normalCount = attrib.normals.size() / 3;
	const size_t texcoordCount = attrib.texcoords.size() / 2;

	std::unordered_map<CornerKey, uint32_t, CornerKeyHash> known;
	for (const tinyobj::shape_t &shape : shapes) {
		// Whole triangles so far, so whatever this shape leaves unfinished can be cut off.
		const size_t shapeStart = geometry.indices.size();
		for (const tinyobj::index_t &corner : shape.mesh.indices) {
			const CornerKey key{corner.vertex_index, corner.normal_index, corner.texcoord_index};
			auto found = known.find(key);
			if (found != known.end()) {
				geometry.indices.push_back(found->second);
				continue;
			}
			if (!InList(key.position, positionCount)) {
				++geometry.ignoredIndices;
				break;
			}
			const auto index = static_cast<uint32_t>(geometry.vertices.size());
			geometry.vertices.push_back(
				MakeVertex(attrib, key, normalCount, texcoordCount, &geometry.ignoredIndices));
			known.emplace(key, index);
			geometry.indices.push_back(index);
		}
		const size_t added = geometry.indices.size() - shapeStart;
		geometry.indices.resize(shapeStart + added - added % 3);
	}

	// In index order, so a shared vertex ends with the tangent of its last triangle.
	GS::Vertex *v = geometry.vertices.data();
	const uint32_t *index = geometry.indices.data();
	for (size_t k = 0; k + 2 < geometry.indices.size(); k += 3) {
		const uint32_t a = index[k], b = index[k + 1], c = index[k + 2];
		v[a].tangent = CalculateTangent(v[a], v[b], v[c]);
		v[b].tangent = CalculateTangent(v[b], v[c], v[a]);
		v[c].tangent = CalculateTangent(v[c], v[a], v[b]);
	}
	return geometry;
}

bool Parse(std::istream &in, Geometry *out, std::string *error)
{
	tinyobj::attrib_t attrib;
	std::vector<tinyobj::shape_t> shapes;
	std::vector<tinyobj::material_t> materials;
	std::string warning;
	std::string message;
	// No material reader: "mtllib" and "usemtl" lines are read past without opening anything.
	if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &message, &in, nullptr, true, false)) {
		if (error)
			*error = message.empty() ? std::string("The OBJ text could not be parsed.") : message;
		return false;
	}
	*out = Convert(attrib, shapes);
	return true;
}

vec3 CalculateTangent(const GS::Vertex &p, const GS::Vertex &q, const GS::Vertex &r)
{
	const float e1x = q.position.x - p.position.x;
	const float e1y = q.position.y - p.position.y;
	const float e1z = q.position.z - p.position.z;
	const float e2x = r.position.x - p.position.x;
	const float e2y = r.position.y - p.position.y;
	const float e2z = r.position.z - p.position.z;
	const float du1 = q.uv[0].x - p.uv[0].x;
	const float dv1 = q.uv[0].y - p.uv[0].y;
	const float du2 = r.uv[0].x - p.uv[0].x;
	const float dv2 = r.uv[0].y - p.uv[0].y;

	const float scale = 1.0f / (du1 * dv2 - du2 * dv1);
	const float tx = (e1x * dv2 - e2x * dv1) * scale;
	const float ty = (e1y * dv2 - e2y * dv1) * scale;
	const float tz = (e1z * dv2 - e2z * dv1) * scale;

	vec3 tangent;
	vec3_zero(&tangent);
	// Texture coordinates in a line give no direction: the sums are then infinite or NaN,
	// and a zero tangent is the only meaningful answer.
	const float squared = tx * tx + ty * ty + tz * tz;
	if (std::isfinite(squared) && squared > 0.0f) {
		const float inverse = 1.0f / std::sqrt(squared);
		vec3_set(&tangent, tx * inverse, ty * inverse, tz * inverse);
	}
	return tangent;
}

std::vector<GS::Vertex> VerticesFromBytes(const std::vector<uint8_t> &bytes)
{
	std::vector<GS::Vertex> vertices(bytes.size() / sizeof(GS::Vertex));
	if (!vertices.empty())
		std::memcpy(static_cast<void *>(vertices.data()), bytes.data(), vertices.size() * sizeof(GS::Vertex));
	return vertices;
}

std::vector<uint32_t> IndicesFromBytes(const std::vector<uint8_t> &bytes)
{
	std::vector<uint32_t> indices(bytes.size() / sizeof(uint32_t));
	if (!indices.empty())
		std::memcpy(indices.data(), bytes.data(), indices.size() * sizeof(uint32_t));
	return indices;
}

size_t FindIndexOutOfRange(const std::vector<uint32_t> &indices, size_t vertexCount)
{
	for (size_t i = 0; i < indices.size(); ++i)
		if (indices[i] >= vertexCount)
			return i;
	return indices.size();
}

} // namespace Mask::Resource::ObjImport
