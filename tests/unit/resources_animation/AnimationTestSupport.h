#pragma once

// Payloads and JSON for the animation tests: floats encoded the way masks embed them.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Payloads.h"

namespace AnimationTest {

using TestHost::Base64;
using TestHost::Compressed;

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
