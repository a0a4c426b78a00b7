#pragma once

#include <cstdint>
#include <string>

#include <graphics/graphics.h>

namespace GS {

// Owns a 2-D host texture, made from raw mip levels or loaded from an image file.
class Texture {
public:
	// Flag bit 0 asks the host to build the mip chain; no other bit reaches the host.
	static constexpr uint32_t BuildMipmaps = GS_BUILD_MIPMAPS;

	// Level i of `mip_data` holds the pixels of level i (the host reads its size from the
	// format). Throws std::logic_error for a zero width, height or level count, a null level
	// array, or mip mapping on a size that is not a power of two; std::runtime_error when the
	// host cannot create the texture.
	Texture(uint32_t width, uint32_t height, gs_color_format format, uint32_t mip_levels,
		const uint8_t **mip_data, uint32_t flags);
	// Throws Plugin::file_not_found_error (the path) when the file does not exist and
	// Plugin::io_error ("Failed to load texture.") when the host cannot load it.
	explicit Texture(const std::string &file);
	virtual ~Texture();

	Texture(const Texture &) = delete;
	Texture &operator=(const Texture &) = delete;

	gs_texture_t *GetObject() const { return m_texture; }

private:
	gs_texture_t *m_texture = nullptr;
};

} // namespace GS
