#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Mask::Resource {

// Utils::DecodeData for a resource reader: a payload that cannot be decoded writes one error
// line naming the resource and what was wrong ("<kind> '<name>' has bad data: ..."), then
// its error passes on.
std::vector<uint8_t> DecodePayload(const char *kind, const std::string &name, const std::string &text);

} // namespace Mask::Resource
