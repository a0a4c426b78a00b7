// Shared by the teardown tests: the module loaded from a folder of its own, beside an effect
// check program that never answers, and generated masks that are slow to load.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../plugin/PluginTestSupport.h"
#include "BigMasks.h"
#include "PayloadText.h"
#include "TestHost.h"

namespace Teardown {

namespace fs = std::filesystem;

// The folder the module is loaded from, and the file where the check program writes the
// process id of each of its runs.
inline fs::path &ModuleFolder()
{
	static fs::path folder;
	return folder;
}

inline fs::path CheckRunsFile()
{
	return ModuleFolder() / "check-runs";
}

// A folder holding a link to the built module and, as its effect check, a script that notes
// its process id and then sleeps far longer than any test waits.
inline std::string ModuleBesideAHangingCheck()
{
	char pattern[] = "/tmp/morvane-teardown-module-XXXXXX";
	const char *made = mkdtemp(pattern);
	if (!made)
		return {};
	const fs::path dir = made;
	ModuleFolder() = dir;
	const fs::path module = MORVANE_BUILD_MODULE;
	fs::create_symlink(module, dir / module.filename());
	const fs::path check = dir / "morvane-effect-check";
	{
		std::ofstream out(check);
		out << "#!/bin/sh\necho $$ >> '" << CheckRunsFile().string() << "'\nexec sleep 600\n";
	}
	chmod(check.c_str(), 0755);
	static std::string removeAtExit;
	removeAtExit = dir.string();
	std::atexit([] {
		std::error_code ignored;
		fs::remove_all(removeAtExit, ignored);
	});
	return (dir / module.filename()).string();
}

// The process ids the check program noted so far.
inline std::vector<long> CheckRuns()
{
	std::vector<long> pids;
	std::ifstream in(CheckRunsFile());
	for (long pid; in >> pid;)
		pids.push_back(pid);
	return pids;
}

inline std::string FileBytes(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path &path, const std::string &text)
{
	std::ofstream out(path, std::ios::binary);
	out << text;
}

// A plate over the nose in one of the built-in colours ("imageRed", "imageBlue", ...), with
// `extra` more resources that one other part lists: each `extra(i)` is the JSON object of
// resource i.
template <class Extra> std::string PlateMask(const std::string &image, int extras, Extra extra)
{
	std::string list, resources;
	for (int i = 0; i < extras; ++i) {
		const std::string name = TestHost::NumberedName("x", i);
		list += ", \"" + name + "\": \"" + name + "\"";
		resources += ",\n\"" + name + "\": " + extra(i);
	}
	return "{\"name\": \"slow plate\", \"parts\": {\n"
	       "\"plate\": {\"parent\": \"nose\", \"scale\": {\"x\": 2.0, \"y\": 2.0, \"z\": 1.0}, "
	       "\"resource\": \"plateModel\"},\n"
	       "\"zz\": {\"resources\": {" +
	       (list.empty() ? std::string() : list.substr(2)) +
	       "}}},\n"
	       "\"resources\": {\n"
	       "\"plateModel\": {\"type\": \"model\", \"mesh\": \"meshQuad\", \"material\": \"plateMaterial\"},\n"
	       "\"plateMaterial\": {\"type\": \"material\", \"effect\": \"effectDefault\", \"culling\": \"neither\", "
	       "\"parameters\": {\"image\": {\"type\": \"texture\", \"value\": \"" +
	       image + "\"}}}" + resources + "}}";
}

// A mask whose plate is followed by `images` embedded image files: each is written out and
// decoded by the host, one after another, so the mask takes a good while to load.
inline std::string SlowImagesMask(const std::string &image, int images)
{
	const std::string png = FileBytes(std::string(MORVANE_BUILD_DATA_DIR) + "/resources/green.png");
	const std::string payload =
		TestHost::Base64(std::vector<uint8_t>(png.begin(), png.end()));
	return PlateMask(image, images, [&](int) { return "{\"type\": \"image\", \"data\": \"" + payload + "\"}"; });
}

// A mask with `effects` embedded effects, each of its own text (so no verdict or compiled
// effect is shared): in the module's folder each is compiled by the host (some milliseconds
// apiece), elsewhere each goes to the effect check first.
inline std::string EffectsMask(const std::string &tag, int effects)
{
	return PlateMask("imageRed", effects, [&](int i) {
		const std::string text = "// " + tag + " " + std::to_string(i) +
					 "\n"
					 "uniform float4x4 ViewProj;\n"
					 "struct VertData { float4 pos : POSITION; };\n"
					 "VertData VSDraw(VertData v_in) { VertData v_out; "
					 "v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj); return v_out; }\n"
					 "float4 PSDraw(VertData v_in) : TARGET { return float4(1.0, 0.0, 0.0, 1.0); }\n"
					 "technique Draw { pass { vertex_shader = VSDraw(v_in); pixel_shader = PSDraw(v_in); } }\n";
		return "{\"type\": \"effect\", \"data\": \"" +
		       TestHost::Base64(std::vector<uint8_t>(text.begin(), text.end())) + "\"}";
	});
}

} // namespace Teardown
