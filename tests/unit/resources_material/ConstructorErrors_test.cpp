// Faults of a material's and a model's JSON that are found before any graphics object is needed.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Json.h"
#include "LogCatcher.h"
#include "StubResource.h"
#include "Thrown.h"
#include "mask/MaskData.h"
#include "mask/resources/Material.h"
#include "mask/resources/Mesh.h"
#include "mask/resources/Model.h"

namespace {

using Mask::MaskData;
using Mask::Resource::Material;
using Mask::Resource::Mesh;
using Mask::Resource::Model;
using Mask::Resource::Type;
using TestHost::DataPtr;
using TestHost::Json;
using TestHost::LogCatcher;
using TestHost::LogLine;
using TestHost::Thrown;
using Stub = TestHost::StubResource;

// Expected with invalid_argument instead of a plain logic_error, which tells the refusal of an
// empty name apart from a name that was not found.
const char *const kEmptyName = "name must be at least one character long";

// One construction that must fail, with the kind and text of its exception.
struct Case {
	const char *json;
	Thrown thrown;
	std::string message;
	// The one error line expected; none when empty.
	std::string line;
};

// A document that holds resources of other kinds under known names, and, for the model, a
// mesh without triangles (which needs no graphics objects).
class Errors : public ::testing::Test {
protected:
	// The stubs make names that exist but have the wrong type. A reference to "picture" must fail
	// just like one to "nowhere", so a lookup by name alone would not pass.
	void SetUp() override
	{
		mask.AddResource("picture", std::make_shared<Stub>(&mask, "picture", Type::Image));
		mask.AddResource("shape", std::make_shared<Stub>(&mask, "shape", Type::Model));
		mask.AddResource("clip", std::make_shared<Stub>(&mask, "clip", Type::Sequence));
	}

	// Needed by the cases about a model's material: the mesh is resolved first, so without a
	// usable one they would stop at the mesh error. The fixture is built anew for each test, so
	// "flat" exists only where this was called.
	void AddFlatMesh()
	{
		DataPtr data = Json(R"({"type": "mesh", "data": "diAwIDAgMAo="})"); // "v 0 0 0\n"
		mask.AddResource("flat", std::make_shared<Mesh>(&mask, "flat", data.get()));
	}

	// Builds a Kind named "it" from the case's JSON, then compares the exception and the log with
	// what the case expects.
	template <class Kind> void Check(const Case &c)
	{
		SCOPED_TRACE(c.json);
		DataPtr data = Json(c.json);
		// Text that does not parse ends this case here, before it can pass for a fault found by
		// the constructor. The return leaves only Check, so the caller's loop goes on.
		ASSERT_TRUE(data);
		// Starts after parsing, so that only lines logged during the construction are judged.
		LogCatcher log;
		const TestHost::Caught caught = TestHost::Catch([&] { Kind resource(&mask, "it", data.get()); });
		EXPECT_EQ(caught.kind, c.thrown);
		EXPECT_EQ(caught.what, c.message);
		// Collects error lines from any source, and also lines of other levels that mention
		// Material or Model. An extra warning from the resource under test therefore breaks the
		// count of one.
		std::vector<std::string> errors;
		for (const LogLine &line : log.Lines())
			if (line.level == LOG_ERROR || line.text.find("Material") != std::string::npos ||
			    line.text.find("Model") != std::string::npos)
				errors.push_back(line.text);
		// The message is evaluated only on failure, when the list is not empty, so front() has an
		// element to return.
		if (c.line.empty()) {
			EXPECT_TRUE(errors.empty()) << errors.front();
		} else {
			ASSERT_EQ(errors.size(), 1u);
			EXPECT_EQ(errors[0], c.line);
			// The filter above also lets other levels through, so the level is checked separately.
			// It also shows that nothing was logged after the error.
			EXPECT_EQ(log.Lines().back().level, LOG_ERROR);
		}
	}

	// The resources are given its address, so it has to be a fixture member that outlives each
	// construction.
	MaskData mask;
};

TEST_F(Errors, Material)
{
	// These lines name the effect that was asked for, not the material, unlike the "has no effect"
	// line.
	const std::string unknown = "[Morvane] Material uses unknown effect: ";
	// The "shape" row also names a technique, yet the expected error concerns the effect alone:
	// the effect must be resolved before a technique can matter.
	const Case cases[] = {
		{R"({"type": "material"})", Thrown::Logic, "Material has no effect.", "[Morvane] Material 'it' has no effect."},
		{R"({"type": "material", "technique": "Draw", "opaque": false})", Thrown::Logic, "Material has no effect.",
		 "[Morvane] Material 'it' has no effect."},
		{R"({"effect": "nowhere"})", Thrown::Logic, "Material uses non-existing effect.", unknown + "nowhere"},
		{R"({"effect": "picture"})", Thrown::Logic, "Material uses non-existing effect.", unknown + "picture"},
		{R"({"effect": "shape", "technique": "Nope"})", Thrown::Logic, "Material uses non-existing effect.",
		 unknown + "shape"},
		{R"({"effect": "clip"})", Thrown::Logic, "Material uses non-existing effect.", unknown + "clip"},
		// The document refuses an empty name; the material adds no line of its own.
		{R"({"effect": ""})", Thrown::InvalidArgument, kEmptyName, ""},
		// A value that is not text reads as "".
		{R"({"effect": 3})", Thrown::InvalidArgument, kEmptyName, ""},
	};
	for (const Case &c : cases)
		Check<Material>(c);
}

TEST_F(Errors, ModelMesh)
{
	// Wrong-type rows include "shape", a model: a model cannot serve as another model's mesh.
	const Case cases[] = {
		{R"({"type": "model"})", Thrown::Logic, "Model has no mesh.", "[Morvane] Model 'it' has no mesh."},
		// The mesh is looked at first: nothing is said about the material.
		{R"({"material": "nowhere"})", Thrown::Logic, "Model has no mesh.", "[Morvane] Model 'it' has no mesh."},
		{R"({"mesh": "nowhere", "material": "nowhere"})", Thrown::Logic, "Model depends on non-existing mesh.",
		 "[Morvane] <Model 'it'> Dependency on mesh 'nowhere' could not be resolved."},
		{R"({"mesh": "picture"})", Thrown::Logic, "Model depends on non-existing mesh.",
		 "[Morvane] <Model 'it'> Dependency on mesh 'picture' could not be resolved."},
		{R"({"mesh": "shape"})", Thrown::Logic, "Model depends on non-existing mesh.",
		 "[Morvane] <Model 'it'> Dependency on mesh 'shape' could not be resolved."},
		{R"({"mesh": ""})", Thrown::InvalidArgument, kEmptyName, ""},
	};
	for (const Case &c : cases)
		Check<Model>(c);
}

TEST_F(Errors, ModelMaterial)
{
	// Has to come before the cases, each of which refers to "flat".
	AddFlatMesh();
	// In the third row "flat" is found, but as a mesh, so it is refused as a material although the
	// same name is accepted for the mesh.
	const Case cases[] = {
		{R"({"mesh": "flat"})", Thrown::Logic, "Model has no material.", "[Morvane] Model 'it' has no material."},
		{R"({"mesh": "flat", "material": "nowhere"})", Thrown::Logic, "Model depends on non-existing material.",
		 "[Morvane] <Model 'it'> Dependency on material 'nowhere' could not be resolved."},
		{R"({"mesh": "flat", "material": "flat"})", Thrown::Logic, "Model depends on non-existing material.",
		 "[Morvane] <Model 'it'> Dependency on material 'flat' could not be resolved."},
		{R"({"mesh": "flat", "material": "picture"})", Thrown::Logic, "Model depends on non-existing material.",
		 "[Morvane] <Model 'it'> Dependency on material 'picture' could not be resolved."},
		{R"({"mesh": "flat", "material": ""})", Thrown::InvalidArgument, kEmptyName, ""},
	};
	for (const Case &c : cases)
		Check<Model>(c);
}

} // namespace
