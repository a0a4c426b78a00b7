// Embedded payloads as mask files carry them: base64 text of the bytes, or of a zlib stream
// (78 9C) followed by the inflated length as 8 little-endian bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

// The text form the tests read payloads in (tests/support, on the include path of the
// generators, which link the test host).
#include "PayloadText.h"

namespace MaskGen {

using Bytes = std::vector<uint8_t>;

using TestHost::Base64;

// The default level, whose stream begins 78 9C: the mark that the decoder looks for.
inline Bytes Deflate(const Bytes &plain)
{
	uLongf size = compressBound(plain.size());
	Bytes out(size);
	if (compress2(out.data(), &size, plain.data(), plain.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
		std::fprintf(stderr, "gen-masks: compression failed\n");
		std::exit(1);
	}
	out.resize(size);
	return out;
}

// The payload of raw bytes, compressed (the stream, then its inflated length).
inline std::string Packed(const Bytes &plain)
{
	return Base64(TestHost::WithLength(Deflate(plain), plain.size()));
}

inline std::string Packed(const std::string &text)
{
	return Packed(Bytes(text.begin(), text.end()));
}

// The payload of bytes as they are (no compression): for files that compress themselves.
inline std::string Plain(const Bytes &bytes)
{
	return Base64(bytes);
}

// The value's bytes as they lie in memory: little-endian on the x86_64 machines this runs on,
// which is how masks store vertices, indices and animation values.
template <typename T> void Append(Bytes &out, const T &value)
{
	const auto *p = reinterpret_cast<const uint8_t *>(&value);
	out.insert(out.end(), p, p + sizeof(T));
}

inline std::string Floats(const std::vector<float> &values)
{
	Bytes bytes;
	for (float v : values)
		Append(bytes, v);
	return Packed(bytes);
}

} // namespace MaskGen
