#pragma once

// Payloads and JSON for the animation tests: floats encoded the way masks embed them.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace AnimationTest {

inline std::string Base64(const std::vector<uint8_t> &bytes)
{
	static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	size_t i = 0;
	for (; i + 2 < bytes.size(); i += 3) {
		const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
		out += kAlphabet[v >> 18 & 63];
		out += kAlphabet[v >> 12 & 63];
		out += kAlphabet[v >> 6 & 63];
		out += kAlphabet[v & 63];
	}
	if (i + 1 == bytes.size()) {
		const uint32_t v = uint32_t(bytes[i]) << 16;
		out += kAlphabet[v >> 18 & 63];
		out += kAlphabet[v >> 12 & 63];
		out += "==";
	} else if (i + 2 == bytes.size()) {
		const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
		out += kAlphabet[v >> 18 & 63];
		out += kAlphabet[v >> 12 & 63];
		out += kAlphabet[v >> 6 & 63];
		out += '=';
	}
	return out;
}

// 32-bit little-endian floats, byte by byte (independent of the host's byte order).
inline std::vector<uint8_t> FloatBytes(const std::vector<float> &values)
{
	std::vector<uint8_t> bytes;
	for (float value : values) {
		uint32_t bits;
		std::memcpy(&bits, &value, 4);
		for (int k = 0; k < 4; ++k)
			bytes.push_back(uint8_t(bits >> (8 * k)));
	}
	return bytes;
}

// A zlib stream (78 9C) followed by the inflated length as 8 little-endian bytes.
inline std::vector<uint8_t> Compressed(const std::vector<uint8_t> &bytes)
{
	uLongf size = compressBound(bytes.size());
	std::vector<uint8_t> out(size);
	if (compress(out.data(), &size, bytes.data(), bytes.size()) != Z_OK)
		return {};
	out.resize(size);
	const uint64_t length = bytes.size();
	for (int k = 0; k < 8; ++k)
		out.push_back(uint8_t(length >> (8 * k)));
	return out;
}

inline std::string Values(const std::vector<float> &values)
{
	return Base64(FloatBytes(values));
}

// One channel object as JSON text.
inline std::string ChannelJson(const std::string &part, const std::string &type, const std::vector<float> &values,
			       const std::string &postState = "constant")
{
	return "{\"name\": \"" + part + "\", \"type\": \"" + type + "\", \"pre-state\": \"constant\", \"post-state\": \"" +
	       postState + "\", \"values\": \"" + Values(values) + "\"}";
}

} // namespace AnimationTest
