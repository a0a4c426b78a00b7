/*
 * Turns the words and values of a material's JSON into enum values and typed parameters. Word
 * lookups go through constant tables searched by one template, which hands back a fallback for a
 * word it does not hold, so an unknown word is never an error. Parameters take two steps: the
 * "type" word gives a role and a type, and each type paired with the value role is one that the
 * value reader accepts along with the JSON entry. No state is kept between calls, and the
 * build-time checks tie the enum numbers to the host's.
 */
#include "mask/resources/MaterialWords.h"

#include <memory>

#include <graphics/graphics.h>
#include <graphics/vec4.h>

#include "mask/JsonData.h"

namespace Mask::Resource::MaterialWords {

// These checks stop the build if a number here and the host's ever part. Without them a cast to
// the host's enum would still compile and would quietly select another state.
static_assert(static_cast<int>(AddressMode::Clamp) == GS_ADDRESS_CLAMP &&
		      static_cast<int>(AddressMode::Wrap) == GS_ADDRESS_WRAP &&
		      static_cast<int>(AddressMode::Mirror) == GS_ADDRESS_MIRROR &&
		      static_cast<int>(AddressMode::Border) == GS_ADDRESS_BORDER &&
		      static_cast<int>(AddressMode::MirrorOnce) == GS_ADDRESS_MIRRORONCE,
	      "address modes are handed to the host unchanged");
static_assert(static_cast<int>(CullMode::Back) == GS_BACK && static_cast<int>(CullMode::Front) == GS_FRONT &&
		      static_cast<int>(CullMode::Neither) == GS_NEITHER,
	      "cull modes are handed to the host unchanged");
static_assert(static_cast<int>(DepthFunction::Never) == GS_NEVER && static_cast<int>(DepthFunction::Less) == GS_LESS &&
		      static_cast<int>(DepthFunction::LessEqual) == GS_LEQUAL &&
		      static_cast<int>(DepthFunction::Equal) == GS_EQUAL &&
		      static_cast<int>(DepthFunction::GreaterEqual) == GS_GEQUAL &&
		      static_cast<int>(DepthFunction::Greater) == GS_GREATER &&
		      static_cast<int>(DepthFunction::NotEqual) == GS_NOTEQUAL &&
		      static_cast<int>(DepthFunction::Always) == GS_ALWAYS,
	      "depth functions are handed to the host unchanged");
static_assert(static_cast<int>(FilterMode::Point) == GS_FILTER_POINT &&
		      static_cast<int>(FilterMode::Linear) == GS_FILTER_LINEAR &&
		      static_cast<int>(FilterMode::Anisotropic) == GS_FILTER_ANISOTROPIC &&
		      static_cast<int>(FilterMode::MinMagPointMipLinear) == GS_FILTER_MIN_MAG_POINT_MIP_LINEAR &&
		      static_cast<int>(FilterMode::MinPointMagLinearMipPoint) ==
			      GS_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT &&
		      static_cast<int>(FilterMode::MinPointMagMipLinear) == GS_FILTER_MIN_POINT_MAG_MIP_LINEAR &&
		      static_cast<int>(FilterMode::MinLinearMagMipPoint) == GS_FILTER_MIN_LINEAR_MAG_MIP_POINT &&
		      static_cast<int>(FilterMode::MinLinearMagPointMipLinear) ==
			      GS_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR &&
		      static_cast<int>(FilterMode::MinMagLinearMipPoint) == GS_FILTER_MIN_MAG_LINEAR_MIP_POINT,
	      "sample filters are handed to the host unchanged");

namespace {

// The view does not own its text. The tables below fill it from string literals, which live as
// long as the program.
template <class T> struct Word {
	std::string_view word;
	T value;
};

// Searches in table order and compares whole words, so with a duplicate word the earlier row would
// win. The array size is deduced, so a row can be added to a table without changing a count
// anywhere.
template <class T, size_t N> T Find(const Word<T> (&table)[N], std::string_view word, T fallback)
{
	for (const Word<T> &entry : table)
		if (entry.word == word)
			return entry.value;
	return fallback;
}

constexpr Word<AddressMode> kAddressModes[] = {
	{"clamp", AddressMode::Clamp},   {"wrap", AddressMode::Wrap},
	{"mirror", AddressMode::Mirror}, {"border", AddressMode::Border},
	{"mirroronce", AddressMode::MirrorOnce},
};

constexpr Word<CullMode> kCullModes[] = {
	{"back", CullMode::Back},
	{"front", CullMode::Front},
	{"neither", CullMode::Neither},
};

constexpr Word<DepthFunction> kDepthFunctions[] = {
	{"never", DepthFunction::Never},
	{"less", DepthFunction::Less},
	{"less-equal", DepthFunction::LessEqual},
	{"equal", DepthFunction::Equal},
	{"greater-equal", DepthFunction::GreaterEqual},
	{"greater", DepthFunction::Greater},
	{"not-equal", DepthFunction::NotEqual},
	{"always", DepthFunction::Always},
};

constexpr Word<FilterMode> kFilterModes[] = {
	{"point", FilterMode::Point},
	{"linear", FilterMode::Linear},
	{"anisotropic", FilterMode::Anisotropic},
	{"min-mag-point-mip-linear", FilterMode::MinMagPointMipLinear},
	{"min-point-mag-linear-mip-point", FilterMode::MinPointMagLinearMipPoint},
	{"min-point-mag-mip-linear", FilterMode::MinPointMagMipLinear},
	{"min-linear-mag-mip-point", FilterMode::MinLinearMagMipPoint},
	{"min-linear-mag-point-mip-linear", FilterMode::MinLinearMagPointMipLinear},
	{"min-mag-linear-mip-point", FilterMode::MinMagLinearMipPoint},
};

using PType = Parameter::Type;
using Role = ParameterKind::Role;

// "texture", "image" and "sequence" give the same kind, so the result no longer tells which word
// was used. The two array rows equal a default ParameterKind, so they read the same as an unknown
// word. A row given the value role needs a type that the switch in ReadParameterValue handles, or
// its value reads as empty.
constexpr Word<ParameterKind> kParameterKinds[] = {
	{"texture", {Role::Texture, PType::Texture}},   {"image", {Role::Texture, PType::Texture}},
	{"sequence", {Role::Texture, PType::Texture}},  {"integer", {Role::Value, PType::Integer}},
	{"integer2", {Role::Value, PType::Integer2}},   {"integer3", {Role::Value, PType::Integer3}},
	{"integer4", {Role::Value, PType::Integer4}},   {"integer[]", {Role::Ignored, PType::Unknown}},
	{"float", {Role::Value, PType::Float}},         {"float2", {Role::Value, PType::Float2}},
	{"float3", {Role::Value, PType::Float3}},       {"float4", {Role::Value, PType::Float4}},
	{"float[]", {Role::Ignored, PType::Unknown}},   {"matrix", {Role::Value, PType::Matrix}},
};

using Json::DataPtr;

// "value" as an object, or null when it is absent or something else.
DataPtr ValueObject(obs_data_t *entry)
{
	// The lookup returns a counted reference to the item, which has to be given back on each path
	// that found one.
	obs_data_item_t *item = obs_data_item_byname(entry, "value");
	if (!item)
		return nullptr;
	// The type is tested first so that a number or string under "value" becomes null. The object
	// carries its own reference, so it outlives the release of the item below.
	DataPtr object(obs_data_item_gettype(item) == OBS_DATA_OBJECT ? obs_data_item_get_obj(item) : nullptr);
	obs_data_item_release(&item);
	return object;
}

// Position in this list is both the component index of a vector and the row index of a matrix, so
// the order matters.
constexpr const char *kMembers[4] = {"x", "y", "z", "w"};

} // namespace

AddressMode ParseAddressMode(std::string_view word)
{
	return Find(kAddressModes, word, AddressMode::Clamp);
}

// "none" is not in the table and so gives Back; culling is turned off only by "neither".
CullMode ParseCullMode(std::string_view word)
{
	return Find(kCullModes, word, CullMode::Back);
}

// The words are hyphenated: "less-equal" gives LessEqual, while "less_equal" falls back to Less.
DepthFunction ParseDepthFunction(std::string_view word)
{
	return Find(kDepthFunctions, word, DepthFunction::Less);
}

FilterMode ParseFilterMode(std::string_view word)
{
	return Find(kFilterModes, word, FilterMode::Anisotropic);
}

ParameterKind ParseParameterKind(std::string_view word)
{
	return Find(kParameterKinds, word, ParameterKind{});
}

std::optional<Parameter> ReadParameterValue(Parameter::Type type, obs_data_t *entry)
{
	// All sixteen cells start at zero, so each early return below yields zeros and a short vector
	// leaves its unused cells zero.
	Parameter parameter;
	parameter.type = type;
	size_t count = 0;
	bool integers = false;
	switch (type) {
	// Scalars are read straight from the entry, while vectors and matrices need "value" to be an
	// object. As an example of the narrowing, 4294967295 has its low 32 bits all set and is stored
	// as -1.
	case PType::Integer:
		// The host reads integers as 64 bits; the low 32 are kept.
		parameter.SetInt(0, static_cast<int32_t>(static_cast<uint32_t>(obs_data_get_int(entry, "value"))));
		return parameter;
	case PType::Float:
		parameter.SetFloat(0, static_cast<float>(obs_data_get_double(entry, "value")));
		return parameter;
	case PType::Integer2:
	case PType::Integer3:
	case PType::Integer4:
		integers = true;
		// Relies on Integer2, Integer3 and Integer4 being consecutive in the enum: Integer3 gives
		// 2 + 1 = 3 components. The float case below needs the same of its types, and a count
		// above 4 would run past kMembers.
		count = 2 + static_cast<size_t>(type) - static_cast<size_t>(PType::Integer2);
		break;
	case PType::Float2:
	case PType::Float3:
	case PType::Float4:
		count = 2 + static_cast<size_t>(type) - static_cast<size_t>(PType::Float2);
		break;
	case PType::Matrix:
		break;
	// Textures and unknown types end here, before the entry is looked at.
	default:
		return std::nullopt;
	}

	DataPtr value = ValueObject(entry);
	if (!value)
		return parameter;

	if (type == PType::Matrix) {
		// Rows "x", "y", "z", "w" fill matrix rows 1 to 4; each row is read as a vector.
		for (size_t row = 0; row < 4; ++row) {
			vec4 v;
			// Cleared on each pass so that a row absent from the object stays zero instead of
			// holding indeterminate floats.
			vec4_zero(&v);
			obs_data_get_vec4(value.get(), kMembers[row], &v);
			// Cells are filled row by row: row "y" is row 1, so its third float goes to cell 1 * 4
			// + 2 = 6.
			for (size_t column = 0; column < 4; ++column)
				parameter.SetFloat(row * 4 + column, v.ptr[column]);
		}
		return parameter;
	}

	for (size_t i = 0; i < count; ++i) {
		if (integers)
			parameter.SetInt(i, static_cast<int32_t>(
						    static_cast<uint32_t>(obs_data_get_int(value.get(), kMembers[i]))));
		else
			parameter.SetFloat(i, static_cast<float>(obs_data_get_double(value.get(), kMembers[i])));
	}
	return parameter;
}

} // namespace Mask::Resource::MaterialWords
