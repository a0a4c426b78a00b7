#pragma once

// Helpers shared by the mask unit tests: a resource that records what the document does with
// it and the filter's built-in parts.

#include <memory>
#include <string>
#include <vector>

#include "mask/InstanceDataStore.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/IBase.h"

namespace MaskTest {

// One call the document made on a Recorder.
struct Call {
	std::string what; // "update" or "render"
	std::string resource;
	Mask::Part *part;
	uint64_t key; // the store's current key during the call
};

// A resource kind for tests: records each Update and Render with the part and the key.
class Recorder : public Mask::Resource::IBase {
public:
	Recorder(Mask::MaskData *mask, const std::string &name, std::vector<Call> *journal,
		 Mask::Resource::Type type = Mask::Resource::Type::Image, bool opaque = true, bool depthOnly = false)
		: IBase(mask, name), m_journal(journal), m_type(type), m_opaque(opaque), m_depthOnly(depthOnly)
	{
	}
	~Recorder() override = default;

	Mask::Resource::Type GetType() override { return m_type; }
	void Update(Mask::Part *part, float) override { Record("update", part); }
	void Render(Mask::Part *part) override { Record("render", part); }
	bool IsDepthOnly() override { return m_depthOnly; }
	bool IsOpaque() override { return m_opaque; }

private:
	void Record(const char *what, Mask::Part *part)
	{
		m_journal->push_back({what, name, part, part && part->mask ? part->mask->store.CurrentKey() : 0});
	}

	std::vector<Call> *m_journal;
	Mask::Resource::Type m_type;
	bool m_opaque;
	bool m_depthOnly;
};

// The filter's three built-in parts, as it adds them to every document.
struct BuiltInParts {
	std::shared_ptr<Mask::Part> root = std::make_shared<Mask::Part>();
	std::shared_ptr<Mask::Part> world = std::make_shared<Mask::Part>();
	std::shared_ptr<Mask::Part> nose = std::make_shared<Mask::Part>(root);

	explicit BuiltInParts(Mask::MaskData &mask)
	{
		root->useQuaternion = world->useQuaternion = nose->useQuaternion = true;
		mask.AddPart("root", root);
		mask.AddPart("world", world);
		mask.AddPart("nose", nose);
	}
};

} // namespace MaskTest
