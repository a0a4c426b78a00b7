#pragma once

#include <cstddef>
#include <cstdint>

#include <graphics/vec3.h>
#include <graphics/vec4.h>

namespace GS {

// One vertex, 192 bytes. This is also the record of a mesh's stored "vertex-buffer" array
// (little-endian), so the layout must not change. The host's vec3 is 16 bytes wide; the
// fourth float of position, normal and tangent travels with them.
struct Vertex {
	static constexpr size_t TextureLayers = 8;

	vec3 position{};
	vec3 normal{};
	vec3 tangent{};
	vec4 uv[TextureLayers]{};
	uint32_t color = 0;
	uint32_t padding[3]{};
};

static_assert(sizeof(Vertex) == 192, "GS::Vertex is a stored 192-byte record");
static_assert(sizeof(vec3) == 16 && sizeof(vec4) == 16, "the host's vectors are 16 bytes wide");
static_assert(offsetof(Vertex, position) == 0, "stored layout");
static_assert(offsetof(Vertex, normal) == 16, "stored layout");
static_assert(offsetof(Vertex, tangent) == 32, "stored layout");
static_assert(offsetof(Vertex, uv) == 48, "stored layout");
static_assert(offsetof(Vertex, color) == 176, "stored layout");

} // namespace GS
