/*
 * Keeps a resource's document and name, and hashes the name once.
 */
#include "mask/resources/IBase.h"

#include <utility>

namespace Mask::Resource {

// The hash reads the member, since the parameter has already been moved from.
IBase::IBase(MaskData *mask, std::string name) : mask(mask), name(std::move(name)), hash(HashName(this->name)) {}

} // namespace Mask::Resource
