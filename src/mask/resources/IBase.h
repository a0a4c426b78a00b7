#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <obs-data.h>

#include "mask/resources/Type.h"

namespace Mask {
class MaskData;
struct Part;
} // namespace Mask

namespace Mask::Resource {

// Everything a mask draws or animates. A resource belongs to the document that read it,
// is shared by the parts and resources that name it, and keeps its per-use state in the
// document's instance-data store under keys that end in its name hash.
class IBase {
public:
	// 64-bit FNV-1a over the bytes of the name. Parts and resources key their instance data
	// with it.
	static constexpr uint64_t HashName(std::string_view name) noexcept
	{
		uint64_t hash = UINT64_C(0xcbf29ce484222325);
		for (char c : name) {
			hash ^= static_cast<unsigned char>(c);
			hash *= UINT64_C(0x100000001b3);
		}
		return hash;
	}

	// Reads one member of a mask's "resources" object as the kind its "type" word names.
	// Empty for a word that names no available kind; throws std::logic_error when "type" is
	// missing and passes on whatever the kind's reader throws.
	static std::shared_ptr<IBase> Load(MaskData *mask, const std::string &name, obs_data_t *data);
	// A new built-in resource for a reserved name, or empty for any other name. Errors of the
	// kind's reader, and a module data file the host cannot find, pass to the caller.
	static std::shared_ptr<IBase> LoadDefault(MaskData *mask, const std::string &name);

	virtual ~IBase() = default;

	virtual Type GetType() = 0;
	virtual void Update(Part *part, float seconds) = 0;
	virtual void Render(Part *part) = 0;
	virtual bool IsDepthOnly() { return false; }
	virtual bool IsOpaque() { return true; }

	IBase(const IBase &) = delete;
	IBase &operator=(const IBase &) = delete;

	// The document that read the resource (not owned: it outlives its resources).
	MaskData *const mask;
	const std::string name;
	const uint64_t hash;

protected:
	IBase(MaskData *mask, std::string name);
};

} // namespace Mask::Resource
