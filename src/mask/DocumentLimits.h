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
};

} // namespace Mask
