#include "gs/Texture.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <util/platform.h>

#include "gs/GraphicsContext.h"
#include "gs/ImageFileSize.h"
#include "utils/Errors.h"
#include "utils/PayloadBudget.h"

namespace GS {

namespace {

bool IsPowerOfTwo(uint32_t size)
{
	return size != 0 && (size & (size - 1)) == 0;
}

// Reads the size that the file's header declares and refuses a picture past the limits, or
// one the decoded-payload budget of the document being read has no room for, before the
// host's decoder allocates its pixels (4 bytes each).
void CheckDecodedSize(const std::string &file)
{
	std::ifstream in(file, std::ios::binary);
	const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	ImageFileSize size;
	if (!ImageFileSize::Read(bytes.data(), bytes.size(), size))
		throw Plugin::io_error("Failed to load texture.", file);
	if (size.width > Texture::kMaxFileSide || size.height > Texture::kMaxFileSide ||
	    uint64_t(size.width) * size.height > Texture::kMaxFilePixels) {
		char message[192];
		std::snprintf(message, sizeof(message),
			      "The image is %" PRIu32 " x %" PRIu32 " pixels; an image file may have at most %" PRIu32
			      " on a side and %" PRIu64 " in all.",
			      size.width, size.height, Texture::kMaxFileSide, Texture::kMaxFilePixels);
		throw Plugin::io_error(message, file);
	}
	Utils::PayloadBudget::Charge(uint64_t(size.width) * size.height * 4);
}

} // namespace

Texture::Texture(uint32_t width, uint32_t height, gs_color_format format, uint32_t mip_levels,
		 const uint8_t **mip_data, uint32_t flags)
{
	if (width == 0)
		throw std::logic_error("width must be at least 1");
	if (height == 0)
		throw std::logic_error("height must be at least 1");
	if (mip_levels == 0)
		throw std::logic_error("mip_levels must be at least 1");
	if (!mip_data)
		throw std::logic_error("mip_data is invalid");
	const uint32_t hostFlags = flags & BuildMipmaps;
	if ((mip_levels > 1 || hostFlags) && !(IsPowerOfTwo(width) && IsPowerOfTwo(height)))
		throw std::logic_error("mip mapping requires power of two dimensions");

	{
		GraphicsContext context;
		m_texture = gs_texture_create(width, height, format, mip_levels, mip_data, hostFlags);
	}
	if (!m_texture)
		throw std::runtime_error("Failed to create texture.");
}

Texture::Texture(const std::string &file)
{
	struct stat st;
	if (os_stat(file.c_str(), &st) != 0)
		throw Plugin::file_not_found_error(file);

	CheckDecodedSize(file);
	// As gs_texture_create_from_file does, in two steps: the file is decoded outside the
	// graphics context, which is held only for the upload.
	gs_color_format format = GS_UNKNOWN;
	uint32_t width = 0, height = 0;
	uint8_t *pixels = gs_create_texture_file_data(file.c_str(), &format, &width, &height);
	if (pixels) {
		const uint8_t *levels[1] = {pixels};
		GraphicsContext context;
		m_texture = gs_texture_create(width, height, format, 1, levels, 0);
	}
	bfree(pixels);
	if (!m_texture)
		throw Plugin::io_error("Failed to load texture.", file);
}

Texture::~Texture()
{
	if (!m_texture)
		return;
	GraphicsContext context;
	switch (gs_get_texture_type(m_texture)) {
	case GS_TEXTURE_2D:
		gs_texture_destroy(m_texture);
		break;
	case GS_TEXTURE_3D:
		gs_voltexture_destroy(m_texture);
		break;
	case GS_TEXTURE_CUBE:
		gs_cubetexture_destroy(m_texture);
		break;
	}
	m_texture = nullptr;
}

} // namespace GS
