// The embedded-payload decoder on any text: base64, the zlib stream and its length trailer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	const std::vector<uint8_t> raw = Utils::Base64Decode(text);
	// Four characters give at most three bytes.
	if (raw.size() > size / 4 * 3 + 2)
		std::abort();
	try {
		const std::vector<uint8_t> decoded = Utils::DecodeData(text);
		if (decoded.size() > Utils::MaxInflatedSize)
			std::abort();
	} catch (const std::runtime_error &) {
		// A refused payload is an answer, not a fault.
	}
	return 0;
}
