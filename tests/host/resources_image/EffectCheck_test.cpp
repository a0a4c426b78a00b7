// Effect source from a mask file passes the effect check (a program of its own) before the
// host compiles it: hostile text is refused with one line and the host carries on; a good
// effect is checked once and draws; a check that crashes, hangs or cannot run refuses; the
// module's own masks are trusted without it.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DrawBuffers.h"
#include "Json.h"
#include "Payloads.h"
#include "TestHost.h"
#include "gs/Effect.h"
#include "gs/IndexBuffer.h"
#include "gs/VertexBuffer.h"
#include "mask/MaskData.h"
#include "mask/resources/Effect.h"
#include "mask/resources/EffectCheck.h"
#include "mask/resources/IBase.h"
#include "plugin/ModuleState.h"

namespace {

namespace fs = std::filesystem;
namespace Check = Mask::Resource::EffectCheck;
using Mask::Resource::Effect;
using Mask::Resource::IBase;
using TestHost::Base64;
using TestHost::DataPtr;
using TestHost::Host;

// Paints every pixel in one colour; `tag` makes the text (and so its verdict) the test's own.
std::string GoodSource(const std::string &tag)
{
	return "// " + tag + R"(
uniform float4x4 ViewProj;
uniform float4 color = {0.0, 1.0, 0.0, 1.0};
struct V { float4 pos : POSITION; };
V VSMain(V v_in) { V v_out; v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj); return v_out; }
float4 PSMain(V v_in) : TARGET { return color; }
technique Draw { pass { vertex_shader = VSMain(v_in); pixel_shader = PSMain(v_in); } }
)";
}

std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
	return text.replace(text.find(from), from.size(), to);
}

// A private folder for stand-in check programs, removed with the object.
struct ScriptFolder {
	fs::path path;
	ScriptFolder()
	{
		std::string pattern = (fs::temp_directory_path() / "effect-check-XXXXXX").string();
		if (mkdtemp(pattern.data()))
			path = pattern;
	}
	~ScriptFolder()
	{
		std::error_code ignored;
		fs::remove_all(path, ignored);
	}
	std::string Script(const std::string &name, const std::string &body) const
	{
		const fs::path file = path / name;
		std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
		chmod(file.c_str(), 0700);
		return file.string();
	}
};

class EffectCheckTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Plugin::Module::SetPointer(Host::Get()->Module());
		Check::SetProgramForTesting("", {});
		Host::Get()->ClearLog();
	}
	void TearDown() override { Check::SetProgramForTesting("", {}); }

	// Builds an embedded effect from `source` inside the graphics context, as the mask thread
	// does; null when it failed (`error` then holds the logic error's text).
	std::shared_ptr<Effect> Load(const std::string &source, std::string *error = nullptr,
				     Mask::MaskData *mask = nullptr)
	{
		DataPtr json(obs_data_create());
		obs_data_set_string(json.get(), "type", "effect");
		obs_data_set_string(json.get(), "data", Base64(source).c_str());
		std::shared_ptr<IBase> made;
		obs_enter_graphics();
		try {
			made = IBase::Load(mask, "fx", json.get());
		} catch (const std::logic_error &e) {
			if (error)
				*error = e.what();
		} catch (const std::exception &e) {
			if (error)
				*error = std::string("other error: ") + e.what();
		}
		obs_leave_graphics();
		return std::dynamic_pointer_cast<Effect>(made);
	}

	static void Release(std::shared_ptr<Effect> &effect)
	{
		obs_enter_graphics();
		effect.reset();
		obs_leave_graphics();
	}

	// Draws an 8 x 8 quad with the effect's "Draw"; the centre pixel.
	static std::vector<int> DrawCentre(GS::Effect &effect)
	{
		std::vector<GS::Vertex> corners(4);
		const float xy[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
		for (size_t i = 0; i < 4; ++i)
			vec3_set(&corners[i].position, xy[i][0], xy[i][1], 0.0f);
		const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
		obs_enter_graphics();
		TestHost::Image pixels;
		{
			GS::VertexBuffer vb(corners.data(), corners.size());
			GS::IndexBuffer ib(indices, 6);
			pixels = TestHost::DrawBuffers(effect, "Draw", vb.Update(), ib.Update(), 8, 8, [] {});
		}
		obs_leave_graphics();
		if (pixels.rgba.empty())
			return {};
		const uint8_t *p = pixels.At(4, 4);
		return {p[0], p[1], p[2], p[3]};
	}

	static size_t OwnLines() { return Host::Get()->LogCount("[Morvane]"); }
};

TEST_F(EffectCheckTest, HostileTextIsRefusedWithOneLineAndTheHostCarriesOn)
{
	const struct {
		std::string source;
		const char *line;
		size_t runs; // of the check
	} cases[] = {
		// The host's parser stops at the NUL byte and reads beyond its tokens.
		{std::string("uniform float4x4 ViewProj;") + '\0' + " float4 PSMain(" + GoodSource("nul"),
		 "[Morvane] Effect 'fx' holds a NUL byte, which effect source may not.", 0},
		{"technique Draw { pass { oops } }", "[Morvane] Effect 'fx' is refused: it did not compile in the effect check",
		 1},
		// Parses, but its pixel shader does not translate or compile.
		{Replaced(GoodSource("bad shader"), "return color;", "return color * undeclared;"),
		 "[Morvane] Effect 'fx' is refused: it did not compile in the effect check", 1},
	};
	Check::ClearCacheForTesting();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		Host::Get()->ClearLog();
		const size_t before = Check::RunsForTesting();
		std::string error;
		std::shared_ptr<Effect> effect = Load(c.source, &error);
		EXPECT_FALSE(effect);
		EXPECT_FALSE(error.empty());
		EXPECT_EQ(Host::Get()->LogCount(c.line), 1u);
		EXPECT_EQ(OwnLines(), 1u);
		EXPECT_EQ(Check::RunsForTesting() - before, c.runs);
	}
	// Still alive, and still compiling good effects.
	std::shared_ptr<Effect> good = Load(GoodSource("after hostile text"));
	ASSERT_TRUE(good);
	Release(good);
}

TEST_F(EffectCheckTest, GoodEffectIsCheckedOnceAndDraws)
{
	const std::string source = GoodSource("checked once");
	const size_t before = Check::RunsForTesting();
	std::shared_ptr<Effect> first = Load(source);
	ASSERT_TRUE(first);
	EXPECT_EQ(Check::RunsForTesting() - before, 1u);
	EXPECT_EQ(DrawCentre(*first->GetEffect()), (std::vector<int>{0, 255, 0, 255}));

	// The verdict is kept: the same text again runs no check.
	std::shared_ptr<Effect> second = Load(source);
	ASSERT_TRUE(second);
	EXPECT_EQ(Check::RunsForTesting() - before, 1u);
	EXPECT_EQ(OwnLines(), 0u);
	Release(first);
	Release(second);
}

TEST_F(EffectCheckTest, ChecksThatCrashHangOrCannotRunRefuse)
{
	ScriptFolder folder;
	ASSERT_FALSE(folder.path.empty());
	const std::string pidFile = (folder.path / "hung.pid").string();
	const struct {
		std::string program;
		const char *line;
		size_t rerunRuns; // runs when the same text is loaded again
	} cases[] = {
		{folder.Script("segv", "kill -SEGV $$"), "[Morvane] Effect 'fx' is refused: the effect check crashed on it (SIGSEGV).",
		 0},
		{folder.Script("hang", "echo $$ > " + pidFile + "\nexec sleep 600"),
		 "[Morvane] Effect 'fx' is refused: the effect check ran out of time on it.", 0},
		{folder.Script("odd", "exit 7"), "[Morvane] Effect 'fx' is refused: the effect check crashed on it (exit status 7).",
		 0},
		{folder.Script("nographics", "exit 3"),
		 "[Morvane] Effect 'fx' is refused: the effect check could not run (", 1},
		{(folder.path / "missing").string(), "[Morvane] Effect 'fx' is refused: the effect check could not run (", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.program);
		Check::SetProgramForTesting(c.program, std::chrono::milliseconds(500));
		const std::string source = GoodSource(c.program);
		for (int round = 0; round < 2; ++round) {
			Host::Get()->ClearLog();
			const size_t before = Check::RunsForTesting();
			std::shared_ptr<Effect> effect = Load(source);
			EXPECT_FALSE(effect);
			EXPECT_EQ(Host::Get()->LogCount(c.line), 1u);
			EXPECT_EQ(OwnLines(), 1u);
			EXPECT_EQ(Check::RunsForTesting() - before, round == 0 ? 1u : c.rerunRuns);
		}
	}
	// The hung check was killed and reaped.
	pid_t hung = 0;
	std::ifstream(pidFile) >> hung;
	ASSERT_GT(hung, 0);
	EXPECT_EQ(kill(hung, 0), -1);
	EXPECT_EQ(errno, ESRCH);
}

TEST_F(EffectCheckTest, AStoppedLoadEndsTheCheckAtOnceAndKeepsNoVerdict)
{
	ScriptFolder folder;
	ASSERT_FALSE(folder.path.empty());
	const std::string pidFile = (folder.path / "hung.pid").string();
	Check::SetProgramForTesting(folder.Script("hang", "echo $$ > " + pidFile + "\nexec sleep 600"),
				    std::chrono::milliseconds(60000));
	std::atomic<bool> stop{false};
	Mask::MaskData mask;
	mask.SetStopFlag(&stop);
	const std::string source = GoodSource("stopped");

	// The document's owner stops it while the check hangs: the load ends in a moment.
	std::thread stopper([&] {
		for (int i = 0; i < 1000 && !fs::exists(pidFile); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		stop = true;
	});
	const auto start = std::chrono::steady_clock::now();
	std::shared_ptr<Effect> effect = Load(source, nullptr, &mask);
	const auto took = std::chrono::steady_clock::now() - start;
	stopper.join();
	EXPECT_FALSE(effect);
	EXPECT_LT(took, std::chrono::seconds(10));
	pid_t hung = 0;
	std::ifstream(pidFile) >> hung;
	ASSERT_GT(hung, 0);
	errno = 0;
	EXPECT_EQ(kill(hung, 0), -1) << "the check was left running";
	EXPECT_EQ(errno, ESRCH);
	// Nothing is said against the text, and nothing is kept about it: a check that answers
	// is run for it next time.
	EXPECT_EQ(Host::Get()->LogCount("is refused"), 0u);
	Check::SetProgramForTesting(folder.Script("pass", "exit 0"), std::chrono::milliseconds(5000));
	const size_t before = Check::RunsForTesting();
	std::shared_ptr<Effect> again = Load(source);
	EXPECT_TRUE(again);
	EXPECT_EQ(Check::RunsForTesting() - before, 1u);
	Release(again);
}

TEST_F(EffectCheckTest, MasksInTheModuleFolderAreTrustedWithoutTheCheck)
{
	ScriptFolder folder;
	Check::SetProgramForTesting(folder.Script("refuse", "exit 1"), std::chrono::milliseconds(2000));
	const std::string source = GoodSource("trusted");
	const std::string json = R"({"name": "t", "parts": {}, "resources": {"fx": {"type": "effect", "data": ")" +
				 Base64(source) + R"("}}})";
	const fs::path dataDir = obs_get_module_data_path(Host::Get()->Module());
	const fs::path inside = dataDir / ("effect-check-test-" + std::to_string(getpid()) + ".json");
	const fs::path outside = folder.path / "outside.json";
	std::ofstream(inside) << json;
	std::ofstream(outside) << json;

	for (const fs::path &file : {inside, outside}) {
		SCOPED_TRACE(file.string());
		const bool shipped = file == inside;
		const size_t before = Check::RunsForTesting();
		auto mask = std::make_unique<Mask::MaskData>();
		obs_enter_graphics();
		mask->Load(file.string());
		const bool found = mask->GetResource("fx") != nullptr;
		mask.reset();
		obs_leave_graphics();
		EXPECT_EQ(found, shipped);
		EXPECT_EQ(Check::RunsForTesting() - before, shipped ? 0u : 1u);
	}
	fs::remove(inside);
}

} // namespace
