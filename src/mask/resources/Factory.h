#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <obs-data.h>

#include "mask/resources/IBase.h"
#include "mask/resources/Type.h"

namespace Mask::Resource::Factory {

using JsonReader = std::shared_ptr<IBase> (*)(MaskData *mask, const std::string &name, obs_data_t *data);
using FileReader = std::shared_ptr<IBase> (*)(MaskData *mask, const std::string &name, const std::string &path);

// One resource kind as the factory sees it: its "type" word, its Type and the readers that
// make it from a mask's JSON object and, for the kinds with built-in resources, from a
// module data file. A kind whose reader is null is not available: its word gives no
// resource, exactly like a word outside the nine.
struct Kind {
	const char *word;
	Type type;
	JsonReader fromJson;
	FileReader fromFile;
};

template <class T> std::shared_ptr<IBase> FromJson(MaskData *mask, const std::string &name, obs_data_t *data)
{
	return std::make_shared<T>(mask, name, data);
}

template <class T> std::shared_ptr<IBase> FromFile(MaskData *mask, const std::string &name, const std::string &path)
{
	return std::make_shared<T>(mask, name, path);
}

// The kind whose word equals the text byte for byte (case-sensitive, no trimming), or null.
const Kind *FindKind(std::string_view word);
const Kind *FindKind(Type type);

} // namespace Mask::Resource::Factory
