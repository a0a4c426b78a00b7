#pragma once

#include <memory>
#include <string>

#include <obs-data.h>

// Mask files are read through the host's settings objects. These keep their references
// released on every way out and never build a string from null.
namespace Mask::Json {

struct DataReleaser {
	void operator()(obs_data_t *data) const { obs_data_release(data); }
};
using DataPtr = std::unique_ptr<obs_data_t, DataReleaser>;

struct ItemReleaser {
	void operator()(obs_data_item_t *item) const { obs_data_item_release(&item); }
};
using ItemPtr = std::unique_ptr<obs_data_item_t, ItemReleaser>;

// The host gives "" for a value that is not text, but a null pointer is never welcome.
inline const char *Text(const char *text)
{
	return text ? text : "";
}

inline std::string String(obs_data_t *data, const char *key)
{
	return Text(obs_data_get_string(data, key));
}

// Visits the members of a settings object in the host's order (sorted by name). The item
// reference is released on every way out, an exception included.
template <class Visit> void ForEachMember(obs_data_t *object, Visit &&visit)
{
	ItemPtr item(obs_data_first(object));
	while (item) {
		visit(item.get());
		obs_data_item_t *raw = item.release();
		obs_data_item_next(&raw);
		item.reset(raw);
	}
}

} // namespace Mask::Json
