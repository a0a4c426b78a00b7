#pragma once

// Payloads the way mask files embed them: base64 text, and zlib streams followed by their
// inflated length. Written independently of the code under test, so it can check the decoder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <zlib.h>

namespace TestHost {

inline std::string Base64(const std::vector<uint8_t> &bytes)
{
	static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	size_t i = 0;
	for (; i + 2 < bytes.size(); i += 3) {
		const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
		for (int shift = 18; shift >= 0; shift -= 6)
			out.push_back(alphabet[(v >> shift) & 63]);
	}
	if (i + 1 == bytes.size()) {
		const uint32_t v = uint32_t(bytes[i]) << 16;
		out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
	} else if (i + 2 == bytes.size()) {
		const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
		out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
	}
	return out;
}

inline std::string Base64(std::string_view text)
{
	return Base64(std::vector<uint8_t>(text.begin(), text.end()));
}

// The bytes of a value or an array, as a vertex or index buffer in a mask holds them.
inline std::string Base64(const void *data, size_t size)
{
	const auto *bytes = static_cast<const uint8_t *>(data);
	return Base64(std::vector<uint8_t>(bytes, bytes + size));
}

// A zlib stream (78 9C at the default level) of the bytes.
inline std::vector<uint8_t> Deflate(const std::vector<uint8_t> &plain, int level = Z_DEFAULT_COMPRESSION)
{
	uLongf size = compressBound(plain.size());
	std::vector<uint8_t> out(size);
	EXPECT_EQ(compress2(out.data(), &size, plain.data(), plain.size(), level), Z_OK);
	out.resize(size);
	return out;
}

// The stream followed by a declared inflated length as 8 little-endian bytes.
inline std::vector<uint8_t> WithLength(std::vector<uint8_t> stream, uint64_t declared)
{
	for (int k = 0; k < 8; ++k)
		stream.push_back(uint8_t(declared >> (8 * k)));
	return stream;
}

// A compressed payload as masks store it: the stream, then the true inflated length.
inline std::vector<uint8_t> Compressed(const std::vector<uint8_t> &plain)
{
	return WithLength(Deflate(plain), plain.size());
}

} // namespace TestHost
