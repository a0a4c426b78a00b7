#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <obs-data.h>

#include "gs/Effect.h"

// The words a material's JSON uses for its draw states and the typed value parameters it
// reads, kept apart from the material so they can be checked without a graphics system.
namespace Mask::Resource::MaterialWords {

// Each value equals the host's value of the same meaning and is handed to it unchanged.
enum class AddressMode : int32_t {
	Clamp = 0,
	Wrap = 1,
	Mirror = 2,
	Border = 3,
	MirrorOnce = 4,
};

enum class CullMode : int32_t {
	Back = 0,
	Front = 1,
	Neither = 2,
};

enum class DepthFunction : int32_t {
	Never = 0,
	Less = 1,
	LessEqual = 2,
	Equal = 3,
	GreaterEqual = 4,
	Greater = 5,
	NotEqual = 6,
	Always = 7,
};

enum class FilterMode : int32_t {
	Point = 0,
	Linear = 1,
	Anisotropic = 2,
	MinMagPointMipLinear = 3,
	MinPointMagLinearMipPoint = 4,
	MinPointMagMipLinear = 5,
	MinLinearMagMipPoint = 6,
	MinLinearMagPointMipLinear = 7,
	MinMagLinearMipPoint = 8,
};

// Whole, case-sensitive words. A word outside a table gives that table's default: clamp,
// back, less, anisotropic.
AddressMode ParseAddressMode(std::string_view word);
CullMode ParseCullMode(std::string_view word);
DepthFunction ParseDepthFunction(std::string_view word);
FilterMode ParseFilterMode(std::string_view word);

// One typed value parameter: 1 to 4 floats, 1 to 4 signed integers, or a 4x4 float matrix
// as four rows of four floats in the host's layout (rows x, y, z, t).
struct Parameter {
	using Type = GS::Effect::Parameter::Type;

	Type type = Type::Unknown;
	// Sixteen 32-bit cells, each a float or a signed integer as the type says.
	std::array<uint32_t, 16> cells{};

	float Float(size_t i) const
	{
		float value;
		std::memcpy(&value, &cells[i], sizeof(value));
		return value;
	}
	int32_t Int(size_t i) const
	{
		int32_t value;
		std::memcpy(&value, &cells[i], sizeof(value));
		return value;
	}
	void SetFloat(size_t i, float value) { std::memcpy(&cells[i], &value, sizeof(value)); }
	void SetInt(size_t i, int32_t value) { std::memcpy(&cells[i], &value, sizeof(value)); }
};

// What the "type" word of a parameter entry asks for.
struct ParameterKind {
	enum class Role {
		// A texture parameter naming an image or sequence resource ("texture", "image",
		// "sequence").
		Texture,
		// A value parameter of `type`.
		Value,
		// Known ("integer[]", "float[]") or unknown: not stored.
		Ignored,
	};
	Role role = Role::Ignored;
	Parameter::Type type = Parameter::Type::Unknown;
};

ParameterKind ParseParameterKind(std::string_view word);

// Reads the "value" member of a parameter entry as a value parameter of the given type
// (Float to Matrix). A member missing from a value object reads as 0, and a value that is
// not an object gives all components 0. Empty for a type that is not a value kind.
std::optional<Parameter> ReadParameterValue(Parameter::Type type, obs_data_t *entry);

} // namespace Mask::Resource::MaterialWords
