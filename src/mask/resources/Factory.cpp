#include "mask/resources/Factory.h"

#include <iterator>
#include <stdexcept>

#include <obs-module.h>

#include "mask/resources/Animation.h"
#include "mask/resources/BuiltIns.h"
#include "mask/resources/Effect.h"
#include "mask/resources/Emitter.h"
#include "mask/resources/Image.h"
#include "mask/resources/Light.h"
#include "mask/resources/Material.h"
#include "mask/resources/Mesh.h"
#include "mask/resources/Model.h"
#include "mask/resources/Sequence.h"

namespace Mask::Resource::Factory {

namespace {

// The nine kinds, in the order their words are compared. A kind is wired in by including its
// header above and naming its readers in its row, e.g.
//   {"image", Type::Image, &FromJson<Image>, &FromFile<Image>},
// FromFile only for the kinds with built-in resources (image, mesh, effect).
constexpr Kind kKinds[] = {
	{"image", Type::Image, &FromJson<Image>, &FromFile<Image>},
	{"sequence", Type::Sequence, &FromJson<Sequence>, nullptr},
	{"effect", Type::Effect, &FromJson<Effect>, &FromFile<Effect>},
	{"material", Type::Material, &FromJson<Material>, nullptr},
	{"mesh", Type::Mesh, &FromJson<Mesh>, &FromFile<Mesh>},
	{"model", Type::Model, &FromJson<Model>, nullptr},
	{"emitter", Type::Emitter, &FromJson<Emitter>, nullptr},
	{"light", Type::Light, &FromJson<Light>, nullptr},
	{"animation", Type::Animation, &FromJson<Animation>, nullptr},
};

// A built-in of the table's kind when the name is reserved there. Empty when it is not, or
// when the kind is not available (the name stays reserved: the document never reads a mask
// resource under it).
std::shared_ptr<IBase> LoadBuiltIn(const std::map<std::string, std::string> &table, Type type, MaskData *mask,
				   const std::string &name)
{
	auto entry = table.find(name);
	if (entry == table.end())
		return nullptr;
	const Kind *kind = FindKind(type);
	if (!kind || !kind->fromFile)
		return nullptr;
	return kind->fromFile(mask, name, FindModuleFile(entry->second));
}

} // namespace

const Kind *FindKind(std::string_view word)
{
	for (const Kind &kind : kKinds)
		if (word == kind.word)
			return &kind;
	return nullptr;
}

const Kind *FindKind(Type type)
{
	for (const Kind &kind : kKinds)
		if (kind.type == type)
			return &kind;
	return nullptr;
}

} // namespace Mask::Resource::Factory

namespace Mask::Resource {

std::shared_ptr<IBase> IBase::Load(MaskData *mask, const std::string &name, obs_data_t *data)
{
	if (!obs_data_has_user_value(data, "type")) {
		blog(LOG_ERROR, "[Morvane] Resource '%s' is missing type.", name.c_str());
		throw std::logic_error("Resource is missing type.");
	}
	const std::string word = obs_data_get_string(data, "type");
	const Factory::Kind *kind = Factory::FindKind(word);
	if (!kind || !kind->fromJson)
		return nullptr;
	return kind->fromJson(mask, name, data);
}

std::shared_ptr<IBase> IBase::LoadDefault(MaskData *mask, const std::string &name)
{
	// No name is in two tables, so at most one of these makes a resource.
	std::shared_ptr<IBase> result = Factory::LoadBuiltIn(DefaultImages, Type::Image, mask, name);
	if (!result)
		result = Factory::LoadBuiltIn(DefaultMeshes, Type::Mesh, mask, name);
	if (!result)
		result = Factory::LoadBuiltIn(DefaultEffects, Type::Effect, mask, name);
	return result;
}

} // namespace Mask::Resource
