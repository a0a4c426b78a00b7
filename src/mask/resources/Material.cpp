/*
 * Prepares the graphics state for a draw: one technique of an effect with its values, textures,
 * sampler, depth and cull states, lights and alpha. The constructor resolves the effect, checks
 * the technique and sorts the mask's parameters into plain values and textures. Update passes the
 * tick on to the texture resources, and Loop then does the binding and steps through the passes.
 * The position within the passes is kept in the material itself, so a cycle has to run until Loop
 * returns false before another part can use the same material.
 */
#include "mask/resources/Material.h"

#include "gs/DrawBounds.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include <graphics/matrix4.h>
#include <graphics/vec3.h>
#include <obs-module.h>

#include "gs/Effect.h"
#include "gs/GraphicsContext.h"
#include "gs/Rasterizer.h"
#include "gs/Texture.h"
#include "mask/JsonData.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/Effect.h"
#include "mask/resources/Image.h"
#include "mask/resources/Light.h"
#include "mask/resources/Sequence.h"

namespace Mask::Resource {

namespace {

using Json::DataPtr;
using Json::ItemPtr;
using Json::String;
using Json::Text;
using KeyScope = InstanceDataStore::Scope;

// A parameter of the effect, or empty when the effect does not declare the name.
std::optional<GS::Effect::Parameter> Find(const GS::Effect &effect, const char *name)
{
	gs_eparam_t *param = gs_effect_get_param_by_name(effect.GetObject(), name);
	if (!param)
		return std::nullopt;
	return GS::Effect::Parameter(param);
}

// Sets a value that the system passes to every mask effect. An effect that lacks the name,
// or declares it with another kind, is left alone: the host would reject the value at every
// draw, or read an integer's bits as a float.
template <class Set> void SetSystemValue(const GS::Effect &effect, const char *name, Set &&set)
{
	std::optional<GS::Effect::Parameter> param = Find(effect, name);
	if (!param)
		return;
	// Only a mismatch of kinds, thrown as std::bad_cast, is swallowed; other exceptions go on to
	// the caller.
	try {
		set(*param);
	} catch (const std::bad_cast &) {
	}
}

void SetVec3(GS::Effect::Parameter &param, const vec3 &v)
{
	param.SetFloat3(v.x, v.y, v.z);
}

} // namespace

Material::Material(MaskData *mask, const std::string &name, obs_data_t *data) : IBase(mask, name)
{
	// Hashed once here so that a draw needs no string hashing to find the lights; lightHashes[3]
	// is the hash of "light3".
	for (int i = 0; i < kMaxLights; ++i) {
		char lightName[64];
		std::snprintf(lightName, sizeof(lightName), "light%d", i);
		lightHashes[static_cast<size_t>(i)] = HashName(lightName);
	}

	if (!obs_data_has_user_value(data, "effect")) {
		blog(LOG_ERROR, "[Morvane] Material '%s' has no effect.", name.c_str());
		throw std::logic_error("Material has no effect.");
	}
	const std::string effectName = String(data, "effect");
	// The cast gives null for a resource of another type, so naming an image here fails just like
	// naming nothing that exists.
	effect = std::dynamic_pointer_cast<Effect>(mask->GetResource(effectName));
	if (!effect || !effect->GetEffect()) {
		effect.reset();
		blog(LOG_ERROR, "[Morvane] Material uses unknown effect: %s", effectName.c_str());
		throw std::logic_error("Material uses non-existing effect.");
	}

	if (obs_data_has_user_value(data, "technique"))
		technique = String(data, "technique");
	// Checked at load so that a wrong name refuses the material here instead of making every Loop
	// call return false.
	if (!gs_effect_get_technique(effect->GetEffect()->GetObject(), technique.c_str()))
		throw std::logic_error("Material uses non-existing technique.");

	// An absent key keeps the member's default: clamp on all three axes, back-face culling, depth
	// function Less, anisotropic filter, opaque and not depth-only.
	if (obs_data_has_user_value(data, "u-wrap"))
		addressU = MaterialWords::ParseAddressMode(String(data, "u-wrap"));
	if (obs_data_has_user_value(data, "v-wrap"))
		addressV = MaterialWords::ParseAddressMode(String(data, "v-wrap"));
	if (obs_data_has_user_value(data, "w-wrap"))
		addressW = MaterialWords::ParseAddressMode(String(data, "w-wrap"));
	if (obs_data_has_user_value(data, "culling"))
		cullMode = MaterialWords::ParseCullMode(String(data, "culling"));
	if (obs_data_has_user_value(data, "depth-test"))
		depthFunction = MaterialWords::ParseDepthFunction(String(data, "depth-test"));
	if (obs_data_has_user_value(data, "depth-only"))
		depthOnly = obs_data_get_bool(data, "depth-only");
	if (obs_data_has_user_value(data, "opaque"))
		opaque = obs_data_get_bool(data, "opaque");
	if (obs_data_has_user_value(data, "filter"))
		filter = MaterialWords::ParseFilterMode(String(data, "filter"));

	if (obs_data_has_user_value(data, "parameters")) {
		DataPtr list(obs_data_get_obj(data, "parameters"));
		if (list)
			ReadParameters(list.get());
	}
}

// Sorts each entry by the role of its "type" word into textures or parameters. Entries that are no
// object, lack "type" or "value", have another role or hold an unreadable value are passed over
// without a log line.
void Material::ReadParameters(obs_data_t *list)
{
	ItemPtr item(obs_data_first(list));
	while (item) {
		const std::string entryName = Text(obs_data_item_get_name(item.get()));
		DataPtr entry(obs_data_item_gettype(item.get()) == OBS_DATA_OBJECT ? obs_data_item_get_obj(item.get())
										    : nullptr);
		if (entryName.empty()) {
			blog(LOG_WARNING, "[Morvane] <Material '%s'> Parameter with no name found.", name.c_str());
		} else if (entry && obs_data_has_user_value(entry.get(), "type") &&
			   obs_data_has_user_value(entry.get(), "value")) {
			const MaterialWords::ParameterKind kind =
				MaterialWords::ParseParameterKind(String(entry.get(), "type"));
			if (kind.role == MaterialWords::ParameterKind::Role::Texture) {
				// An empty name throws out of the constructor, as every lookup does.
				const std::string resourceName = String(entry.get(), "value");
				// The resource is stored whatever its type; BindTextures later uses only images
				// and sequences. A name that is not found costs this one parameter, not the
				// material.
				if (std::shared_ptr<IBase> resource = mask->GetResource(resourceName))
					textures.emplace(entryName, std::move(resource));
				else
					blog(LOG_WARNING,
					     "[Morvane] <Material '%s'> Parameter '%s' uses non-existing Image '%s'.",
					     name.c_str(), entryName.c_str(), resourceName.c_str());
			} else if (kind.role == MaterialWords::ParameterKind::Role::Value) {
				if (std::optional<Parameter> parameter =
					    MaterialWords::ReadParameterValue(kind.type, entry.get()))
					parameters.emplace(entryName, *parameter);
			}
		}
		// obs_data_item_next releases the item it is given and hands back a reference to the next
		// one, or null at the end. The smart pointer must therefore give up its item first, or it
		// would be released twice.
		obs_data_item_t *raw = item.release();
		obs_data_item_next(&raw);
		item.reset(raw);
	}
}

Material::~Material()
{
	// The sampler is made by the first draw, so a material that never drew has nothing to free and
	// does not enter the graphics context.
	if (!sampler)
		return;
	GS::GraphicsContext context;
	gs_samplerstate_destroy(sampler);
}

void Material::Update(Part *part, float seconds)
{
	if (!part || !part->mask)
		return;
	// A texture entry may be any resource, even another material, whose Update pushes a further
	// key. At the limit the whole update is skipped instead of pushing one key too many.
	if (part->mask->store.Depth() >= InstanceDataStore::MaxDepth)
		return;
	KeyScope key(part->mask->store, hash);
	for (auto &entry : textures)
		entry.second->Update(part, seconds);
}

// With a technique of two passes the calls return true, true, false while passIndex goes to 1, 2
// and 3. A caller that stops after the first true leaves the technique open, and the next call
// goes on with the second pass instead of binding anew.
bool Material::Loop(Part *part)
{
	if (!part || !part->mask)
		return false;
	// The same hash as in Update, so that the texture resources run under the same key when they
	// are updated and when they are drawn.
	KeyScope key(part->mask->store, hash);

	if (inTechnique) {
		// Closes the pass that the previous call opened and the caller has drawn with.
		gs_technique_end_pass(techniqueHandle);
	} else {
		// The host drops every parameter value when a technique ends, so everything is
		// bound again at the start of each draw.
		BindValueParameters();
		BindSamplerAndStates();
		BindTextures(part);
		SetLightParameters(part);
		SetAlpha(part);

		techniqueHandle = gs_effect_get_technique(effect->GetEffect()->GetObject(), technique.c_str());
		// inTechnique is still false here, so the next call starts a new cycle.
		if (!techniqueHandle)
			return false;
		if (!effect->PlacesByViewProjection())
			GS::DrawBounds::AddUnknown();
		passCount = gs_technique_begin(techniqueHandle);
		passIndex = 0;
		inTechnique = true;
	}

	const bool begun = gs_technique_begin_pass(techniqueHandle, static_cast<size_t>(passIndex));
	// Counted before the test, so passIndex is the number of passes tried and the last valid pass
	// gives passIndex == passCount.
	++passIndex;
	if (begun && passIndex <= passCount)
		return true;

	// Reached after the last pass or when a pass cannot begin. Clearing inTechnique makes the next
	// call bind everything again.
	gs_technique_end(techniqueHandle);
	inTechnique = false;
	return false;
}

void Material::BindValueParameters()
{
	const GS::Effect &fx = *effect->GetEffect();
	for (const auto &[paramName, p] : parameters) {
		// A name the effect lacks, or one it declares with another kind, is not set. Both are
		// told apart before any setter runs, so no draw pays for an exception.
		std::optional<GS::Effect::Parameter> found = Find(fx, paramName.c_str());
		if (!found || found->GetType() != p.type)
			continue;
		// A setter that throws costs its own parameter only; the loop goes on with the next.
		try {
			GS::Effect::Parameter &param = *found;
			switch (p.type) {
			case Parameter::Type::Float:
				param.SetFloat(p.Float(0));
				break;
			case Parameter::Type::Float2:
				param.SetFloat2(p.Float(0), p.Float(1));
				break;
			case Parameter::Type::Float3:
				param.SetFloat3(p.Float(0), p.Float(1), p.Float(2));
				break;
			case Parameter::Type::Float4:
				param.SetFloat4(p.Float(0), p.Float(1), p.Float(2), p.Float(3));
				break;
			case Parameter::Type::Integer:
				param.SetInteger(p.Int(0));
				break;
			case Parameter::Type::Integer2:
				param.SetInteger2(p.Int(0), p.Int(1));
				break;
			case Parameter::Type::Integer3:
				param.SetInteger3(p.Int(0), p.Int(1), p.Int(2));
				break;
			case Parameter::Type::Integer4:
				param.SetInteger4(p.Int(0), p.Int(1), p.Int(2), p.Int(3));
				break;
			// The sixteen floats are taken row by row, with floats 12 to 15 as the translation row
			// t. They are passed on without a transpose, unlike "World" in SetLightParameters.
			case Parameter::Type::Matrix: {
				matrix4 m;
				vec4_set(&m.x, p.Float(0), p.Float(1), p.Float(2), p.Float(3));
				vec4_set(&m.y, p.Float(4), p.Float(5), p.Float(6), p.Float(7));
				vec4_set(&m.z, p.Float(8), p.Float(9), p.Float(10), p.Float(11));
				vec4_set(&m.t, p.Float(12), p.Float(13), p.Float(14), p.Float(15));
				param.SetMatrix(m);
				break;
			}
			default:
				break;
			}
		} catch (const std::exception &) {
		}
	}
}

// Anisotropic gives 8 on a hardware renderer and 1 on a software one; every other filter gives 1
// on both.
int Material::SamplerAnisotropy(FilterMode filter, bool softwareRasterizer)
{
	return filter == FilterMode::Anisotropic && !softwareRasterizer ? kMaxAnisotropy : 1;
}

void Material::BindSamplerAndStates()
{
	// Made once and kept, since the filter and address modes do not change after the constructor.
	// It waits for the first draw because creating it needs the graphics context.
	if (!sampler) {
		gs_sampler_info info{};
		// These casts, like those for the depth and cull states below, carry over the bare number,
		// so the MaterialWords enums must keep the values of the libobs enums.
		info.filter = static_cast<gs_sample_filter>(filter);
		info.address_u = static_cast<gs_address_mode>(addressU);
		info.address_v = static_cast<gs_address_mode>(addressV);
		info.address_w = static_cast<gs_address_mode>(addressW);
		info.max_anisotropy = SamplerAnisotropy(filter, GS::SoftwareRasterizer());
		if (filter == FilterMode::Anisotropic && info.max_anisotropy == 1) {
			// One flag for all materials, so the line is logged once per process.
			static std::once_flag reported;
			std::call_once(reported, [] {
				blog(LOG_INFO,
				     "[Morvane] The renderer '%s' rasterizes in software: textures filtered "
				     "anisotropically are filtered trilinear.",
				     GS::RendererName().c_str());
			});
		}
		info.border_color = 0;
		sampler = gs_samplerstate_create(&info);
	}
	gs_load_samplerstate(sampler, 0);

	// With Always the depth test is switched off altogether, which also stops depth writes. The
	// states set here are not put back when the cycle ends.
	gs_enable_depth_test(depthFunction != DepthFunction::Always);
	gs_depth_function(static_cast<gs_depth_test>(depthFunction));
	gs_set_cull_mode(static_cast<gs_cull_mode>(cullMode));
}

void Material::BindTextures(Part *part)
{
	const GS::Effect &fx = *effect->GetEffect();
	bool sequenceBound = false;
	for (const auto &[paramName, resource] : textures) {
		// A name the effect lacks or declares as no texture, or a resource without a
		// texture, skips the rest of its entry.
		std::optional<GS::Effect::Parameter> found = Find(fx, paramName.c_str());
		if (!found || found->GetType() != GS::Effect::Parameter::Type::Texture)
			continue;
		try {
			GS::Effect::Parameter &param = *found;
			// GetType decides the static casts below, so a class that reports Image or Sequence
			// must really be one.
			switch (resource->GetType()) {
			case Type::Image: {
				auto image = std::static_pointer_cast<Image>(resource);
				param.SetTexture(image->GetTexture());
				param.SetSampler(sampler);
				break;
			}
			case Type::Sequence: {
				auto sequence = std::static_pointer_cast<Sequence>(resource);
				std::shared_ptr<Image> image = sequence->GetImage();
				if (!image)
					break;
				param.SetTexture(image->GetTexture());
				param.SetSampler(sampler);
				matrix4 texMat;
				// The matrix depends on the wrap modes as well as on the part. An effect has a
				// single "TexMat", so with several sequences the last in order of parameter name
				// wins: "b" over "a".
				sequence->GetTextureMatrix(part, {addressU, addressV}, &texMat);
				// Set only once the matrix is at hand; a sequence that has no image or throws
				// earlier still leads to the identity below.
				sequenceBound = true;
				SetSystemValue(fx, "TexMat", [&](GS::Effect::Parameter &p) { p.SetMatrix(texMat); });
				break;
			}
			default:
				break;
			}
		} catch (const std::exception &) {
		}
	}
	// Earlier values are gone when a technique ends, so an effect that reads "TexMat" needs the
	// identity set again for plain images.
	if (!sequenceBound) {
		matrix4 identity;
		matrix4_identity(&identity);
		SetSystemValue(fx, "TexMat", [&](GS::Effect::Parameter &p) { p.SetMatrix(identity); });
	}
}

void Material::SetLightParameters(Part *part)
{
	const GS::Effect &fx = *effect->GetEffect();
	// Lights go only to effects that place geometry in the world.
	if (!Find(fx, "World"))
		return;
	matrix4 world;
	// globalMatrix is a row-vector matrix with its translation in row t; the transpose moves it
	// into the w of rows x, y and z.
	matrix4_transpose(&world, &part->globalMatrix);
	SetSystemValue(fx, "World", [&](GS::Effect::Parameter &p) { p.SetMatrix(world); });

	const InstanceDataStore &store = part->mask->store;
	int found = 0;
	// With light0 and light2 present but no light1, only light0 is passed and found stays 1.
	for (int i = 0; i < kMaxLights; ++i) {
		std::shared_ptr<LightInstanceData> light =
			store.FindData<LightInstanceData>(lightHashes[static_cast<size_t>(i)]);
		// The lights count from light0 without a gap; a record that no light has filled
		// counts as none.
		if (!light || light->type == LightInstanceData::kUnfilled)
			break;
		++found;
		char paramName[64];
		// Builds names such as "light0Type" in one shared buffer, which is used up before the next
		// call overwrites it. "Angle" gets half the outer angle, so 60 is passed as 30; the inner
		// angle is not passed.
		auto set = [&](const char *suffix, auto &&setter) {
			std::snprintf(paramName, sizeof(paramName), "light%d%s", i, suffix);
			SetSystemValue(fx, paramName, setter);
		};
		set("Type", [&](GS::Effect::Parameter &p) { p.SetInteger(light->type); });
		set("Position", [&](GS::Effect::Parameter &p) { SetVec3(p, light->position); });
		set("Direction", [&](GS::Effect::Parameter &p) { SetVec3(p, light->direction); });
		set("Attenuation", [&](GS::Effect::Parameter &p) { p.SetFloat3(light->att0, light->att1, light->att2); });
		set("Ambient", [&](GS::Effect::Parameter &p) { SetVec3(p, light->ambient); });
		set("Diffuse", [&](GS::Effect::Parameter &p) { SetVec3(p, light->diffuse); });
		set("Specular", [&](GS::Effect::Parameter &p) { SetVec3(p, light->specular); });
		set("Angle", [&](GS::Effect::Parameter &p) { p.SetFloat(0.5f * light->outerAngle); });
	}
	// Without a light "numLights" stays unset, and the effect goes by its own default, if it has
	// one.
	if (found > 0)
		SetSystemValue(fx, "numLights", [&](GS::Effect::Parameter &p) { p.SetInteger(found); });
}

// Runs once per cycle, on its first Loop call, so a change of the record between two passes shows
// only in the next cycle. An emitter must set the particle's alpha before it starts the cycle.
void Material::SetAlpha(Part *part)
{
	const GS::Effect &fx = *effect->GetEffect();
	if (!Find(fx, "alpha"))
		return;
	// Read only, and never made here: the record is the emitters' to change, and an absent
	// one means 1.0.
	std::shared_ptr<AlphaInstanceData> record = part->mask->store.FindData<AlphaInstanceData>(AlphaInstanceData::kKey);
	const float alpha = record ? record->alpha : 1.0f;
	SetSystemValue(fx, "alpha", [&](GS::Effect::Parameter &p) { p.SetFloat(alpha); });
}

} // namespace Mask::Resource
