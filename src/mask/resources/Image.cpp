/*
 * Turns an image resource into a texture, either from a whole image file embedded as text, from
 * raw pixel levels, or from a file on disk. Embedded bytes are decoded, checked for a known
 * signature and passed to the texture through a temporary file. Raw levels are first validated
 * against the declared size, then padded to aligned rows and handed over as pointers. Each path
 * sets the texture during construction or leaves by an exception.
 */
#include "mask/resources/Image.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <obs-module.h>

#include "gs/Texture.h"
#include "mask/resources/LoadError.h"
#include "mask/resources/PayloadDecode.h"
#include "utils/Utils.h"

namespace Mask::Resource {

namespace {

// Callers carry on without a return after this call, so it must not come back.
constexpr auto Fail = FailLoad;

// The length is explicit because some signatures contain a zero byte; the size test comes first so
// that short data is not read past its end.
bool StartsWith(const uint8_t *bytes, size_t size, const char *magic, size_t length)
{
	return size >= length && std::memcmp(bytes, magic, length) == 0;
}

// Low byte first: 0x80 0x02 gives 0x0280, which is 640.
uint16_t Le16(const uint8_t *p)
{
	return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// TGA has no magic number: accept a header whose fields all hold values the format defines.
bool IsTgaHeader(const uint8_t *b, size_t size)
{
	if (size < 18)
		return false;
	// The size test above covers the highest offset read here, 17.
	const uint8_t colourMapType = b[1], imageType = b[2], colourMapDepth = b[7], depth = b[16];
	const bool mapped = imageType == 1 || imageType == 9;
	const bool known = mapped || imageType == 2 || imageType == 3 || imageType == 10 || imageType == 11;
	if (!known || colourMapType > 1 || (mapped && colourMapType != 1))
		return false;
	if (colourMapType == 1 && colourMapDepth != 15 && colourMapDepth != 16 && colourMapDepth != 24 &&
	    colourMapDepth != 32)
		return false;
	if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
		return false;
	// Width and height must not be zero, and the top two bits of the descriptor byte must be
	// clear.
	return Le16(b + 12) != 0 && Le16(b + 14) != 0 && (b[17] & 0xC0) == 0;
}

// Images read from a mask are created after a short pause; built-in images are not.
void PauseBeforeTexture()
{
	std::this_thread::sleep_for(std::chrono::microseconds(1));
}

} // namespace

Image::Image(MaskData *mask, const std::string &name, obs_data_t *data) : IBase(mask, name)
{
	// "data" wins when both forms are present; the raw keys are then not looked at.
	if (obs_data_has_user_value(data, "data"))
		LoadEmbeddedFile(data);
	else
		LoadRawLevels(data);
}

Image::Image(MaskData *mask, const std::string &name, const std::string &file) : IBase(mask, name)
{
	// Errors from the texture pass to the caller without a log line here.
	texture = std::make_shared<GS::Texture>(file);
}

Image::~Image() = default;

std::shared_ptr<GS::Texture> Image::GetTexture()
{
	return texture;
}

void Image::LoadEmbeddedFile(obs_data_t *data)
{
	const std::string text = obs_data_get_string(data, "data");
	if (text.empty())
		Fail(name, "[Morvane] Image '%s' has empty data.", "Image has empty data.");
	const std::vector<uint8_t> bytes = DecodePayload("Image", name, text);
	if (!HasImageSignature(bytes))
		Fail(name, "[Morvane] Image '%s' data is not an image file of a known format.",
		     "Image data is not a known image format.");

	try {
		// Deleted on every way out of the constructor.
		Utils::ScopedFile file(Utils::WriteTempBytes(bytes));
		PauseBeforeTexture();
		// Must stay in the scope of the temporary file, which is gone once the block ends.
		texture = std::make_shared<GS::Texture>(file.Path());
	} catch (const std::runtime_error &e) {
		// Adds the resource name to the log and passes the same exception on; other exception
		// types go by without this line.
		blog(LOG_ERROR, "[Morvane] Image '%s' could not be loaded: %s", name.c_str(), e.what());
		throw;
	}
}

void Image::LoadRawLevels(obs_data_t *data)
{
	RawLevels raw = ReadRawLevels(name, data);
	// The graphics back end reads pixel rows at 4-byte alignment: one-byte rows whose width is
	// not a multiple of 4 are padded, or the host would read past the end of the level.
	const uint32_t bpp = raw.format == GS_R8 ? 1 : 4;
	for (size_t i = 0; i < raw.levels.size(); ++i) {
		// The shift stays below 32 because ReadRawLevels limits the level count by the image's
		// longer side.
		const size_t width = std::max<size_t>(1, raw.width >> i);
		const size_t rowBytes = width * bpp;
		// Rounds up to a multiple of 4: a row of 5 bytes takes 8, and a row of 8 stays as it is.
		const size_t stride = (rowBytes + 3) & ~size_t(3);
		if (stride == rowBytes)
			continue;
		const std::vector<uint8_t> &level = raw.levels[i];
		// Divides evenly, since ReadRawLevels accepts a level only at its exact size.
		const size_t rows = level.size() / rowBytes;
		std::vector<uint8_t> padded(rows * stride, 0);
		for (size_t row = 0; row < rows; ++row)
			std::copy_n(level.begin() + row * rowBytes, rowBytes, padded.begin() + row * stride);
		raw.levels[i] = std::move(padded);
	}
	// These point into raw.levels, so they are gathered after the padding has replaced its
	// buffers, and raw must outlive the texture call.
	std::vector<const uint8_t *> pointers;
	pointers.reserve(raw.levels.size());
	for (const std::vector<uint8_t> &level : raw.levels)
		pointers.push_back(level.data());
	PauseBeforeTexture();
	texture = std::make_shared<GS::Texture>(raw.width, raw.height, raw.format,
						static_cast<uint32_t>(raw.levels.size()),
						pointers.empty() ? nullptr : pointers.data(), 0);
}

Image::RawLevels Image::ReadRawLevels(const std::string &name, obs_data_t *data)
{
	// Presence is tested apart from value: a key explicitly set to 0 passes here and is judged by
	// the checks further down.
	if (!obs_data_has_user_value(data, "mip-data-0"))
		Fail(name, "[Morvane] Image '%s' has no data.", "Image has no data.");
	if (!obs_data_has_user_value(data, "width"))
		Fail(name, "[Morvane] Image '%s' has no width.", "Image has no width.");
	if (!obs_data_has_user_value(data, "height"))
		Fail(name, "[Morvane] Image '%s' has no height.", "Image has no height.");
	if (!obs_data_has_user_value(data, "bpp"))
		Fail(name, "[Morvane] Image '%s' has no bpp.", "Image has no bpp.");
	if (!obs_data_has_user_value(data, "mip-levels"))
		Fail(name, "[Morvane] Image '%s' has no mip levels.", "Image has no mip levels.");

	const auto width = static_cast<int32_t>(obs_data_get_int(data, "width"));
	const auto height = static_cast<int32_t>(obs_data_get_int(data, "height"));
	const auto bpp = static_cast<int32_t>(obs_data_get_int(data, "bpp"));
	// A negative count wraps to a huge one and is then cut by the cap below.
	const auto declaredLevels = static_cast<uint32_t>(obs_data_get_int(data, "mip-levels"));

	RawLevels raw;
	// Counts bytes per pixel, not bits.
	switch (bpp) {
	case 1:
		raw.format = GS_R8;
		break;
	case 4:
		raw.format = GS_RGBA;
		break;
	default:
		blog(LOG_ERROR, "[Morvane] BPP of %d is not supported.", bpp);
		throw std::logic_error("Image has unsupported bpp.");
	}

	// Has to come before the conversion to unsigned below, where a negative side would turn into a
	// huge one.
	if (width <= 0 || height <= 0) {
		blog(LOG_ERROR, "[Morvane] Image '%s' has an invalid size of %d x %d.", name.c_str(), width, height);
		throw std::logic_error("Image has invalid size.");
	}
	// The cap is applied before the comparison, so surplus declared levels are ignored rather than
	// refused on their own account. A count of 0 reads no level, and the texture then gets a null
	// pointer.
	const uint32_t levelCount = std::min(declaredLevels, kMaxMipLevels);
	if (levelCount > MaxLevelCount(width, height)) {
		blog(LOG_ERROR, "[Morvane] Image '%s' has %u mip levels, more than a %d x %d image can have.",
		     name.c_str(), levelCount, width, height);
		throw std::logic_error("Image has too many mip levels.");
	}

	raw.width = static_cast<uint32_t>(width);
	raw.height = static_cast<uint32_t>(height);
	raw.levels.reserve(levelCount);
	for (uint32_t i = 0; i < levelCount; ++i) {
		const std::string key = "mip-data-" + std::to_string(i);
		const char *text = obs_data_get_string(data, key.c_str());
		// A level whose key is absent also reads as an empty string and ends here.
		if (!text || !*text)
			Fail(name, "[Morvane] Image '%s' has empty data.", "Image has empty data.");
		std::vector<uint8_t> bytes = DecodePayload("Image", name, text);
		const uint64_t expected = LevelSize(width, height, bpp, i);
		// Longer data is refused as well as shorter; the row padding relies on the exact size.
		if (bytes.size() != expected) {
			blog(LOG_ERROR, "[Morvane] Image '%s' size doesnt add up. Should be %" PRIu64 " but is %" PRIu64
					" bytes",
			     name.c_str(), expected, static_cast<uint64_t>(bytes.size()));
			throw std::logic_error("Image size doesnt add up.");
		}
		raw.levels.push_back(std::move(bytes));
	}
	return raw;
}

// Levels from full size down to 1 x 1, set by the longer side: 640 x 480 gives 640, 320, 160, 80,
// 40, 20, 10, 5, 2, 1, so 10. A size that is not positive gives 0.
uint32_t Image::MaxLevelCount(int32_t width, int32_t height)
{
	if (width <= 0 || height <= 0)
		return 0;
	uint32_t side = static_cast<uint32_t>(std::max(width, height));
	uint32_t count = 1;
	while (side >>= 1)
		++count;
	return count;
}

// Each side is halved per level, rounded down and kept at 1 or more: 5 x 3 at 4 bytes gives 60,
// then 2 x 1 gives 8, then 1 x 1 gives 4.
uint64_t Image::LevelSize(int32_t width, int32_t height, int32_t bpp, uint32_t level)
{
	if (width <= 0 || height <= 0 || bpp <= 0)
		return 0;
	auto side = [level](int32_t size) -> uint64_t {
		// A shift by the type's full width or more is undefined; from level 31 on, a 32-bit side
		// has shrunk to 0 anyway.
		const uint64_t halved = level < 32 ? static_cast<uint64_t>(size) >> level : 0;
		return std::max<uint64_t>(1, halved);
	};
	return side(width) * side(height) * static_cast<uint64_t>(bpp);
}

bool Image::HasImageSignature(const uint8_t *b, size_t size)
{
	if (!b)
		return false;
	static const char png[] = "\x89PNG\r\n\x1a\n";
	if (StartsWith(b, size, png, 8))
		return true;
	if (StartsWith(b, size, "\xff\xd8\xff", 3)) // JPEG
		return true;
	if (StartsWith(b, size, "GIF87a", 6) || StartsWith(b, size, "GIF89a", 6))
		return true;
	if (StartsWith(b, size, "BM", 2) && size >= 14) // BMP: the file header is 14 bytes
		return true;
	// The size is tested first because the second tag is read at offset 8, beyond what the first
	// test covers.
	if (size >= 12 && StartsWith(b, size, "RIFF", 4) && std::memcmp(b + 8, "WEBP", 4) == 0)
		return true;
	if (StartsWith(b, size, "II*\0", 4) || StartsWith(b, size, "MM\0*", 4)) // TIFF
		return true;
	if (StartsWith(b, size, "8BPS", 4)) // PSD
		return true;
	if (StartsWith(b, size, "DDS ", 4))
		return true;
	// Comes last as the loosest test, resting on plausible field values instead of a fixed
	// signature.
	return IsTgaHeader(b, size);
}

} // namespace Mask::Resource
