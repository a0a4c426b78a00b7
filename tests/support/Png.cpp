/*
 * Builds a whole PNG in memory and then writes it to the file in one call. The rows, each led by a
 * filter byte, are compressed together into one zlib stream, which goes between a header chunk and
 * an empty end chunk.
 */
#include "Png.h"

#include <cstdio>
#include <memory>

#include <zlib.h>

namespace TestHost {

namespace {

void PutU32(std::vector<uint8_t> &out, uint32_t v)
{
	// Most significant byte first, as PNG stores its integers: 258 becomes 0, 0, 1, 2.
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(std::vector<uint8_t> &out, const char type[4], const std::vector<uint8_t> &data)
{
	PutU32(out, static_cast<uint32_t>(data.size()));
	// The checksum covers the type and the data but not the length before them, so its start is
	// noted here.
	size_t typeAt = out.size();
	out.insert(out.end(), type, type + 4);
	out.insert(out.end(), data.begin(), data.end());
	uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
	PutU32(out, static_cast<uint32_t>(crc));
}

} // namespace

bool WritePng(const std::string &path, const Image &image, std::string *error)
{
	if (image.Empty()) {
		*error = "empty image";
		return false;
	}
	// Filter type 0 (none) before every row.
	std::vector<uint8_t> raw;
	// A picture 2 wide and 3 high has 8 bytes of pixels a row, 9 with the filter byte, so raw ends
	// up with 27.
	size_t rowBytes = size_t(image.width) * 4;
	raw.reserve((rowBytes + 1) * image.height);
	for (uint32_t y = 0; y < image.height; y++) {
		raw.push_back(0);
		const uint8_t *row = image.rgba.data() + rowBytes * y;
		raw.insert(raw.end(), row, row + rowBytes);
	}
	// This starts as the worst case to allocate for; compress2 overwrites it with the real size,
	// to which the buffer is then cut.
	uLongf packedSize = compressBound(raw.size());
	std::vector<uint8_t> packed(packedSize);
	if (compress2(packed.data(), &packedSize, raw.data(), raw.size(), 6) != Z_OK) {
		*error = "compression failed";
		return false;
	}
	packed.resize(packedSize);

	std::vector<uint8_t> header;
	PutU32(header, image.width);
	PutU32(header, image.height);
	header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit, RGBA, deflate, no filter set, no interlace

	std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	PutChunk(file, "IHDR", header);
	PutChunk(file, "IDAT", packed);
	PutChunk(file, "IEND", {});

	std::unique_ptr<FILE, int (*)(FILE *)> out(std::fopen(path.c_str(), "wb"), std::fclose);
	if (!out || std::fwrite(file.data(), 1, file.size(), out.get()) != file.size()) {
		*error = "cannot write " + path;
		return false;
	}
	return true;
}

} // namespace TestHost
