// Meshes built in the frame masks are drawn in (face-model units, nose tip at the origin, x to
// the right, y down, z towards the camera) and written either as a mesh's vertex and index
// arrays or as an OBJ file (whose import negates y and flips v, which the writer undoes).
//
// A triangle is drawn from the side it faces: AddTriangle orders its corners so that the host's
// back-face culling keeps the side that `outward` points to.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Canvas.h"
#include "Json.h"
#include "Payload.h"
#include "gs/Vertex.h"

namespace MaskGen {

struct V3 {
	double x = 0, y = 0, z = 0;
};

inline V3 operator+(V3 a, V3 b)
{
	return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b)
{
	return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator*(V3 a, double s)
{
	return {a.x * s, a.y * s, a.z * s};
}
inline double Dot(V3 a, V3 b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 Cross(V3 a, V3 b)
{
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline V3 Normalized(V3 a)
{
	const double length = std::sqrt(Dot(a, a));
	return length > 0 ? a * (1.0 / length) : V3{};
}

class Mesh {
public:
	struct Vertex {
		V3 position, normal;
		double u = 0, v = 0;
	};

	int Add(V3 position, V3 normal, double u, double v)
	{
		m_vertices.push_back({position, Normalized(normal), u, v});
		return int(m_vertices.size()) - 1;
	}

	// The triangle, seen from the side `outward` points to.
	void AddTriangle(int a, int b, int c, V3 outward)
	{
		const V3 pa = m_vertices[a].position, pb = m_vertices[b].position, pc = m_vertices[c].position;
		// The host keeps the faces whose (b - a) x (c - a) points away from the viewer here.
		if (Dot(Cross(pb - pa, pc - pa), outward) > 0)
			std::swap(b, c);
		m_indices.insert(m_indices.end(), {uint32_t(a), uint32_t(b), uint32_t(c)});
	}

	// The triangle facing the way its corners' normals point on average.
	void AddTriangle(int a, int b, int c)
	{
		AddTriangle(a, b, c, m_vertices[a].normal + m_vertices[b].normal + m_vertices[c].normal);
	}

	void AddQuad(int a, int b, int c, int d)
	{
		AddTriangle(a, b, c);
		AddTriangle(a, c, d);
	}

	void Append(const Mesh &other)
	{
		const uint32_t base = uint32_t(m_vertices.size());
		m_vertices.insert(m_vertices.end(), other.m_vertices.begin(), other.m_vertices.end());
		for (uint32_t i : other.m_indices)
			m_indices.push_back(base + i);
	}

	// Every vertex carried through `f` (positions) with normals recomputed by `fn`.
	template <typename F, typename FN> void Transform(F f, FN fn)
	{
		for (Vertex &v : m_vertices) {
			const V3 p = v.position;
			v.position = f(p);
			v.normal = Normalized(fn(p, v.normal));
		}
	}

	size_t VertexCount() const { return m_vertices.size(); }
	size_t TriangleCount() const { return m_indices.size() / 3; }

	// A mesh resource of vertex and index arrays.
	Json ArrayResource() const
	{
		Bytes vertices;
		for (const Vertex &v : m_vertices) {
			GS::Vertex record{};
			record.position.x = float(v.position.x);
			record.position.y = float(v.position.y);
			record.position.z = float(v.position.z);
			record.normal.x = float(v.normal.x);
			record.normal.y = float(v.normal.y);
			record.normal.z = float(v.normal.z);
			record.uv[0].x = float(v.u);
			record.uv[0].y = float(v.v);
			MaskGen::Append(vertices, record);
		}
		Bytes indices;
		for (uint32_t i : m_indices)
			MaskGen::Append(indices, i);
		return Json().Set("type", "mesh").Set("vertex-buffer", Packed(vertices)).Set("index-buffer", Packed(indices));
	}

	// A mesh resource carrying an OBJ file.
	Json ObjResource(const std::string &name) const { return Json().Set("type", "mesh").Set("data", Packed(Obj(name))); }

	std::string Obj(const std::string &name) const
	{
		std::string out = "# " + name + ", written by tools/gen-masks.cpp\no " + name + "\n";
		char line[160];
		for (const Vertex &v : m_vertices) {
			std::snprintf(line, sizeof(line), "v %.5f %.5f %.5f\n", Zero(v.position.x), Zero(-v.position.y),
				      Zero(v.position.z));
			out += line;
		}
		for (const Vertex &v : m_vertices) {
			std::snprintf(line, sizeof(line), "vt %.5f %.5f\n", Zero(v.u), Zero(1 - v.v));
			out += line;
		}
		for (const Vertex &v : m_vertices) {
			std::snprintf(line, sizeof(line), "vn %.5f %.5f %.5f\n", Zero(v.normal.x), Zero(-v.normal.y),
				      Zero(v.normal.z));
			out += line;
		}
		for (size_t k = 0; k + 2 < m_indices.size(); k += 3) {
			const uint32_t a = m_indices[k] + 1, b = m_indices[k + 1] + 1, c = m_indices[k + 2] + 1;
			std::snprintf(line, sizeof(line), "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
			out += line;
		}
		return out;
	}

private:
	// Keeps "-0.00000" out of the file.
	static double Zero(double x) { return std::fabs(x) < 5e-6 ? 0.0 : x; }

	std::vector<Vertex> m_vertices;
	std::vector<uint32_t> m_indices;
};

// A tube along a path: `rings` cross-sections of `sides` corners, radius from `radius(t)`,
// t from 0 to 1 along the path; u runs around, v along. Caps are left open.
template <typename P, typename R> Mesh Tube(P path, R radius, int rings, int sides)
{
	Mesh mesh;
	std::vector<std::vector<int>> ring(rings + 1);
	for (int i = 0; i <= rings; ++i) {
		const double t = double(i) / rings;
		const double dt = 1e-3;
		const V3 c = path(t);
		const V3 tangent = Normalized(path(std::min(1.0, t + dt)) - path(std::max(0.0, t - dt)));
		V3 side = Normalized(Cross(tangent, V3{0, 0, 1}));
		if (Dot(side, side) < 0.5)
			side = Normalized(Cross(tangent, V3{1, 0, 0}));
		const V3 up = Normalized(Cross(side, tangent));
		const double r = radius(t);
		for (int s = 0; s <= sides; ++s) {
			const double a = 2 * kPi * s / sides;
			const V3 n = side * std::cos(a) + up * std::sin(a);
			ring[i].push_back(mesh.Add(c + n * r, n, double(s) / sides, t));
		}
	}
	for (int i = 0; i < rings; ++i)
		for (int s = 0; s < sides; ++s)
			mesh.AddQuad(ring[i][s], ring[i][s + 1], ring[i + 1][s + 1], ring[i + 1][s]);
	return mesh;
}

} // namespace MaskGen
