#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <graphics/graphics.h>
#include <obs-data.h>

#include "mask/resources/IBase.h"

namespace GS {
class Texture;
}

namespace Mask::Resource {

// A texture read from a mask ("data": an embedded image file, or raw pixel levels) or from a
// built-in image file. It never changes and draws nothing by itself; materials bind it and
// sequences take their sheet from it.
class Image : public IBase {
public:
	// Most levels a mask may declare before the level count is checked against the size.
	static constexpr uint32_t kMaxMipLevels = 32;

	// Raw pixel levels as read from a mask, checked and decoded, ready for the texture.
	struct RawLevels {
		uint32_t width = 0;
		uint32_t height = 0;
		gs_color_format format = GS_UNKNOWN;
		std::vector<std::vector<uint8_t>> levels;
	};

	// Throws std::logic_error (after its log line) on the first fault of the object, and
	// passes on the errors of payload decoding and of the texture.
	Image(MaskData *mask, const std::string &name, obs_data_t *data);
	// A built-in image file. Throws Plugin::file_not_found_error or Plugin::io_error.
	Image(MaskData *mask, const std::string &name, const std::string &file);
	virtual ~Image();

	Type GetType() override { return Type::Image; }
	void Update(Part *, float) override {}
	void Render(Part *) override {}

	virtual std::shared_ptr<GS::Texture> GetTexture();

	// Whether the bytes begin like a file of a format the host's image loader is meant to
	// read here: PNG, JPEG, GIF, BMP, TGA, WebP, TIFF, PSD or DDS. Anything else is refused
	// before it reaches the loader, whose content probing knows formats that open other files.
	static bool HasImageSignature(const uint8_t *bytes, size_t size);
	static bool HasImageSignature(const std::vector<uint8_t> &bytes)
	{
		return HasImageSignature(bytes.data(), bytes.size());
	}

	// Most levels that a width x height image can have: 1 + floor(log2(max(w, h))); 0 when
	// either side is not positive.
	static uint32_t MaxLevelCount(int32_t width, int32_t height);
	// Bytes of level `level` of a chain whose level 0 is width x height pixels of `bpp` bytes:
	// max(1, w >> level) x max(1, h >> level) x bpp, in 64 bits so that no size wraps.
	static uint64_t LevelSize(int32_t width, int32_t height, int32_t bpp, uint32_t level);

	// Reads and checks the raw-level keys ("mip-data-%d", "width", "height", "bpp",
	// "mip-levels") and decodes the levels; touches no graphics object. Throws as the JSON
	// constructor does.
	static RawLevels ReadRawLevels(const std::string &name, obs_data_t *data);

private:
	void LoadEmbeddedFile(obs_data_t *data);
	void LoadRawLevels(obs_data_t *data);

	std::shared_ptr<GS::Texture> texture;
};

} // namespace Mask::Resource
