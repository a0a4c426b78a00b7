// The picture size read from image file headers, for every format an embedded image may have:
// the fields each format keeps its size in, in its own byte order, and headers that are cut
// short or declare no size.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gs/ImageFileSize.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string &text)
{
	return Bytes(text.begin(), text.end());
}

// Writes the low bytes of value at offset at, most significant first when big is set, and grows
// the buffer with zeros when the field ends past it. Put(b, 16, 300, 2, true) stores 01 2C; with
// big false it stores 2C 01. Negative sizes cast to uint64_t come out in two's complement.
void Put(Bytes &b, size_t at, uint64_t value, int length, bool big)
{
	if (b.size() < at + length)
		b.resize(at + length, 0);
	for (int i = 0; i < length; ++i) {
		// Bytes past the value's eight are zeros (a shift that far is undefined).
		const int shift = 8 * (big ? length - 1 - i : i);
		b[at + i] = shift < 64 ? uint8_t(value >> shift) : 0;
	}
}

Bytes Png(uint32_t w, uint32_t h)
{
	// The count of 16 keeps the zero bytes of the literal, the first of which would otherwise end
	// the string. Signature, chunk length and chunk name fill those 16 bytes, so the width lands
	// at 16 and the height at 20.
	Bytes b = Of(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
	Put(b, 16, w, 4, true);
	Put(b, 20, h, 4, true);
	Put(b, 24, 0x08060000, 4, true);
	return b;
}

// An APP1 segment before the frame header, as cameras write.
Bytes Jpeg(uint8_t frame, uint32_t w, uint32_t h)
{
	// The APP1 length of 6 counts its own two bytes and the four letters. The second 0xFF before
	// the marker is a fill byte, which puts the marker code at index 12, the height at 16 and the
	// width at 18.
	Bytes b = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f', 0xFF, 0xFF, frame, 0x00, 0x11, 0x08};
	Put(b, 16, h, 2, true);
	Put(b, 18, w, 2, true);
	// The frame segment declares 17 bytes from index 13 and so ends at 30; padding to 32 keeps it
	// inside the buffer.
	b.resize(b.size() + 12, 0);
	return b;
}

// The header size at offset 14 decides the layout: 12 has 16-bit sizes at 18 and 20, other values
// have 32-bit ones at 18 and 22.
Bytes Bmp(uint32_t header, int64_t w, int64_t h)
{
	Bytes b = Of("BM");
	Put(b, 14, header, 4, false);
	if (header == 12) {
		Put(b, 18, uint64_t(w), 2, false);
		Put(b, 20, uint64_t(h), 2, false);
	} else {
		Put(b, 18, uint64_t(w), 4, false);
		Put(b, 22, uint64_t(h), 4, false);
	}
	Put(b, 40, 0, 14, false);
	return b;
}

Bytes WebP(const char *chunk, const Bytes &data)
{
	Bytes b = Of(std::string("RIFF\0\0\0\0WEBP", 12) + chunk);
	// The RIFF size stays 0; the chunk's own size goes at 16 and its data starts at 20.
	Put(b, 16, data.size(), 4, false);
	b.insert(b.end(), data.begin(), data.end());
	return b;
}

Bytes Tiff(bool big, uint16_t type, uint32_t w, uint32_t h)
{
	Bytes b = big ? Bytes{'M', 'M', 0, '*'} : Bytes{'I', 'I', '*', 0};
	Put(b, 4, 8, 4, big);
	Put(b, 8, 3, 2, big); // three entries: a tag of no interest first
	const uint16_t tags[] = {254, 256, 257};
	const uint32_t values[] = {0, w, h};
	for (int i = 0; i < 3; ++i) {
		const size_t at = 10 + i * 12;
		Put(b, at, tags[i], 2, big);
		Put(b, at + 2, type, 2, big);
		Put(b, at + 4, 1, 4, big);
		// A SHORT sits in the first two bytes of the four-byte value field, so big-endian needs
		// the shift: 60000 is stored as EA 60 00 00.
		Put(b, at + 8, type == 3 ? uint64_t(values[i]) << (big ? 16 : 0) : values[i], 4, big);
	}
	return b;
}

TEST(ImageFileSize, EachFormatGivesTheSizeItsHeaderDeclares)
{
	Bytes vp8 = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a};
	Put(vp8, 6, 640 | 0x4000, 2, false); // the top two bits are the scale, not the size
	Put(vp8, 8, 480, 2, false);
	Bytes vp8l = {0x2F};
	// Two 14-bit fields, each holding the size less one: 299 in the low bits and 199 above them.
	Put(vp8l, 1, (300 - 1) | uint64_t(200 - 1) << 14, 4, false);
	Bytes vp8x(10, 0);
	// These are 24-bit fields, again less one. 69999 needs more than 16 bits, so reading just two
	// bytes would give 4464.
	Put(vp8x, 4, 70000 - 1, 3, false);
	Put(vp8x, 7, 3 - 1, 3, false);
	Bytes gif = Of("GIF89a");
	Put(gif, 6, 65535, 2, false);
	Put(gif, 8, 7, 2, false);
	Bytes psd = Of("8BPS");
	Put(psd, 4, 1, 2, true);
	Put(psd, 14, 300000, 4, true); // height first
	Put(psd, 18, 5, 4, true);
	Bytes dds = Of("DDS ");
	Put(dds, 4, 124, 4, false);
	Put(dds, 12, 9, 4, false); // height first
	Put(dds, 16, 40000, 4, false);
	Bytes tga(18, 0);
	tga[2] = 2;
	tga[16] = 32;
	Put(tga, 12, 1234, 2, false);
	Put(tga, 14, 56, 2, false);

	const struct {
		const char *what;
		Bytes bytes;
		uint32_t width, height;
	} cases[] = {
		{"PNG", Png(100000, 3), 100000, 3},
		{"JPEG baseline", Jpeg(0xC0, 65535, 2), 65535, 2},
		{"JPEG progressive", Jpeg(0xC2, 17, 40000), 17, 40000},
		{"GIF logical screen", gif, 65535, 7},
		{"BMP", Bmp(40, 50000, 20), 50000, 20},
		{"BMP top-down", Bmp(124, 20, -50000), 20, 50000},
		{"BMP OS/2", Bmp(12, 300, 200), 300, 200},
		{"WebP lossy", WebP("VP8 ", vp8), 640, 480},
		{"WebP lossless", WebP("VP8L", vp8l), 300, 200},
		{"WebP extended", WebP("VP8X", vp8x), 70000, 3},
		{"TIFF little-endian LONG", Tiff(false, 4, 90000, 2), 90000, 2},
		{"TIFF big-endian SHORT", Tiff(true, 3, 2, 60000), 2, 60000},
		{"PSD", psd, 5, 300000},
		{"DDS", dds, 40000, 9},
		{"TGA", tga, 1234, 56},
	};
	for (const auto &c : cases) {
		GS::ImageFileSize size;
		ASSERT_TRUE(GS::ImageFileSize::Read(c.bytes.data(), c.bytes.size(), size)) << c.what;
		EXPECT_EQ(size.width, c.width) << c.what;
		EXPECT_EQ(size.height, c.height) << c.what;
	}
}

TEST(ImageFileSize, HeadersCutShortOrWithoutASizeGiveNone)
{
	Bytes noFrame = Jpeg(0xC0, 1, 1);
	noFrame[12] = 0xDA; // scan data before any frame header
	Bytes lengthPastEnd = Jpeg(0xC0, 1, 1);
	// The APP1 length becomes 0x7F06, 32518 bytes in a buffer of 32.
	lengthPastEnd[4] = 0x7F;
	Bytes bmpNegativeWidth = Bmp(40, -5, 5);
	Bytes tiffOutside = Tiff(false, 4, 5, 5);
	// Moves the directory offset to 2^30, far outside the 46 bytes there are.
	Put(tiffOutside, 4, 1u << 30, 4, false);
	Bytes tiffFloat = Tiff(false, 11, 5, 5);
	Bytes pngNoIhdr = Png(5, 5);
	pngNoIhdr[12] = 'X';
	Bytes pngCut = Png(5, 5);
	// The width at 16 to 19 is still whole; the height after it is gone.
	pngCut.resize(20);
	const struct {
		const char *what;
		Bytes bytes;
	} cases[] = {
		{"empty", {}},
		{"text", Of("just some text that is long enough")},
		{"PNG zero width", Png(0, 5)},
		{"PNG zero height", Png(5, 0)},
		{"PNG without IHDR first", pngNoIhdr},
		{"PNG cut in IHDR", pngCut},
		{"JPEG without a frame", noFrame},
		{"JPEG segment past the end", lengthPastEnd},
		{"JPEG cut short", Bytes{0xFF, 0xD8, 0xFF}},
		{"GIF cut short", Of("GIF89a\x05")},
		{"BMP cut short", Of("BM\x0e\0\0\0")},
		{"BMP negative width", bmpNegativeWidth},
		{"WebP unknown chunk", WebP("ABCD", Bytes(10, 1))},
		{"TIFF directory past the end", tiffOutside},
		{"TIFF size of another type", tiffFloat},
		{"DDS cut short", Of("DDS \x7c\0\0\0")},
	};
	for (const auto &c : cases) {
		GS::ImageFileSize size;
		EXPECT_FALSE(GS::ImageFileSize::Read(c.bytes.data(), c.bytes.size(), size)) << c.what;
	}
	GS::ImageFileSize size;
	EXPECT_FALSE(GS::ImageFileSize::Read(nullptr, 0, size));
}

} // namespace
