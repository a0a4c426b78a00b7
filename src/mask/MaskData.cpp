#include "mask/MaskData.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <obs-module.h>

#include "mask/JsonData.h"
#include "mask/JsonShape.h"
#include "mask/resources/BuiltIns.h"
#include "mask/resources/Type.h"
#include "utils/TestHooks.h"

namespace Mask {

namespace {

using Json::DataPtr;
using Json::ForEachMember;
using Json::ItemPtr;
using Json::Text;
using KeyScope = InstanceDataStore::Scope;

const char *const kEmptyName = "name must be at least one character long";

unsigned long long Count(uint64_t n)
{
	return static_cast<unsigned long long>(n);
}

// At most `limit` bytes of the file, and one more when it holds more; false when it cannot be
// read.
bool ReadBounded(const std::string &file, uint64_t limit, std::string &text)
{
	std::ifstream in(file, std::ios::binary);
	if (!in)
		return false;
	text.clear();
	char buffer[1 << 16];
	while (in && text.size() <= limit) {
		in.read(buffer, sizeof(buffer));
		text.append(buffer, static_cast<size_t>(in.gcount()));
	}
	return !in.bad();
}

std::string HeaderText(obs_data_t *data, const char *key, const char *fallback)
{
	return obs_data_has_user_value(data, key) ? Text(obs_data_get_string(data, key)) : fallback;
}

// Keeps a name in a set of builds under way for the life of one build.
class BuildScope {
public:
	BuildScope(std::set<std::string> &set, const std::string &name) : m_set(set), m_it(set.insert(name).first) {}
	~BuildScope() { m_set.erase(m_it); }
	BuildScope(const BuildScope &) = delete;
	BuildScope &operator=(const BuildScope &) = delete;

private:
	std::set<std::string> &m_set;
	std::set<std::string>::iterator m_it;
};

// Sets a flag for the life of one scope; scopes nest.
class FlagScope {
public:
	explicit FlagScope(bool &flag) : m_flag(flag), m_previous(flag) { flag = true; }
	~FlagScope() { m_flag = m_previous; }
	FlagScope(const FlagScope &) = delete;
	FlagScope &operator=(const FlagScope &) = delete;

private:
	bool &m_flag;
	bool m_previous;
};

class MatrixScope {
public:
	explicit MatrixScope(const matrix4 &matrix)
	{
		gs_matrix_push();
		gs_matrix_mul(&matrix);
	}
	~MatrixScope() { gs_matrix_pop(); }
	MatrixScope(const MatrixScope &) = delete;
	MatrixScope &operator=(const MatrixScope &) = delete;
};

void RebuildLocalMatrix(Part &part)
{
	matrix4 &m = part.localMatrix;
	matrix4_identity(&m);
	matrix4_scale(&m, &m, &part.scale);
	if (part.useQuaternion) {
		matrix4 rotation;
		matrix4_from_quat(&rotation, &part.qrotation);
		matrix4 scaled = m;
		matrix4_mul(&m, &scaled, &rotation);
	} else {
		axisang aa;
		axisang_set(&aa, 1.0f, 0.0f, 0.0f, part.rotation.x);
		matrix4_rotate_aa(&m, &m, &aa);
		axisang_set(&aa, 0.0f, 1.0f, 0.0f, part.rotation.y);
		matrix4_rotate_aa(&m, &m, &aa);
		axisang_set(&aa, 0.0f, 0.0f, 1.0f, part.rotation.z);
		matrix4_rotate_aa(&m, &m, &aa);
	}
	matrix4_translate3v(&m, &m, &part.position);
	part.localDirty = false;
}

} // namespace

MaskData::MaskData(const DocumentLimits &limits) : m_limits(limits), m_payloads(limits.payloadBytes, "")
{
	m_chain.reserve(64);
}

MaskData::~MaskData()
{
	Clear();
}

void MaskData::AddPart(std::string name, std::shared_ptr<Part> part)
{
	if (name.empty())
		throw std::invalid_argument(kEmptyName);
	if (!part)
		throw std::invalid_argument("part is a null pointer");
	if (m_parts.count(name))
		throw std::invalid_argument("part is already present");
	part->mask = this;
	part->hash = Resource::IBase::HashName(name);
	m_parts.emplace(std::move(name), std::move(part));
}

void MaskData::AddResource(std::string name, std::shared_ptr<Resource::IBase> resource)
{
	if (name.empty())
		throw std::invalid_argument(kEmptyName);
	if (!resource)
		throw std::invalid_argument("resource is a null pointer");
	if (m_resources.count(name))
		throw std::invalid_argument("resource is already present");
	m_resourceOrder.push_back(m_resources.emplace(std::move(name), std::move(resource)).first);
}

std::shared_ptr<Part> MaskData::GetPart(const std::string &name)
{
	if (name.empty())
		throw std::invalid_argument(kEmptyName);
	auto found = m_parts.find(name);
	if (found != m_parts.end())
		return found->second;
	// A chain that leads back to a part under construction ends here.
	if (m_inFrame || m_loadingParts.count(name) || !m_jsonData)
		return nullptr;
	StopIfAsked();
	auto member = m_partObjects.find(name);
	if (member == m_partObjects.end())
		return nullptr;
	obs_data_t *data = member->second.get();
	if (m_loadingParts.size() >= kMaxPartNesting) {
		blog(LOG_ERROR, "[Morvane] Part '%s' is nested deeper than %d parts; it is left out here.", name.c_str(),
		     static_cast<int>(kMaxPartNesting));
		return nullptr;
	}
	BuildScope building(m_loadingParts, name);
	return LoadPart(name, data);
}

std::shared_ptr<Resource::IBase> MaskData::GetResource(std::string name)
{
	if (name.empty())
		throw std::invalid_argument(kEmptyName);
	auto found = m_resources.find(name);
	if (found != m_resources.end())
		return found->second;
	if (m_inFrame)
		return nullptr;
	StopIfAsked();

	// Reserved names win over the mask's own resources, which are then never read.
	if (auto builtIn = Resource::IBase::LoadDefault(this, name)) {
		AddResource(name, builtIn);
		return builtIn;
	}
	if (Resource::IsReserved(name))
		return nullptr;

	// A resource that depends on itself, directly or through others, finds nothing.
	if (m_loadingResources.count(name) || !m_jsonData)
		return nullptr;
	auto member = m_resourceObjects.find(name);
	if (member == m_resourceObjects.end())
		return nullptr;
	obs_data_t *data = member->second.get();
	if (m_loadingResources.size() >= kMaxResourceNesting) {
		blog(LOG_ERROR, "[Morvane] Resource '%s' is nested deeper than %d resources; it is left out here.",
		     name.c_str(), static_cast<int>(kMaxResourceNesting));
		return nullptr;
	}

	// The reader has logged its own line for any error: the name just stays unresolved, and
	// is read again at the next request.
	try {
		std::shared_ptr<Resource::IBase> resource;
		{
			BuildScope building(m_loadingResources, name);
			Utils::PayloadBudget::Use payloads(m_payloads);
			if (const int64_t stretch = Utils::TestHooks::Instance().resourceLoadMicros)
				std::this_thread::sleep_for(std::chrono::microseconds(stretch));
			resource = Resource::IBase::Load(this, name, data);
		}
		if (!resource)
			return nullptr;
		blog(LOG_DEBUG, "[Morvane] Loading resource %s...", name.c_str());
		AddResource(name, resource);
		return resource;
	} catch (const LoadStopped &) {
		throw;
	} catch (...) {
		return nullptr;
	}
}

void MaskData::StopIfAsked() const
{
	// Called outside a frame only: the tick and the draw, which never load, find nothing instead.
	if (Stopped())
		throw LoadStopped{};
}

void MaskData::Parse(const std::string &file)
{
	std::string text;
	if (!ReadBounded(file, m_limits.fileBytes, text))
		throw std::ios_base::failure(file, std::make_error_code(std::io_errc::stream));
	if (text.size() > m_limits.fileBytes) {
		blog(LOG_ERROR, "[Morvane] Mask '%s' is larger than the %llu bytes a mask may have; it is not loaded.",
		     file.c_str(), Count(m_limits.fileBytes));
		Refuse(file);
	}
	// As the host reads a JSON file: without a UTF-8 byte-order mark, up to the first NUL.
	const char *start = text.c_str();
	if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
		start += 3;
	const std::string_view json(start);

	const JsonShape shape = JsonShape::Measure(json, m_limits.values, m_limits.memberComparisons);
	if (shape.values > m_limits.values) {
		blog(LOG_ERROR, "[Morvane] Mask '%s' has more than the %llu JSON values a mask may have; it is not loaded.",
		     file.c_str(), Count(m_limits.values));
		Refuse(file);
	}
	if (shape.memberComparisons > m_limits.memberComparisons) {
		blog(LOG_ERROR,
		     "[Morvane] Mask '%s' has objects with too many members: reading them would take more than the %llu "
		     "member-name comparisons a mask may need; it is not loaded.",
		     file.c_str(), Count(m_limits.memberComparisons));
		Refuse(file);
	}
	m_jsonData.reset(obs_data_create_from_json(json.data()));
	if (!m_jsonData)
		throw std::ios_base::failure(file, std::make_error_code(std::io_errc::stream));
}

void MaskData::Refuse(const std::string &file)
{
	m_partObjects.clear();
	m_resourceObjects.clear();
	m_jsonData.reset();
	throw std::ios_base::failure(file, std::make_error_code(std::io_errc::stream));
}

bool MaskData::IndexSection(const std::string &file, const char *key, uint64_t limit, ObjectIndex &index)
{
	index.clear();
	DataPtr section(obs_data_get_obj(m_jsonData.get(), key));
	if (!section)
		return true;
	uint64_t members = 0;
	ForEachMember(section.get(), [&](obs_data_item_t *item) {
		++members;
		if (members > limit || obs_data_item_gettype(item) != OBS_DATA_OBJECT)
			return;
		if (DataPtr object{obs_data_item_get_obj(item)})
			index.emplace(Text(obs_data_item_get_name(item)), std::move(object));
	});
	if (members <= limit)
		return true;
	blog(LOG_ERROR, "[Morvane] Mask '%s' has %llu %s, more than the %llu a mask may have; it is not loaded.",
	     file.c_str(), Count(members), key, Count(limit));
	return false;
}

bool MaskData::TakeTriangles(const std::string &mesh, uint64_t count)
{
	if (count <= m_limits.triangles && m_triangles <= m_limits.triangles - count) {
		m_triangles += count;
		return true;
	}
	// One line for the document: the meshes refused after the first are not told apart.
	if (!m_trianglesTold)
		blog(LOG_ERROR,
		     "[Morvane] Mask '%s': mesh '%s' would bring its triangles past the %llu a mask may have; the mesh "
		     "is not loaded, nor any later one that does not fit.",
		     m_file.c_str(), mesh.c_str(), Count(m_limits.triangles));
	m_trianglesTold = true;
	return false;
}

void MaskData::Load(std::string file)
{
	m_file = file;
	m_partObjects.clear();
	m_resourceObjects.clear();
	m_jsonData.reset();
	m_payloads.SetDocument(file);
	Parse(file);
	obs_data_t *json = m_jsonData.get();
	if (!IndexSection(file, "resources", m_limits.resources, m_resourceObjects) ||
	    !IndexSection(file, "parts", m_limits.parts, m_partObjects))
		Refuse(file);

	m_name = HeaderText(json, "name", "unknown");
	m_description = HeaderText(json, "description", "");
	m_author = HeaderText(json, "author", "unknown");
	m_website = HeaderText(json, "website", "");

	ItemPtr partsItem(obs_data_item_byname(json, "parts"));
	if (!partsItem) {
		blog(LOG_ERROR, "[Morvane] Parts section is missing in mask definition '%s'.", file.c_str());
		return;
	}
	if (obs_data_item_gettype(partsItem.get()) != OBS_DATA_OBJECT) {
		blog(LOG_ERROR, "[Morvane] Parts section is malformed in mask definition '%s'.", file.c_str());
		return;
	}
	DataPtr parts(obs_data_item_get_obj(partsItem.get()));
	if (!parts) {
		blog(LOG_ERROR, "[Morvane] Internal error while reading parts section in mask definition '%s'.",
		     file.c_str());
		return;
	}
	// A stop unwinds the whole build at once, past the readers that would otherwise log
	// each dependency it left unresolved: what was built so far stays.
	try {
		ForEachMember(parts.get(),
			      [this](obs_data_item_t *item) { GetPart(Text(obs_data_item_get_name(item))); });

		DataPtr resources(obs_data_get_obj(json, "resources"));
		if (!resources)
			return;
		ForEachMember(resources.get(), [this](obs_data_item_t *item) {
			DataPtr data(obs_data_item_get_obj(item));
			if (!data || std::strcmp(Text(obs_data_get_string(data.get(), "type")), "animation") != 0)
				return;
			const std::string name = Text(obs_data_item_get_name(item));
			std::shared_ptr<Resource::IBase> resource = GetResource(name);
			if (resource && resource->GetType() == Resource::Type::Animation)
				m_animations.emplace(name, std::move(resource));
		});
	} catch (const LoadStopped &) {
	}
}

std::shared_ptr<Part> MaskData::LoadPart(const std::string &name, obs_data_t *data)
{
	auto part = std::make_shared<Part>();

	// A value that is not an object leaves the default; a missing member of one reads as 0.
	if (obs_data_has_user_value(data, "position"))
		obs_data_get_vec3(data, "position", &part->position);
	if (obs_data_has_user_value(data, "rotation"))
		obs_data_get_vec3(data, "rotation", &part->rotation);
	if (obs_data_has_user_value(data, "qrotation")) {
		obs_data_get_quat(data, "qrotation", &part->qrotation);
		part->useQuaternion = true;
	}
	if (obs_data_has_user_value(data, "scale"))
		obs_data_get_vec3(data, "scale", &part->scale);

	if (obs_data_has_user_value(data, "resource")) {
		if (auto resource = GetResource(Text(obs_data_get_string(data, "resource"))))
			part->resources.push_back(std::move(resource));
	}

	if (obs_data_has_user_value(data, "resources")) {
		ItemPtr item(obs_data_item_byname(data, "resources"));
		DataPtr list(item && obs_data_item_gettype(item.get()) == OBS_DATA_OBJECT
				     ? obs_data_item_get_obj(item.get())
				     : nullptr);
		if (!list) {
			// Given out to the one who asked, but kept out of the document.
			blog(LOG_ERROR, "[Morvane] Bad resources section in '%s'.", name.c_str());
			return part;
		}
		ForEachMember(list.get(), [&](obs_data_item_t *member) {
			if (auto resource = GetResource(Text(obs_data_item_get_string(member))))
				part->resources.push_back(std::move(resource));
		});
	}

	if (obs_data_has_user_value(data, "parent"))
		part->parent = GetPart(Text(obs_data_get_string(data, "parent")));

	AddPart(name, part);
	return part;
}

void MaskData::UpdatePartTransform(Part *part)
{
	// Walk up to the first ancestor that is up to date, then rebuild downwards: no recursion,
	// so the length of a parent chain costs no stack. The flag is cleared on the way up, so a
	// loop of parents (which the loader never builds) ends the walk as well.
	m_chain.clear();
	for (Part *p = part; p && p->globalDirty; p = p->parent.get()) {
		p->globalDirty = false;
		m_chain.push_back(p);
	}
	for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) {
		Part &p = **it;
		if (p.localDirty)
			RebuildLocalMatrix(p);
		if (p.parent)
			matrix4_mul(&p.globalMatrix, &p.localMatrix, &p.parent->globalMatrix);
		else
			p.globalMatrix = p.localMatrix;
	}
}

void MaskData::UpdateTransforms()
{
	for (auto &entry : m_parts)
		entry.second->globalDirty = true;
	for (auto &entry : m_parts)
		UpdatePartTransform(entry.second.get());
}

void MaskData::Tick(float seconds)
{
	FlagScope frame(m_inFrame);
	for (auto &entry : m_animations) {
		std::shared_ptr<Part> root = GetPart("root");
		if (!root)
			continue;
		root->mask = this;
		entry.second->Update(root.get(), seconds);
	}

	UpdateTransforms();

	for (auto &entry : m_parts) {
		Part *part = entry.second.get();
		KeyScope key(store, part->hash);
		for (auto &resource : part->resources)
			resource->Update(part, seconds);
	}
}

bool MaskData::TakeCover(double cover)
{
	// Written so that NaN is not taken.
	if (!(cover <= m_coverLeft))
		return false;
	m_coverLeft -= cover;
	return true;
}

void MaskData::Render(bool depthOnly)
{
	FlagScope frame(m_inFrame);
	m_coverLeft = m_limits.viewCover;
	RenderWalk(depthOnly, true);
	RenderWalk(depthOnly, false);
}

void MaskData::RenderWalk(bool depthOnly, bool opaque)
{
	for (auto &entry : m_parts) {
		Part *part = entry.second.get();
		if (part->resources.empty())
			continue;
		KeyScope key(store, part->hash);
		MatrixScope matrix(part->globalMatrix);
		for (auto &resource : part->resources)
			if (resource->IsDepthOnly() == depthOnly && resource->IsOpaque() == opaque)
				resource->Render(part);
	}
}

void MaskData::Clear()
{
	// A part whose last reference is ours gives up its parent before it goes, and the parent
	// is then released the same way: a long parent chain never unwinds recursively, and
	// nothing needs to be allocated here.
	for (auto &entry : m_parts) {
		std::shared_ptr<Part> part = std::move(entry.second);
		while (part && part.use_count() == 1) {
			std::shared_ptr<Part> parent = std::move(part->parent);
			part = std::move(parent);
		}
	}
	m_parts.clear();

	// Every resource enters the map after the resources it holds, which its reader asks for
	// first: released newest first, each one frees only what it owns, and a long chain of
	// resources that hold each other never unwinds recursively.
	for (auto it = m_resourceOrder.rbegin(); it != m_resourceOrder.rend(); ++it)
		(*it)->second.reset();
	m_resourceOrder.clear();
	m_resources.clear();
	m_triangles = 0;
	m_trianglesTold = false;
	m_partObjects.clear();
	m_resourceObjects.clear();
	m_jsonData.reset();
}

} // namespace Mask
