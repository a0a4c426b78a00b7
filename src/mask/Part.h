#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <graphics/matrix4.h>
#include <graphics/quat.h>
#include <graphics/vec3.h>

namespace Mask {

class MaskData;

namespace Resource {
class IBase;
}

// A node of a mask's part tree: a transform, the part it hangs from and the resources drawn
// with its global matrix. Host row-vector maths: a point p of the part lands at
// p × localMatrix × parent's globalMatrix.
struct Part {
	explicit Part(std::shared_ptr<Part> parent = nullptr, std::shared_ptr<Resource::IBase> resource = nullptr);

	std::vector<std::shared_ptr<Resource::IBase>> resources;
	std::shared_ptr<Part> parent;
	// The document whose store and parts the resources here use; set by MaskData::AddPart.
	MaskData *mask = nullptr;
	// FNV-1a of the part's name: its link in instance-data keys.
	uint64_t hash = 0;

	vec3 position;
	vec3 scale;
	// Euler angles in radians, applied about X, then Y, then Z. Ignored when useQuaternion.
	vec3 rotation;
	quat qrotation;

	matrix4 localMatrix;
	matrix4 globalMatrix;

	// Whoever changes position, rotation, qrotation or scale sets localDirty.
	bool localDirty = true;
	bool globalDirty = true;
	bool useQuaternion = false;
};

} // namespace Mask
