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
	// Most pixels an image file may decode to: on a side (what graphics devices commonly
	// take) and in all (256 MiB of RGBA).
	static constexpr uint32_t kMaxFileSide = 16384;
	static constexpr uint64_t kMaxFilePixels = 8192ull * 8192ull;

	// Level i of `mip_data` holds the pixels of level i (the host reads its size from the
	// format). Throws std::logic_error for a zero width, height or level count, a null level
	// array, or mip mapping on a size that is not a power of two; std::runtime_error when the
	// host cannot create the texture.
	Texture(uint32_t width, uint32_t height, gs_color_format format, uint32_t mip_levels,
		const uint8_t **mip_data, uint32_t flags);
	// Throws Plugin::file_not_found_error (the path) when the file does not exist and
	// Plugin::io_error ("Failed to load texture.") when its header declares no size that can
	// be read or the host cannot load it, or (naming the size) when it declares more pixels
	// than kMaxFileSide and kMaxFilePixels allow. Charges width x height x 4 bytes to the
	// decoded-payload budget current on the thread, which may throw std::runtime_error.
	explicit Texture(const std::string &file);
	virtual ~Texture();

	Texture(const Texture &) = delete;
	Texture &operator=(const Texture &) = delete;

	gs_texture_t *GetObject() const { return m_texture; }

private:
	gs_texture_t *m_texture = nullptr;
};

} // namespace GS
