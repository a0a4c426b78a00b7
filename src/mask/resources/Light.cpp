/*
 * Reads one light of a mask and publishes it for the materials. The constructor checks the keys
 * that the light's type needs and fills the light's own data; the first fault throws, so no
 * half-read light comes to exist. On each tick Update looks up the shared record in the mask's
 * store, fills it if no light has done so, and places it by the part's global matrix. Materials
 * read that record when they draw, so Update has to run first for them to see this tick's
 * position.
 */
#include "mask/resources/Light.h"

#include <stdexcept>

#include <graphics/vec4.h>
#include <obs-module.h>

#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/LoadError.h"

namespace Mask::Resource {

namespace {

constexpr auto Fail = FailLoad;

// A vector key; an object without some member reads that member as 0.
void ReadVec3(obs_data_t *data, const char *key, vec3 &out)
{
	// Zeroed first because obs_data_get_vec3 leaves the vector untouched when the key holds no
	// object.
	vec3_zero(&out);
	obs_data_get_vec3(data, key, &out);
}

} // namespace

// vec3 has no initialisers of its own, so without these calls the vectors that a type does not
// read would hold garbage.
LightInstanceData::LightInstanceData()
{
	vec3_zero(&position);
	vec3_zero(&direction);
	vec3_zero(&up);
	vec3_zero(&ambient);
	vec3_zero(&diffuse);
	vec3_zero(&specular);
}

// Copies field by field, so a new field must be added here too or it never reaches the store.
// Copying type is also what ends a record's kUnfilled state.
void LightInstanceData::CopyValuesFrom(const LightInstanceData &other)
{
	type = other.type;
	position = other.position;
	direction = other.direction;
	up = other.up;
	att0 = other.att0;
	att1 = other.att1;
	att2 = other.att2;
	ambient = other.ambient;
	diffuse = other.diffuse;
	specular = other.specular;
	innerAngle = other.innerAngle;
	outerAngle = other.outerAngle;
}

std::optional<Light::Type> Light::ParseType(std::string_view word)
{
	struct Entry {
		std::string_view word;
		Type type;
	};
	static constexpr Entry kWords[] = {
		{"ambient", Type::Ambient}, {"directional", Type::Directional}, {"point", Type::Point},
		{"spot", Type::Spot},       {"area", Type::Area},
	};
	for (const Entry &entry : kWords)
		if (word == entry.word)
			return entry.type;
	return std::nullopt;
}

Light::Light(MaskData *mask, const std::string &name, obs_data_t *data) : IBase(mask, name)
{
	if (!obs_data_has_user_value(data, "light-type"))
		Fail(name, "[Morvane] Light '%s' has no light-type value.", "Light has no light-type value.");
	// A value that is not a string reads as "", which no type has.
	const char *word = obs_data_get_string(data, "light-type");
	const std::optional<Type> type = ParseType(word);
	// Tested before the empty case so that "area" gets its own message; an empty optional never
	// equals Type::Area.
	if (type == Type::Area) {
		blog(LOG_ERROR, "[Morvane] Area lights are not supported.");
		throw std::logic_error("Area lights are not supported.");
	}
	if (!type) {
		blog(LOG_ERROR, "[Morvane] Light type '%s' is invalid.", word);
		throw std::logic_error("Light type is invalid.");
	}
	// The parameter hides the member of the same name, hence this-> throughout.
	this->data.type = static_cast<int32_t>(*type);

	// A spot light is both placed and aimed, a point light only placed, a directional light only
	// aimed. An ambient light is neither and goes straight on to the colours.
	const bool placed = *type == Type::Point || *type == Type::Spot;
	const bool aimed = *type == Type::Directional || *type == Type::Spot;

	if (placed) {
		if (!obs_data_has_user_value(data, "position"))
			Fail(name, "[Morvane] Light '%s' has no position value.", "Light has no position value.");
		ReadVec3(data, "position", this->data.position);
		if (!obs_data_has_user_value(data, "att0") || !obs_data_has_user_value(data, "att1") ||
		    !obs_data_has_user_value(data, "att2"))
			Fail(name, "[Morvane] Light '%s' is missing attenuation values.",
			     "Light is missing attenuation values.");
		this->data.att0 = static_cast<float>(obs_data_get_double(data, "att0"));
		this->data.att1 = static_cast<float>(obs_data_get_double(data, "att1"));
		this->data.att2 = static_cast<float>(obs_data_get_double(data, "att2"));
	}

	if (aimed) {
		if (!obs_data_has_user_value(data, "direction"))
			Fail(name, "[Morvane] Light '%s' has no direction value.", "Light has no direction value.");
		ReadVec3(data, "direction", this->data.direction);
		if (!obs_data_has_user_value(data, "up"))
			Fail(name, "[Morvane] Light '%s' has no up value.", "Light has no up value.");
		ReadVec3(data, "up", this->data.up);
	}

	// All three colours are required for every type, so even an ambient light must give diffuse
	// and specular.
	if (!obs_data_has_user_value(data, "ambient"))
		Fail(name, "[Morvane] Light '%s' has no ambient color value.", "Light has no ambient color value.");
	ReadVec3(data, "ambient", this->data.ambient);
	if (!obs_data_has_user_value(data, "diffuse"))
		Fail(name, "[Morvane] Light '%s' has no diffuse color value.", "Light has no diffuse color value.");
	ReadVec3(data, "diffuse", this->data.diffuse);
	if (!obs_data_has_user_value(data, "specular"))
		Fail(name, "[Morvane] Light '%s' has no specular color value.", "Light has no specular color value.");
	ReadVec3(data, "specular", this->data.specular);

	if (*type == Type::Spot) {
		if (!obs_data_has_user_value(data, "inner-angle") || !obs_data_has_user_value(data, "outer-angle"))
			Fail(name, "[Morvane] Spot Light '%s' is missing angle value(s).",
			     "Light is missing angle value(s).");
		// Stored as read; the halving of the outer angle happens in Material::SetLightParameters.
		this->data.innerAngle = static_cast<float>(obs_data_get_double(data, "inner-angle"));
		this->data.outerAngle = static_cast<float>(obs_data_get_double(data, "outer-angle"));
	}
}

void Light::PlaceInWorld(const LightInstanceData &local, const matrix4 &world, LightInstanceData &record)
{
	vec3_transform(&record.position, &local.position, &world);

	vec4 direction;
	vec4_from_vec3(&direction, &local.direction);
	// vec4_from_vec3 sets w to 1, which would add the translation: with a translation of (5, 0,
	// 0), direction (0, 0, 1) would come out as (5, 0, 1).
	direction.w = 0.0f;
	vec4_transform(&direction, &direction, &world);
	vec3_from_vec4(&record.direction, &direction);
}

void Light::Update(Part *part, float)
{
	if (!part || !part->mask)
		return;
	// Keyed by the light's name alone, whatever is on the key stack, so materials anywhere
	// in the document find it.
	auto record = part->mask->store.GetData<LightInstanceData>(hash);
	if (!record)
		return;
	// Done once per record: colours, attenuation, angles and up are not copied again, so a later
	// change to data's copies of them would not show.
	if (record->type == LightInstanceData::kUnfilled)
		record->CopyValuesFrom(data);
	// Starts from the local values, not from the record, so the matrix is applied once per tick
	// and does not pile up.
	PlaceInWorld(data, part->globalMatrix, *record);
}

} // namespace Mask::Resource
