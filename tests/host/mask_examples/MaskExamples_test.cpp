// The example masks of the mask authors' guide (docs/examples/*.json), loaded and drawn in
// the live host the way the filter does it, and the guide's quoted examples checked against
// those files, so the guide cannot drift from the code.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <graphics/graphics.h>
#include <obs.h>

#include "ReadBack.h"
#include "TestHost.h"
#include "mask/JsonData.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/Factory.h"
#include "mask/resources/IBase.h"
#include "plugin/ModuleState.h"
#include "utils/Utils.h"

namespace {

namespace fs = std::filesystem;
using Mask::Json::DataPtr;
using Mask::Json::ForEachMember;
using TestHost::Host;

const fs::path kDocs = fs::path(MORVANE_SOURCE_DIR) / "docs";

std::vector<std::string> ExampleNames()
{
	std::vector<std::string> names;
	for (const auto &entry : fs::directory_iterator(kDocs / "examples"))
		if (entry.path().extension() == ".json")
			names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

std::string ReadFile(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file parsed the way the filter reads it; a file that is no JSON fails the test.
DataPtr ParseExample(const std::string &name)
{
	const std::string path = (kDocs / "examples" / name).string();
	DataPtr data(obs_data_create_from_json_file(path.c_str()));
	EXPECT_TRUE(data) << name << " is not JSON the host can read";
	return data;
}

std::vector<std::string> MemberNames(obs_data_t *data, const char *key)
{
	std::vector<std::string> names;
	DataPtr object(obs_data_get_obj(data, key));
	if (object)
		ForEachMember(object.get(), [&](obs_data_item_t *item) { names.push_back(obs_data_item_get_name(item)); });
	return names;
}

std::string TypeWord(obs_data_t *data, const std::string &resource)
{
	DataPtr resources(obs_data_get_obj(data, "resources"));
	DataPtr object(resources ? obs_data_get_obj(resources.get(), resource.c_str()) : nullptr);
	return object ? Mask::Json::String(object.get(), "type") : "";
}

// Pixels that something was drawn into (the target starts transparent black).
size_t DrawnPixels(const TestHost::Image &picture)
{
	return TestHost::Find(picture, [](const uint8_t *p) { return p[3] > 0; }).count;
}

// A mask document set up as the filter sets it up: its own "root", "world" and "nose"
// (the nose tip, which is the origin of "root"), all turned by quaternions.
class ExampleMask {
public:
	ExampleMask()
	{
		Plugin::Module::SetPointer(Host::Get()->Module());
		root->useQuaternion = world->useQuaternion = nose->useQuaternion = true;
		mask->AddPart("root", root);
		mask->AddPart("world", world);
		mask->AddPart("nose", nose);
	}

	~ExampleMask()
	{
		obs_enter_graphics();
		mask.reset();
		obs_leave_graphics();
	}

	void Load(const std::string &name)
	{
		obs_enter_graphics();
		mask->Load((kDocs / "examples" / name).string());
		obs_leave_graphics();
	}

	std::shared_ptr<Mask::Resource::IBase> Get(const std::string &name)
	{
		obs_enter_graphics();
		std::shared_ptr<Mask::Resource::IBase> resource = mask->GetResource(name);
		obs_leave_graphics();
		return resource;
	}

	// A second of video at 30 frames per second: animations move, emitters emit.
	void RunOneSecond()
	{
		for (int i = 0; i < 30; ++i)
			mask->Tick(1.0f / 30.0f);
	}

	// The head seen from the front in an orthographic box 32 units wide around the nose tip,
	// x to the right and y down: the depth pass, then the colour pass blended over a clear
	// colour, as the filter draws a face. Without the depth pass, only the colour pass.
	TestHost::Image Draw(bool depthPass = true)
	{
		return TestHost::DrawOffscreen(kSize, kSize, GS_Z32F, [&] {
			gs_ortho(-kHalf, kHalf, -kHalf, kHalf, -100.0f, 100.0f);
			gs_blend_state_push();
			mask->UpdateTransforms();
			if (depthPass) {
				gs_enable_blending(false);
				gs_enable_depth_test(true);
				gs_depth_function(GS_LESS);
				mask->Render(true);
				vec4 clear;
				vec4_zero(&clear);
				gs_clear(GS_CLEAR_COLOR, &clear, 1.0f, 0);
			}
			gs_enable_blending(true);
			gs_blend_function(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA);
			gs_enable_depth_test(true);
			gs_depth_function(GS_LESS);
			mask->Render(false);
			gs_blend_state_pop();
			// The materials leave their states behind; the host's own drawing expects these.
			gs_enable_depth_test(false);
			gs_set_cull_mode(GS_BACK);
		});
	}

	static constexpr uint32_t kSize = 256;
	static constexpr float kHalf = 16.0f;

	std::shared_ptr<Mask::Part> root = std::make_shared<Mask::Part>();
	std::shared_ptr<Mask::Part> world = std::make_shared<Mask::Part>();
	std::shared_ptr<Mask::Part> nose = std::make_shared<Mask::Part>(root);
	std::unique_ptr<Mask::MaskData> mask = std::make_unique<Mask::MaskData>();
};

class MaskExample : public ::testing::TestWithParam<std::string> {};

TEST_P(MaskExample, LoadsCleanlyWithEveryPartAndResourceAndDraws)
{
	const std::string name = GetParam();
	DataPtr file = ParseExample(name);
	ASSERT_TRUE(file);

	ExampleMask example;
	Host::Get()->ClearLog();
	example.Load(name);
	EXPECT_EQ(Host::Get()->Complaints(), std::vector<std::string>{}) << name << " logged warnings or errors while loading";

	EXPECT_EQ(example.mask->Name(), Mask::Json::String(file.get(), "name")) << name;
	EXPECT_EQ(example.mask->Author(), Mask::Json::String(file.get(), "author")) << name;

	const std::vector<std::string> parts = MemberNames(file.get(), "parts");
	EXPECT_FALSE(parts.empty()) << name;
	for (const std::string &part : parts)
		EXPECT_EQ(example.mask->Parts().count(part), 1u) << name << ": part '" << part << "' was not built";

	const std::vector<std::string> resources = MemberNames(file.get(), "resources");
	EXPECT_FALSE(resources.empty()) << name;
	for (const std::string &resource : resources) {
		const std::string word = TypeWord(file.get(), resource);
		const Mask::Resource::Factory::Kind *kind = Mask::Resource::Factory::FindKind(word);
		ASSERT_NE(kind, nullptr) << name << ": resource '" << resource << "' has the type '" << word << "'";
		std::shared_ptr<Mask::Resource::IBase> built = example.Get(resource);
		ASSERT_NE(built, nullptr) << name << ": resource '" << resource << "' is absent";
		EXPECT_EQ(built->GetType(), kind->type) << name << ": " << resource;
	}
	// Every resource the file holds is reached from a part or is an animation: an example
	// shows nothing that the mask never uses.
	for (const std::string &resource : resources) {
		bool used = TypeWord(file.get(), resource) == "animation";
		for (const auto &entry : example.mask->Parts())
			for (const auto &held : entry.second->resources)
				used = used || held->name == resource;
		for (const std::string &other : resources) {
			// A dependency's name appears among the keys of the resource that needs it.
			DataPtr all(obs_data_get_obj(file.get(), "resources"));
			DataPtr object(obs_data_get_obj(all.get(), other.c_str()));
			const char *json = obs_data_get_json(object.get());
			used = used || (other != resource && std::string(json).find('"' + resource + '"') != std::string::npos);
		}
		EXPECT_TRUE(used) << name << ": resource '" << resource << "' is never used";
	}

	Host::Get()->ClearLog();
	example.RunOneSecond();
	const TestHost::Image picture = example.Draw();
	ASSERT_FALSE(picture.Empty());
	EXPECT_GT(DrawnPixels(picture), 50u) << name << " draws (next to) nothing";
	EXPECT_EQ(Host::Get()->Complaints(), std::vector<std::string>{}) << name << " logged warnings or errors while drawn";
}

INSTANTIATE_TEST_SUITE_P(Guide, MaskExample, ::testing::ValuesIn(ExampleNames()),
			 [](const ::testing::TestParamInfo<std::string> &info) {
				 std::string id = fs::path(info.param).stem().string();
				 std::replace_if(id.begin(), id.end(), [](char c) { return !std::isalnum(c); }, '_');
				 return id;
			 });

TEST(MaskExamples, TogetherUseEveryResourceKindAndPayloadForm)
{
	std::set<std::string> kinds;
	std::set<std::string> keys;
	for (const std::string &name : ExampleNames()) {
		DataPtr file = ParseExample(name);
		ASSERT_TRUE(file);
		DataPtr resources(obs_data_get_obj(file.get(), "resources"));
		ASSERT_TRUE(resources) << name;
		ForEachMember(resources.get(), [&](obs_data_item_t *item) {
			DataPtr object(obs_data_item_get_obj(item));
			if (!object)
				return;
			kinds.insert(Mask::Json::String(object.get(), "type"));
			ForEachMember(object.get(), [&](obs_data_item_t *key) { keys.insert(obs_data_item_get_name(key)); });
		});
	}
	const std::set<std::string> all = {"image", "sequence", "effect",  "material", "mesh",
					   "model", "emitter",  "light",  "animation"};
	EXPECT_EQ(kinds, all);
	// Both image forms and all three mesh forms (built-in meshes are named by the models).
	for (const char *key : {"data", "mip-data-0", "vertex-buffer", "index-buffer", "channels", "parameters"})
		EXPECT_EQ(keys.count(key), 1u) << "no example uses the key " << key;
}

TEST(MaskExamples, TheHeadOccluderHidesWhatPassesBehindTheHead)
{
	ExampleMask example;
	example.Load("head-occluder.json");
	const size_t withDepth = DrawnPixels(example.Draw(true));
	const size_t colourOnly = DrawnPixels(example.Draw(false));
	// The occluder draws no colour of its own, and hides part of the ring.
	EXPECT_GT(withDepth, 50u);
	EXPECT_LT(withDepth, colourOnly);
}

// Every ```json block of the guide is one example file, quoted whole, and every example
// file is named in the guide.
TEST(MaskExamples, TheGuideQuotesTheExampleFilesAsTheyAre)
{
	const std::string guide = ReadFile(kDocs / "mask-format.md");
	ASSERT_FALSE(guide.empty());

	std::map<std::string, std::string> files;
	for (const std::string &name : ExampleNames())
		files[ReadFile(kDocs / "examples" / name)] = name;

	std::istringstream lines(guide);
	std::string line;
	std::string block;
	bool inJson = false;
	int blocks = 0;
	while (std::getline(lines, line)) {
		if (!inJson && line == "```json") {
			inJson = true;
			block.clear();
		} else if (inJson && line == "```") {
			inJson = false;
			++blocks;
			EXPECT_EQ(files.count(block), 1u) << "a json block of the guide is no example file:\n" << block;
		} else if (inJson) {
			block += line + "\n";
		}
	}
	EXPECT_FALSE(inJson) << "a json block of the guide is not closed";

	// The effect source the guide shows is the one custom-effect.json embeds.
	const std::string open = "```hlsl\n";
	const size_t start = guide.find(open);
	ASSERT_NE(start, std::string::npos) << "the guide shows no effect source";
	const size_t end = guide.find("```\n", start + open.size());
	ASSERT_NE(end, std::string::npos);
	DataPtr example = ParseExample("custom-effect.json");
	ASSERT_TRUE(example);
	DataPtr resources(obs_data_get_obj(example.get(), "resources"));
	DataPtr effect(resources ? obs_data_get_obj(resources.get(), "solidEffect") : nullptr);
	ASSERT_TRUE(effect);
	const std::vector<uint8_t> source = Utils::DecodeData(Mask::Json::String(effect.get(), "data"));
	EXPECT_EQ(guide.substr(start + open.size(), end - start - open.size()),
		  std::string(source.begin(), source.end()));
	EXPECT_GT(blocks, 0);
	for (const std::string &name : ExampleNames())
		EXPECT_NE(guide.find("examples/" + name), std::string::npos) << "the guide never names " << name;
}

} // namespace
