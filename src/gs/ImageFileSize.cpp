/*
 * Finds a picture's sides by matching the leading bytes to a format and reading that format's
 * fixed offsets or, for JPEG and TIFF, walking its segments or directory entries. Read wraps the
 * input in Bytes and hands it to one parser, which returns false when the header leads to no size.
 * The parsers fill a local result, so the caller's is written only once both sides are known to be
 * nonzero.
 */
#include "gs/ImageFileSize.h"

#include <cstdlib>
#include <cstring>

namespace GS {

namespace {

// Every read is checked against the end of the bytes.
class Bytes {
public:
	Bytes(const uint8_t *bytes, size_t size) : m_bytes(bytes), m_size(size) {}

	// Subtracting from the size, rather than adding offset and length, keeps a huge offset from
	// wrapping round: with 10 bytes, offset 8 and length 4 fail because 4 > 2.
	bool Has(size_t offset, size_t length) const { return offset <= m_size && length <= m_size - offset; }
	bool Starts(size_t offset, const char *magic, size_t length) const
	{
		return Has(offset, length) && std::memcmp(m_bytes + offset, magic, length) == 0;
	}
	// These readers check nothing themselves, so a caller must first have passed Has or Starts for
	// the bytes.
	uint8_t U8(size_t at) const { return m_bytes[at]; }
	uint32_t Le16(size_t at) const { return m_bytes[at] | (m_bytes[at + 1] << 8); }
	uint32_t Be16(size_t at) const { return (m_bytes[at] << 8) | m_bytes[at + 1]; }
	uint32_t Le24(size_t at) const { return Le16(at) | (uint32_t(m_bytes[at + 2]) << 16); }
	uint32_t Le32(size_t at) const { return Le16(at) | (Le16(at + 2) << 16); }
	uint32_t Be32(size_t at) const { return (Be16(at) << 16) | Be16(at + 2); }

private:
	const uint8_t *m_bytes;
	size_t m_size;
};

bool Png(const Bytes &b, ImageFileSize &out)
{
	// The IHDR chunk comes first.
	if (!b.Has(0, 24) || !b.Starts(12, "IHDR", 4))
		return false;
	out = {b.Be32(16), b.Be32(20)};
	return true;
}

bool Jpeg(const Bytes &b, ImageFileSize &out)
{
	size_t at = 2;
	while (b.Has(at, 1)) {
		if (b.U8(at) != 0xFF)
			return false;
		while (b.Has(at, 1) && b.U8(at) == 0xFF) // fill bytes
			++at;
		if (!b.Has(at, 1))
			return false;
		const uint8_t marker = b.U8(at);
		if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length
			++at;
			continue;
		}
		if (marker == 0xDA || marker == 0xD9 || !b.Has(at + 1, 2)) // scan data or end before a frame
			return false;
		const size_t length = b.Be16(at + 1);
		// C4, C8 and CC lie in the frame range but are not frame headers.
		const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
		if (frame) {
			if (length < 7 || !b.Has(at + 1, 7))
				return false;
			// Height is stored before width, after the length and one precision byte.
			out = {b.Be16(at + 6), b.Be16(at + 4)};
			return true;
		}
		if (length < 2)
			return false;
		// The length counts its own two bytes but not the marker: with the marker at 3 and a
		// length of 16, the next segment starts at 3 + 1 + 16 = 20.
		at += 1 + length;
	}
	return false;
}

bool Bmp(const Bytes &b, ImageFileSize &out)
{
	if (!b.Has(14, 4))
		return false;
	if (b.Le32(14) == 12) { // the OS/2 core header: 16-bit sides
		if (!b.Has(18, 4))
			return false;
		out = {b.Le16(18), b.Le16(20)};
		return true;
	}
	if (!b.Has(18, 8))
		return false;
	// Signed: a negative height is a top-down picture.
	const int64_t width = static_cast<int32_t>(b.Le32(18));
	// Widened to 64 bits so that the most negative 32-bit height, -2147483648, can be negated
	// without overflow.
	const int64_t height = static_cast<int32_t>(b.Le32(22));
	if (width < 0)
		return false;
	out = {static_cast<uint32_t>(width), static_cast<uint32_t>(std::llabs(height))};
	return true;
}

bool WebP(const Bytes &b, ImageFileSize &out)
{
	if (!b.Has(12, 8))
		return false;
	const size_t data = 20;
	if (b.Starts(12, "VP8X", 4) && b.Has(data, 10)) {
		// Both sides are stored less one, in 24 bits each: 1919 means 1920.
		out = {b.Le24(data + 4) + 1, b.Le24(data + 7) + 1};
		return true;
	}
	if (b.Starts(12, "VP8L", 4) && b.Has(data, 5) && b.U8(data) == 0x2F) {
		// Two 14-bit sides, again less one, are packed from the lowest bit up, width first.
		const uint32_t bits = b.Le32(data + 1);
		out = {(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
		return true;
	}
	if (b.Starts(12, "VP8 ", 4) && b.Has(data, 10) && b.Starts(data + 3, "\x9d\x01\x2a", 3)) {
		// The top two bits of each 16-bit field are a scaling hint, not part of the side.
		out = {b.Le16(data + 6) & 0x3FFF, b.Le16(data + 8) & 0x3FFF};
		return true;
	}
	return false;
}

bool Tiff(const Bytes &b, ImageFileSize &out)
{
	const bool little = b.U8(0) == 'I';
	auto u16 = [&](size_t at) { return little ? b.Le16(at) : b.Be16(at); };
	auto u32 = [&](size_t at) { return little ? b.Le32(at) : b.Be32(at); };
	if (!b.Has(4, 4))
		return false;
	const size_t ifd = u32(4);
	if (!b.Has(ifd, 2))
		return false;
	const size_t entries = u16(ifd);
	// A tag that never turns up leaves its side 0, which Read refuses.
	uint32_t width = 0, height = 0;
	for (size_t i = 0; i < entries; ++i) {
		const size_t entry = ifd + 2 + i * 12;
		if (!b.Has(entry, 12))
			return false;
		const uint32_t tag = u16(entry), type = u16(entry + 2);
		if (tag != 256 && tag != 257)
			continue;
		// A SHORT fills the first two bytes of the four-byte value field in either byte order, so
		// it is read at the same offset as a LONG.
		uint32_t value = 0;
		if (type == 3) // SHORT
			value = u16(entry + 8);
		else if (type == 4) // LONG
			value = u32(entry + 8);
		else
			return false;
		(tag == 256 ? width : height) = value;
	}
	out = {width, height};
	return true;
}

// A header whose image type, colour map type and depth are values the format defines.
bool Tga(const Bytes &b)
{
	if (!b.Has(0, 18))
		return false;
	const uint8_t mapType = b.U8(1), type = b.U8(2), depth = b.U8(16);
	const bool knownType = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
	const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
	return knownType && mapType <= 1 && knownDepth;
}

} // namespace

bool ImageFileSize::Read(const uint8_t *bytes, size_t size, ImageFileSize &out)
{
	if (!bytes)
		return false;
	const Bytes b(bytes, size);
	ImageFileSize found;
	bool known = false;
	if (b.Starts(0, "\x89PNG\r\n\x1a\n", 8))
		known = Png(b, found);
	else if (b.Starts(0, "\xff\xd8\xff", 3))
		known = Jpeg(b, found);
	else if (b.Starts(0, "GIF87a", 6) || b.Starts(0, "GIF89a", 6)) // the logical screen
		known = b.Has(6, 4) && (found = {b.Le16(6), b.Le16(8)}, true);
	else if (b.Starts(0, "BM", 2))
		known = Bmp(b, found);
	else if (b.Starts(0, "RIFF", 4) && b.Starts(8, "WEBP", 4))
		known = WebP(b, found);
	else if (b.Starts(0, "II*\0", 4) || b.Starts(0, "MM\0*", 4))
		known = Tiff(b, found);
	else if (b.Starts(0, "8BPS", 4))
		known = b.Has(14, 8) && (found = {b.Be32(18), b.Be32(14)}, true);
	else if (b.Starts(0, "DDS ", 4))
		known = b.Has(12, 8) && (found = {b.Le32(16), b.Le32(12)}, true);
	else if (Tga(b)) // TGA has no magic number
		known = (found = {b.Le16(12), b.Le16(14)}, true);
	if (!known || found.width == 0 || found.height == 0)
		return false;
	out = found;
	return true;
}

} // namespace GS
