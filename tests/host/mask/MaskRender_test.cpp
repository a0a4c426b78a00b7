// The mask document's draw walks and built-in lookups inside the live host.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <obs.h>

#include "TempFile.h"
#include "TestHost.h"
#include "mask/InstanceDataStore.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/BuiltIns.h"
#include "mask/resources/IBase.h"
#include "plugin/ModuleState.h"
#include "utils/Errors.h"

namespace {

using Mask::MaskData;
using Mask::Part;
using Mask::Resource::IBase;
using Mask::Resource::Type;
using TestHost::Host;

// Loads a small mask whose resources write down each draw instead of drawing, renders it in one
// pass at a time and compares the recorded order, matrices and store keys with expected ones. The
// recorders append to a vector the fixture owns, which is emptied before a pass. Rendering uses
// the part matrices as it finds them, so a changed pose shows only after UpdateTransforms. The
// built-in tests use no recorder: they look up reserved names and a data file after setting the
// module pointer.
struct Draw {
	std::string resource;
	matrix4 matrix; // the current matrix while the resource drew
	uint64_t key;
};

// A resource kind made for these tests: it draws nothing and writes down each Render with
// the current matrix and the store's key.
class DrawRecorder : public IBase {
public:
	// `draws` is borrowed, not owned, so it must outlive the recorder. The two flags are what the
	// render passes choose and order resources by.
	DrawRecorder(MaskData *mask, const std::string &name, std::vector<Draw> *draws, bool opaque, bool depthOnly)
		: IBase(mask, name), m_draws(draws), m_opaque(opaque), m_depthOnly(depthOnly)
	{
	}
	~DrawRecorder() override = default;

	Type GetType() override { return Type::Mesh; }
	void Update(Part *, float) override {}
	void Render(Part *part) override
	{
		Draw draw{name, {}, part->mask->store.CurrentKey()};
		// Reads the top of the graphics matrix stack, so a recorder may only render inside the
		// graphics context.
		gs_matrix_get(&draw.matrix);
		m_draws->push_back(draw);
	}
	bool IsDepthOnly() override { return m_depthOnly; }
	bool IsOpaque() override { return m_opaque; }

private:
	std::vector<Draw> *m_draws;
	bool m_opaque;
	bool m_depthOnly;
};

std::vector<std::string> Names(const std::vector<Draw> &draws)
{
	std::vector<std::string> names;
	for (const Draw &draw : draws)
		names.push_back(draw.resource);
	return names;
}

class MaskRender : public ::testing::Test {
protected:
	void SetUp() override
	{
		root->useQuaternion = true;
		// Goes in before the load because part "a" names "root" as its parent and the document
		// does not define it.
		mask.AddPart("root", root);
		struct Spec {
			const char *name;
			bool opaque;
			bool depthOnly;
		};
		// The flags are opaque, then depth-only, and all four combinations occur. The first letter
		// of a name is the part that lists it, which the matrix test relies on.
		const Spec specs[] = {
			{"aGlass", false, false}, {"aSolid", true, false},  {"aDepth", true, true},
			{"zSolid", true, false},  {"zGlass", false, false}, {"zDepth", true, true},
			{"zDepthGlass", false, true},
		};
		// The document has no resources of its own, so the names its parts list have to be
		// registered before the load.
		for (const Spec &spec : specs)
			mask.AddResource(spec.name, std::make_shared<DrawRecorder>(&mask, spec.name, &draws, spec.opaque,
										  spec.depthOnly));
		// Part "a" lists its non-opaque resource first; "z" sorts after "a".
		file = std::make_unique<TestHost::TempFile>(R"({"parts": {
			"a": {"position": {"x": 1, "y": 2, "z": 3}, "parent": "root",
			      "resources": {"1": "aGlass", "2": "aSolid", "3": "aDepth"}},
			"z": {"scale": {"x": 2, "y": 2, "z": 2},
			      "resources": {"1": "zGlass", "2": "zDepthGlass", "3": "zSolid", "4": "zDepth"}},
			"empty": {}
		}})");
		mask.Load(file->Path());
		// Puts "a" at (10 + 1, 2, 3) = (11, 2, 3). "z" has no parent and stays at the origin with
		// its scale of 2.
		vec3_set(&root->position, 10, 0, 0);
		root->localDirty = true;
		mask.UpdateTransforms();
	}

	// Renders one pass with the outer matrix translated by (0, 0, 100).
	void RenderPass(bool depthOnly)
	{
		draws.clear();
		obs_enter_graphics();
		gs_matrix_push();
		gs_matrix_identity();
		gs_matrix_translate3f(0.0f, 0.0f, 100.0f);
		mask.Render(depthOnly);
		// Read before the pop, so it shows whether Render left the matrix stack as it found it.
		gs_matrix_get(&after);
		gs_matrix_pop();
		obs_leave_graphics();
	}

	std::unique_ptr<TestHost::TempFile> file;
	// Declared ahead of `mask` and so destroyed after it, as the recorders in the mask point here.
	std::vector<Draw> draws;
	matrix4 after;
	std::shared_ptr<Part> root = std::make_shared<Part>();
	MaskData mask;
};

TEST_F(MaskRender, TheColourPassDrawsOpaqueResourcesOfEveryPartFirst)
{
	RenderPass(false);
	const std::vector<std::string> order = {"aSolid", "zSolid", "aGlass", "zGlass"};
	EXPECT_EQ(Names(draws), order);
}

// Opaque resources lead in this pass too: zDepthGlass is entry 2 of part "z" and zDepth entry 4,
// yet zDepth draws first.
TEST_F(MaskRender, TheDepthPassDrawsOnlyDepthOnlyResources)
{
	RenderPass(true);
	const std::vector<std::string> order = {"aDepth", "zDepth", "zDepthGlass"};
	EXPECT_EQ(Names(draws), order);
}

TEST_F(MaskRender, EachResourceDrawsWithItsPartsGlobalMatrixOnTheCurrentOne)
{
	RenderPass(false);
	ASSERT_EQ(draws.size(), 4u);
	// The key comes from the part's own name alone: "a" has a parent, but "root" adds nothing to
	// keyA.
	const uint64_t keyA = Mask::InstanceDataStore::Combine(0, IBase::HashName("a"));
	const uint64_t keyZ = Mask::InstanceDataStore::Combine(0, IBase::HashName("z"));
	for (const Draw &draw : draws) {
		const bool onA = draw.resource[0] == 'a';
		EXPECT_EQ(draw.key, onA ? keyA : keyZ) << draw.resource;
		// The part's matrix applies first, the outer translation (0, 0, 100) last.
		EXPECT_FLOAT_EQ(draw.matrix.t.x, onA ? 11.0f : 0.0f) << draw.resource;
		EXPECT_FLOAT_EQ(draw.matrix.t.y, onA ? 2.0f : 0.0f) << draw.resource;
		// The order of the matrices shows here: with the outer translation applied first, the
		// scale of "z" would turn 100 into 200.
		EXPECT_FLOAT_EQ(draw.matrix.t.z, onA ? 103.0f : 100.0f) << draw.resource;
		EXPECT_FLOAT_EQ(draw.matrix.x.x, onA ? 1.0f : 2.0f) << draw.resource;
	}
	// The matrix stack and the key stack are as they were.
	EXPECT_FLOAT_EQ(after.t.z, 100.0f);
	EXPECT_FLOAT_EQ(after.t.x, 0.0f);
	EXPECT_FLOAT_EQ(after.x.x, 1.0f);
	EXPECT_EQ(mask.store.Depth(), 0u);
}

TEST_F(MaskRender, RenderUsesTheMatricesAsTheyAre)
{
	// A new pose is drawn only after the transforms are brought up to date.
	vec3_set(&root->position, 50, 0, 0);
	root->localDirty = true;
	RenderPass(false);
	ASSERT_FALSE(draws.empty());
	// The first draw is aSolid on part "a", still at 10 + 1 = 11. After the update it stands at 50
	// + 1 = 51.
	EXPECT_FLOAT_EQ(draws[0].matrix.t.x, 11.0f);
	mask.UpdateTransforms();
	RenderPass(false);
	ASSERT_FALSE(draws.empty());
	EXPECT_FLOAT_EQ(draws[0].matrix.t.x, 51.0f);
}

TEST(MaskBuiltIns, AReservedNameNeverReadsTheMasksOwnResource)
{
	Plugin::Module::SetPointer(Host::Get()->Module());
	Host::Get()->ClearLog();
	obs_enter_graphics();
	{
		// The inner scope destroys the mask before obs_leave_graphics, so its resources are
		// released inside the graphics context.
		MaskData mask;
		TestHost::TempFile file(R"({"parts": {"p": {"resource": "imageWhite"}},
		                  "resources": {"imageWhite": {"file": "x"}, "meshCube": {"type": "image"}}})");
		mask.Load(file.Path());
		for (const char *name : {"imageWhite", "meshCube"}) {
			// The built-in, not the mask's member of that name.
			std::shared_ptr<IBase> resource = mask.GetResource(name);
			if (!resource) {
				ADD_FAILURE() << "no built-in " << name; // the graphics context is left below
				continue;
			}
			// The document calls meshCube an image, so the answer Mesh can only come from the
			// built-in.
			EXPECT_EQ(resource->GetType(), name[0] == 'i' ? Type::Image : Type::Mesh) << name;
		}
	}
	obs_leave_graphics();
	EXPECT_EQ(Host::Get()->LogCount("missing type"), 0u);
}

TEST(MaskBuiltIns, ModuleDataFilesAreFoundThroughTheModule)
{
	Plugin::Module::SetPointer(Host::Get()->Module());
	const std::string found = Mask::Resource::FindModuleFile("locale/en-US.ini");
	EXPECT_TRUE(std::filesystem::exists(found)) << found;
	try {
		Mask::Resource::FindModuleFile("resources/no-such-file.png");
		ADD_FAILURE() << "found a file that does not exist";
	} catch (const Plugin::file_not_found_error &e) {
		// The error carries the name as it was asked for, not a path inside the data folder.
		EXPECT_EQ(e.path, "resources/no-such-file.png");
	}
}

} // namespace
