/*
 * Measures a mesh and bounds how much of a view it can fill. At load time the vertices are checked
 * for finite values and extents, then reduced to a box and a total area. At draw time only those
 * two results, the triangle count and a matrix are needed, so the cost of an estimate does not
 * grow with the mesh. The functions share no state and work in double precision.
 */
#include "mask/resources/MeshBounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Mask::Resource::MeshBounds {

namespace {

bool Finite3(const vec3 &v)
{
	return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The extent itself is allowed. NaN fails the comparison and so counts as outside.
bool Within(double value, double extent)
{
	return std::fabs(value) <= extent;
}

// Largest factor by which v * M (upper 3 x 3) can lengthen a vector: the square root of the
// largest eigenvalue of M M^T, bounded by its largest absolute row sum (Gershgorin). Exact for
// a rotation with any uniform scale, whose rows are orthogonal and equally long.
double StretchBound(const matrix4 &m)
{
	// The translation row is left out because it moves points without changing lengths. For a
	// uniform scale of 2, each row sum is 4 and the result is 2.
	const double rows[3][3] = {{m.x.x, m.x.y, m.x.z}, {m.y.x, m.y.y, m.y.z}, {m.z.x, m.z.y, m.z.z}};
	double largest = 0.0;
	for (int i = 0; i < 3; ++i) {
		double sum = 0.0;
		for (int j = 0; j < 3; ++j)
			sum += std::fabs(rows[i][0] * rows[j][0] + rows[i][1] * rows[j][1] + rows[i][2] * rows[j][2]);
		largest = std::max(largest, sum);
	}
	return std::sqrt(largest);
}

} // namespace

Box Enclose(const std::vector<GS::Vertex> &vertices)
{
	Box box;
	if (vertices.empty())
		return box;
	// Starting from a real vertex keeps the origin out of the box: x values of 5 and 7 give 5 to
	// 7, not 0 to 7.
	for (int k = 0; k < 3; ++k)
		box.low[k] = box.high[k] = vertices.front().position.ptr[k];
	for (const GS::Vertex &v : vertices)
		for (int k = 0; k < 3; ++k) {
			box.low[k] = std::min(box.low[k], double(v.position.ptr[k]));
			box.high[k] = std::max(box.high[k], double(v.position.ptr[k]));
		}
	return box;
}

BadVertex FindBadVertex(const std::vector<GS::Vertex> &vertices, double positionExtent, double texcoordExtent)
{
	for (size_t i = 0; i < vertices.size(); ++i) {
		const GS::Vertex &v = vertices[i];
		// Finiteness is tested before the extents, because an infinite or NaN coordinate would
		// otherwise be reported as merely too large.
		if (!Finite3(v.position) || !Finite3(v.normal) || !Finite3(v.tangent))
			return {Fault::NotFinite, i};
		for (const vec4 &uv : v.uv)
			for (float c : uv.ptr)
				if (!std::isfinite(c))
					return {Fault::NotFinite, i};
		if (!Within(v.position.x, positionExtent) || !Within(v.position.y, positionExtent) ||
		    !Within(v.position.z, positionExtent))
			return {Fault::PositionBeyond, i};
		for (const vec4 &uv : v.uv)
			for (float c : uv.ptr)
				if (!Within(c, texcoordExtent))
					return {Fault::TexcoordBeyond, i};
	}
	return {};
}

double SurfaceArea(const std::vector<GS::Vertex> &vertices, const std::vector<uint32_t> &indices)
{
	double area = 0.0;
	// Each index must be below the vertex count; nothing here checks it. The bound skips one or
	// two indices left over at the end.
	for (size_t i = 0; i + 2 < indices.size(); i += 3) {
		const vec3 &a = vertices[indices[i]].position;
		const vec3 &b = vertices[indices[i + 1]].position;
		const vec3 &c = vertices[indices[i + 2]].position;
		const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
		const double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
		const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
		// Half the length of the cross product: corners (0,0,0), (1,0,0) and (0,1,0) give 0.5.
		area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
	}
	return area;
}

double CoverEstimate(const Box &local, double area, size_t triangles, const matrix4 &m, double nearDistance,
		     double viewUnits)
{
	// In double precision: a float matrix may take a float corner past float's range.
	double nearest = std::numeric_limits<double>::infinity();
	for (int corner = 0; corner < 8; ++corner) {
		// The three bits of the corner number pick low or high per axis: corner 5 takes high x,
		// low y and high z.
		const double c[3] = {(corner & 1) ? local.high[0] : local.low[0], (corner & 2) ? local.high[1] : local.low[1],
				     (corner & 4) ? local.high[2] : local.low[2]};
		const double depth = -(c[0] * m.x.z + c[1] * m.y.z + c[2] * m.z.z + m.t.z);
		// A NaN depth has to be caught here, since std::min would keep the old nearest value and
		// hide it. The x and y translations do not enter the depth, so they are tested separately.
		if (!std::isfinite(depth) || !std::isfinite(m.t.x) || !std::isfinite(m.t.y))
			return std::numeric_limits<double>::infinity();
		nearest = std::min(nearest, depth);
	}
	const double stretch = StretchBound(m);
	if (!std::isfinite(stretch))
		return std::numeric_limits<double>::infinity();
	// A box that reaches behind the camera has a negative nearest depth, and the near distance
	// takes its place.
	const double distance = std::max(nearest, nearDistance);
	// With area 3, stretch 2 and distance 4 this is 2 * 3 * 4 / 16 = 1.5; a single triangle in a
	// view of 2 units leaves it at 1.5.
	const double estimate = 2.0 * area * stretch * stretch / (distance * distance);
	return std::min(estimate, double(triangles) * viewUnits);
}

} // namespace Mask::Resource::MeshBounds
