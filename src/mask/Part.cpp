/*
 * Starts a part at the identity transform, under an optional parent.
 */
#include "mask/Part.h"

#include <utility>

#include "mask/resources/IBase.h"

namespace Mask {

Part::Part(std::shared_ptr<Part> parent, std::shared_ptr<Resource::IBase> resource) : parent(std::move(parent))
{
	// Null is kept out because Tick and Render dereference every entry unchecked.
	if (resource)
		resources.push_back(std::move(resource));
	vec3_zero(&position);
	vec3_set(&scale, 1.0f, 1.0f, 1.0f);
	vec3_zero(&rotation);
	quat_identity(&qrotation);
	matrix4_identity(&localMatrix);
	matrix4_identity(&globalMatrix);
}

} // namespace Mask
