#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <graphics/matrix4.h>
#include <graphics/vec3.h>
#include <obs-data.h>

#include "mask/InstanceData.h"
#include "mask/resources/IBase.h"

namespace Mask::Resource {

// The values of one light. A light keeps one in its own frame, as read from the mask; the
// document's store keeps one per light name with the position and direction in world space,
// which the materials pass to their effects. Fields the light's type does not read are 0.
struct LightInstanceData : public Mask::InstanceData {
	// Marks a record that no light has filled yet.
	static constexpr int32_t kUnfilled = 666;

	LightInstanceData();

	// A Light::Type value, or kUnfilled.
	int32_t type = kUnfilled;
	vec3 position;  // point and spot lights
	vec3 direction; // directional and spot lights; not normalised
	vec3 up;        // directional and spot lights
	float att0 = 0.0f, att1 = 0.0f, att2 = 0.0f; // point and spot lights
	vec3 ambient;
	vec3 diffuse;
	vec3 specular;
	float innerAngle = 0.0f, outerAngle = 0.0f; // spot lights

	// Copies every value (records themselves are not copyable).
	void CopyValuesFrom(const LightInstanceData &other);
};

// An ambient, directional, point or spot light attached to a part. It draws nothing: every
// tick it publishes its values, carried into world space by the part's global matrix, in the
// record keyed by its own name hash, where materials find the lights named "light0" to
// "light7".
class Light : public IBase {
public:
	// "light-type" words. Area lights are recognised only to be refused.
	enum class Type : int32_t {
		Ambient = 0,
		Directional = 1,
		Point = 2,
		Spot = 3,
		Area = 4,
	};

	// Logs and throws std::logic_error on the first missing or bad key.
	Light(MaskData *mask, const std::string &name, obs_data_t *data);
	~Light() override = default;

	Resource::Type GetType() override { return Resource::Type::Light; }
	// Publishes the record for this tick; the seconds are not used.
	void Update(Part *part, float seconds) override;
	void Render(Part *) override {}

	// The type a "light-type" word names (whole, case-sensitive), or nothing.
	static std::optional<Type> ParseType(std::string_view word);

	// Brings a record into world space: the position as a point (w = 1) and the direction as
	// a direction (w = 0, so no translation and no normalising) through the row-vector
	// matrix. The other values of the record are left as they are.
	static void PlaceInWorld(const LightInstanceData &local, const matrix4 &world, LightInstanceData &record);

	// The values as read, in the light's own frame.
	LightInstanceData data;
};

} // namespace Mask::Resource
