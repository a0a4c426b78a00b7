#include "mask/resources/PayloadDecode.h"

#include <stdexcept>

#include <util/base.h>

#include "utils/Utils.h"

namespace Mask::Resource {

std::vector<uint8_t> DecodePayload(const char *kind, const std::string &name, const std::string &text)
{
	try {
		return Utils::DecodeData(text);
	} catch (const std::runtime_error &e) {
		blog(LOG_ERROR, "[Morvane] %s '%s' has bad data: %s", kind, name.c_str(), e.what());
		throw;
	}
}

} // namespace Mask::Resource
