#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <obs-data.h>

#include "mask/DocumentLimits.h"
#include "mask/InstanceDataStore.h"
#include "mask/JsonData.h"
#include "mask/Part.h"
#include "mask/resources/IBase.h"
#include "utils/PayloadBudget.h"

namespace Mask {

// One mask file in memory: its header, its part tree, the resources the parts reach and its
// animations. Parts and resources are read lazily from the parsed file when first asked
// for; a name that fails is not remembered and is read again at the next request. Tick and
// Render read nothing: asked for there (an animation moving a part that the load never
// reached), a part or resource that is not built is not found, since reading it would make
// graphics objects on the video thread. The maps are ordered by name (unsigned bytes), which
// is the order of Tick and Render.
//
// No lock: the owner serialises every call. Resources hold graphics objects, whose wrappers
// enter the host's graphics context around each host call, so a document is loaded and
// released without holding the context (holding it is allowed: the context nests). A file
// past the document's limits is refused before the host parses it.
class MaskData {
public:
	using PartMap = std::map<std::string, std::shared_ptr<Part>>;
	using ResourceMap = std::map<std::string, std::shared_ptr<Resource::IBase>>;

	// Nested builds deeper than these are refused (logged, treated as not found), so a
	// crafted parent or dependency chain cannot exhaust the stack.
	static constexpr size_t kMaxPartNesting = 256;
	static constexpr size_t kMaxResourceNesting = 32;

	explicit MaskData(const DocumentLimits &limits = DocumentLimits{});
	virtual ~MaskData();

	MaskData(const MaskData &) = delete;
	MaskData &operator=(const MaskData &) = delete;

	// Throw std::invalid_argument for an empty name, an empty pointer or a name present.
	void AddPart(std::string name, std::shared_ptr<Part> part);
	void AddResource(std::string name, std::shared_ptr<Resource::IBase> resource);

	// Empty when there is none; may build it from the file, except inside Tick and Render.
	// Throw std::invalid_argument for an empty name.
	std::shared_ptr<Part> GetPart(const std::string &name);
	std::shared_ptr<Resource::IBase> GetResource(std::string name);

	// Parses the file and builds the header, every listed part and every animation. Throws
	// std::ios_base::failure when the file cannot be parsed or passes one of the document's
	// limits (logged, naming the limit); what was built before any other error stays.
	void Load(std::string file);

	// Once *stop is set (the owner is going away), a load in progress builds no further part
	// or resource, and an effect check it waits for is ended: it returns soon after, with what
	// was built so far. The flag must outlive the loads. Null (the default) never stops.
	void SetStopFlag(const std::atomic<bool> *stop) { m_stop = stop; }
	const std::atomic<bool> *StopFlag() const { return m_stop; }
	bool Stopped() const { return m_stop && m_stop->load(); }
	// What a stopped load throws, from the part or resource it was about to build, to Load();
	// no std::exception, so that no reader's error handling takes it for a fault of its own.
	struct LoadStopped {};

	// Brings one part's matrices up to date, its ancestors first.
	void UpdatePartTransform(Part *part);
	void UpdatePartTransform(const std::shared_ptr<Part> &part) { UpdatePartTransform(part.get()); }
	void UpdateTransforms();
	void Tick(float seconds);
	// Draws the resources of one pass (depth-only or colour): opaque ones of every part
	// first, then the others. Uses the matrices as they are.
	void Render(bool depthOnly);
	void Clear();

	const std::string &Name() const { return m_name; }
	const std::string &Description() const { return m_description; }
	const std::string &Author() const { return m_author; }
	const std::string &Website() const { return m_website; }
	// The file last given to Load; empty before.
	const std::string &File() const { return m_file; }
	const PartMap &Parts() const { return m_parts; }
	const ResourceMap &Resources() const { return m_resources; }
	const ResourceMap &Animations() const { return m_animations; }

	// Per-use state of the resources; reached by them through Part::mask.
	InstanceDataStore store;

	const DocumentLimits &Limits() const { return m_limits; }

	// Takes a mesh's triangles from the document's budget. False when they would bring it past
	// the limit: the mesh is then not loaded and takes nothing, and the first such mesh of the
	// document has one error line naming the document, the mesh and the limit.
	bool TakeTriangles(const std::string &mesh, uint64_t count);

	// Declares that the document is drawn through a perspective camera at the view space's
	// origin, as the filter draws it: each model's bounds are then checked against the camera
	// before every draw (see DocumentLimits). Off by default, for drawing through any other
	// projection.
	void SetPerspectiveCamera(bool on) { m_perspectiveCamera = on; }
	bool PerspectiveCamera() const { return m_perspectiveCamera; }
	// Takes a model's estimated cover of the view from what is left of the pass's budget
	// (DocumentLimits::viewCover, renewed by every Render); false when it is not left.
	bool TakeCover(double cover);

private:
	using ObjectIndex = std::unordered_map<std::string, Json::DataPtr>;

	// Reads the file into jsonData, refusing what passes the limits before the host parses it.
	void Parse(const std::string &file);
	// The object members of "parts" or "resources", by name; false past the count limit.
	bool IndexSection(const std::string &file, const char *key, uint64_t limit, ObjectIndex &index);
	[[noreturn]] void Refuse(const std::string &file);
	std::shared_ptr<Part> LoadPart(const std::string &name, obs_data_t *data);
	void RenderWalk(bool depthOnly, bool opaque);

	std::string m_name;
	std::string m_description;
	std::string m_author;
	std::string m_website;
	std::string m_file;
	DocumentLimits m_limits;
	Utils::PayloadBudget m_payloads;
	uint64_t m_triangles = 0;
	bool m_trianglesTold = false;
	bool m_perspectiveCamera = false;
	double m_coverLeft = 0.0;
	const std::atomic<bool> *m_stop = nullptr;
	void StopIfAsked() const;
	ResourceMap m_resources;
	// The resources in the order they entered the map, which is released in reverse.
	std::vector<ResourceMap::iterator> m_resourceOrder;
	PartMap m_parts;
	ResourceMap m_animations;
	Json::DataPtr m_jsonData;
	// The members of the file's "parts" and "resources" that are objects: the host's settings
	// object finds a member by walking the list of them, so each is looked up once.
	ObjectIndex m_partObjects;
	ObjectIndex m_resourceObjects;
	std::set<std::string> m_loadingParts;
	std::set<std::string> m_loadingResources;
	// Inside Tick or Render: nothing more is built.
	bool m_inFrame = false;
	// Scratch list of UpdatePartTransform, kept to avoid allocating per call.
	std::vector<Part *> m_chain;
};

} // namespace Mask
