#pragma once

// The text form of an embedded payload in a mask file: base64 of the bytes, where a compressed
// payload is a zlib stream followed by its inflated length as 8 little-endian bytes. Free of
// the test framework, so that the mask generator (tools/maskgen) writes its payloads with the
// same code the tests use, and both stay apart from the decoder under test.

#include <cstdint>
#include <string>
#include <vector>

namespace TestHost {

inline std::string Base64(const std::vector<uint8_t> &bytes)
{
	static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	out.reserve((bytes.size() + 2) / 3 * 4);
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

// The stream followed by a declared inflated length as 8 little-endian bytes.
inline std::vector<uint8_t> WithLength(std::vector<uint8_t> stream, uint64_t declared)
{
	for (int k = 0; k < 8; ++k)
		stream.push_back(uint8_t(declared >> (8 * k)));
	return stream;
}

} // namespace TestHost
