#pragma once

// Payloads the way mask files embed them: base64 text, and zlib streams followed by their
// inflated length. Written independently of the code under test, so it can check the decoder;
// the text form itself is in PayloadText.h, which the mask generator shares.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <zlib.h>

#include "PayloadText.h"

namespace TestHost {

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

// A compressed payload as masks store it: the stream, then the true inflated length.
inline std::vector<uint8_t> Compressed(const std::vector<uint8_t> &plain)
{
	return WithLength(Deflate(plain), plain.size());
}

} // namespace TestHost
