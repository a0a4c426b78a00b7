#pragma once

#include <cstdint>

struct gs_texture;
typedef struct gs_texture gs_texture_t;

namespace Plugin {

// A host texture with the size it was made at. Who owns the texture depends on the holder.
struct SizedTexture {
	int32_t width = 0;
	int32_t height = 0;
	gs_texture_t *texture = nullptr;
};

} // namespace Plugin
