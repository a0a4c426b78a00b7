#pragma once

#include <cstdint>

namespace Mask {

// Document-wide bounds of one mask file, so that a crafted file can neither hold the mask
// thread for long nor take the host's memory. A document past one of them is refused whole,
// with one log line naming it and the limit. Real masks stay far below each.
struct DocumentLimits {
	// Bytes of the file. Embedded images and meshes make up nearly all of a real mask.
	uint64_t fileBytes = 64ull << 20;
	// JSON values of every kind: each becomes a node of the parser and one of the host's
	// settings object.
	uint64_t values = 1ull << 20;
	// The host's settings object finds each member of an object by walking the members before
	// it, so reading an object of n members costs n(n-1)/2 name comparisons: this bounds the
	// sum over every object of the document (an object of 8193 members alone passes it).
	uint64_t memberComparisons = 1ull << 25;
	// Members of "parts" and of "resources".
	uint64_t parts = 4096;
	uint64_t resources = 4096;
	// Bytes of the embedded data (payloads) decoded while reading the resources, in all: as
	// much as one compressed payload may declare, since a mesh holds its decoded data twice more.
	uint64_t payloadBytes = 256ull << 20;

	// Per mesh: the largest magnitude of a vertex position coordinate and of a texture
	// coordinate; a mesh with a vertex beyond either, or with one that is not a finite number,
	// is not loaded. The shipped meshes reach 12.7 and 1.04. Software rasterizers spend seconds
	// on a frame of large triangles whose texture coordinates run into the millions.
	double meshExtent = 1e4;
	double texcoordExtent = 1e4;
	// Triangles of every mesh the document loads, built-in ones included: the vertex work of
	// each frame grows with them. The largest shipped mask loads 9,666.
	uint64_t triangles = 1ull << 17;

	// Drawn through a perspective camera (see MaskData::SetPerspectiveCamera), the models of
	// one pass may together cover this much of the view, as estimated from their meshes'
	// boxes and surface areas and the matrices they are drawn with (see
	// MeshBounds::CoverEstimate; a unit is the area a unit square covers at unit distance,
	// and the view is about two). A model that would take the pass past it is not drawn. A
	// software rasterizer fills some 10^9 pixels a second, so a few thousand triangles that
	// each fill the view, or a part's transform blowing up a mesh near the camera, would
	// hold a frame for seconds. The shipped masks need at most 7.8 on the tests' faces, which
	// leaves room for a face four times nearer; at the limit a pass fills the view some 64
	// times.
	double viewCover = 128.0;
	// What lies nearer to the camera than this is not drawn (the filter's near plane).
	double nearDistance = 1.0;
};

} // namespace Mask
