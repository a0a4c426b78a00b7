#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <graphics/matrix4.h>

#include "gs/Vertex.h"

// The extent of a mesh, checked when it is read and again, through the matrices of each draw,
// before it is drawn. Pure: no host calls besides its vector maths.
namespace Mask::Resource::MeshBounds {

// The box that holds every vertex of a mesh, in the mesh's own coordinates.
struct Box {
	double low[3] = {0.0, 0.0, 0.0};
	double high[3] = {0.0, 0.0, 0.0};
};

// Zero for no vertices.
Box Enclose(const std::vector<GS::Vertex> &vertices);

enum class Fault {
	None,
	// A coordinate of a position, normal, tangent or texture coordinate is NaN or infinite.
	NotFinite,
	// A position coordinate lies beyond the extent given.
	PositionBeyond,
	// A texture coordinate lies beyond the extent given.
	TexcoordBeyond,
};

struct BadVertex {
	Fault fault = Fault::None;
	size_t index = 0;
};

// The first vertex that is not finite, or whose position or texture coordinates lie beyond
// ±positionExtent or ±texcoordExtent; Fault::None when every vertex is within them. The fourth
// floats of position, normal and tangent are not read: the host never uses them.
BadVertex FindBadVertex(const std::vector<GS::Vertex> &vertices, double positionExtent, double texcoordExtent);

// Area of every triangle of the index list (whole triangles only), in the mesh's own units.
double SurfaceArea(const std::vector<GS::Vertex> &vertices, const std::vector<uint32_t> &indices);

// How much of a perspective camera's view a mesh can cover when drawn, from its box, its
// surface area and its triangle count, without looking at a single triangle. The camera sits
// at the origin of the view space that `modelView` maps into (the host's row-vector
// convention, v * M) and looks down -z; nothing nearer than `nearDistance` is drawn. The unit
// is the area a unit square covers at unit distance, seen head-on.
//
// A triangle of area a at distance z covers at most a / z^2 of these units in the view's
// middle (twice that towards a wide view's corners), so the mesh covers at most
// 2 * area * s^2 / z^2, where s is the most the matrix stretches a length and z the distance
// in front of the box's nearest corner (or the near distance when that is nearer: what lies
// closer is not drawn). No triangle covers more than the whole view, `viewUnits`, so the
// estimate is at most triangles * viewUnits. Infinite for a matrix that makes it non-finite.
double CoverEstimate(const Box &local, double area, size_t triangles, const matrix4 &modelView,
		     double nearDistance, double viewUnits);

} // namespace Mask::Resource::MeshBounds
