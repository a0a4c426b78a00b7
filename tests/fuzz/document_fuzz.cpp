// The whole mask document in a live headless host, as the filter uses one: loaded with its
// graphics objects made, ticked, drawn one frame offscreen (depth pass, then colour pass) and
// released. The host starts once, in LLVMFuzzerInitialize.
//
// MORVANE_FUZZ_EMBEDDED_EFFECTS=0 skips documents that embed an effect of their own;
// MORVANE_FUZZ_ECHO_LOG=1 prints the host's log (to see what a seed reaches).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <obs.h>

#include "ReadBack.h"
#include "TestHost.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "plugin/ModuleState.h"

namespace {

std::string g_file;
bool g_skipEmbeddedEffects = false;

constexpr uint32_t kSize = 96;
constexpr float kTick = 1.0f / 30.0f;

void RemoveFile()
{
	if (!g_file.empty())
		unlink(g_file.c_str());
}

// True when a member of "resources" is an effect: its text would reach the host's parser.
bool EmbedsAnEffect(const std::string &json)
{
	obs_data_t *root = obs_data_create_from_json(json.c_str());
	if (!root)
		return false;
	bool found = false;
	obs_data_t *resources = obs_data_get_obj(root, "resources");
	if (resources) {
		for (obs_data_item_t *item = obs_data_first(resources); item; obs_data_item_next(&item)) {
			obs_data_t *resource = obs_data_item_get_obj(item);
			if (resource && std::strcmp(obs_data_get_string(resource, "type"), "effect") == 0)
				found = true;
			obs_data_release(resource);
		}
		obs_data_release(resources);
	}
	obs_data_release(root);
	return found;
}

void Draw(Mask::MaskData &mask)
{
	TestHost::DrawOffscreen(kSize, kSize, GS_Z32F, [&] {
		gs_perspective(70.0f, 1.0f, 1.0f, 15000.0f);
		gs_enable_color(true, true, true, true);
		gs_enable_depth_test(true);
		gs_depth_function(GS_LESS);
		gs_set_cull_mode(GS_BACK);
		gs_enable_stencil_test(false);
		for (bool depthOnly : {true, false}) {
			gs_enable_blending(!depthOnly);
			gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_SRCALPHA,
						   GS_BLEND_INVSRCALPHA);
			gs_matrix_push();
			try {
				mask.UpdateTransforms();
				mask.Render(depthOnly);
			} catch (const std::exception &) {
			}
			gs_matrix_pop();
		}
		gs_enable_blending(true);
		gs_enable_depth_test(false);
		gs_set_cull_mode(GS_NEITHER);
	});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	TestHost::Host::Options options;
	options.width = 320;
	options.height = 240;
	options.echoLog = std::getenv("MORVANE_FUZZ_ECHO_LOG") != nullptr;
	std::string error;
	if (!TestHost::Host::Start(options, &error)) {
		std::fprintf(stderr, "cannot start the host: %s\n", error.c_str());
		std::exit(1);
	}
	Plugin::Module::SetPointer(TestHost::Host::Get()->Module());

	std::string pattern = (std::filesystem::temp_directory_path() / "morvane-fuzz-XXXXXX").string();
	const int fd = mkstemp(pattern.data());
	if (fd < 0) {
		std::fprintf(stderr, "no temporary file\n");
		std::exit(1);
	}
	close(fd);
	g_file = pattern;
	std::atexit(RemoveFile);

	const char *effects = std::getenv("MORVANE_FUZZ_EMBEDDED_EFFECTS");
	g_skipEmbeddedEffects = effects && std::strcmp(effects, "0") == 0;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string json(reinterpret_cast<const char *>(data), size);
	if (g_skipEmbeddedEffects && EmbedsAnEffect(json))
		return -1;
	{
		FILE *out = std::fopen(g_file.c_str(), "wb");
		if (!out)
			std::abort();
		if (size && std::fwrite(data, 1, size, out) != size)
			std::abort();
		std::fclose(out);
	}

	// The parts the filter adds before loading: the face's pose reaches the mask through them.
	auto root = std::make_shared<Mask::Part>();
	auto world = std::make_shared<Mask::Part>();
	auto nose = std::make_shared<Mask::Part>();
	vec3_set(&root->position, 0.0f, 0.0f, -60.0f);
	world->position = root->position;
	root->localDirty = world->localDirty = true;

	auto mask = std::make_unique<Mask::MaskData>();
	mask->SetPerspectiveCamera(true); // as the filter draws it
	mask->AddPart("root", root);
	mask->AddPart("world", world);
	mask->AddPart("nose", nose);
	obs_enter_graphics();
	try {
		mask->Load(g_file);
	} catch (const std::exception &) {
		// Refused documents keep what was built before the error; it is drawn all the same.
	}
	obs_leave_graphics();

	try {
		mask->Tick(kTick);
		mask->Tick(kTick);
	} catch (const std::exception &) {
	}
	Draw(*mask);

	obs_enter_graphics();
	mask.reset();
	obs_leave_graphics();
	TestHost::Host::Get()->ClearLog();
	return 0;
}
