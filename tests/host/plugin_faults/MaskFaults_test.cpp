// Faults inside the mask's tick and draw: each is logged once, and the filter goes on
// drawing. The faults are injected by standing in for two host functions that the mask code
// calls (the program exports them, so they take the place of the host's for the module) and
// throwing from them while armed, only when the module itself calls them.
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include <dlfcn.h>

#include <graphics/graphics.h>
#include <graphics/matrix4.h>
#include <gtest/gtest.h>

#include "../plugin_pinned/PinnedSupport.h"

namespace {

std::atomic<bool> g_tickFault{false};
std::atomic<bool> g_drawFault{false};
std::atomic<uint64_t> g_thrown{0};

// Whether the code at `address` belongs to the filter module.
bool InModule(void *address)
{
	Dl_info info{};
	if (!dladdr(address, &info) || !info.dli_fname)
		return false;
	const char *module = std::strrchr(MORVANE_BUILD_MODULE, '/');
	return std::strstr(info.dli_fname, module ? module + 1 : MORVANE_BUILD_MODULE) != nullptr;
}

template <class Function> Function Real(const char *name)
{
	return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Part transforms: the tick's are computed outside the graphics context, the draw's inside.
extern "C" void matrix4_mul(struct matrix4 *dst, const struct matrix4 *m1, const struct matrix4 *m2)
{
	static auto real = Real<void (*)(struct matrix4 *, const struct matrix4 *, const struct matrix4 *)>("matrix4_mul");
	if (g_tickFault && !gs_get_context() && InModule(__builtin_return_address(0))) {
		++g_thrown;
		throw std::runtime_error("injected tick fault");
	}
	real(dst, m1, m2);
}

// Every mesh of a mask is drawn through this, into the mask target: the filter's only target
// with a depth buffer (its other draws, the grey copies among them, have none).
extern "C" void gs_draw(enum gs_draw_mode draw_mode, uint32_t start_vert, uint32_t num_verts)
{
	static auto real = Real<void (*)(enum gs_draw_mode, uint32_t, uint32_t)>("gs_draw");
	if (g_drawFault && gs_get_zstencil_target() && InModule(__builtin_return_address(0))) {
		++g_thrown;
		throw std::runtime_error("injected draw fault");
	}
	real(draw_mode, start_vert, num_verts);
}

TestHost::Host::Options HostTestOptions()
{
	TestHost::Host::Options options;
	options.testMode = true;
	options.dataDir = Pinned::MakeDataDir();
	return options;
}

namespace {

using namespace PluginTest;
using TestHost::Host;

bool RedProbeSince(size_t from)
{
	const auto messages = Host::Get()->Pipe().Messages();
	for (size_t i = from; i < messages.size(); i++) {
		Rgba p;
		if (std::sscanf(messages[i].c_str(), "detected pixel %d,%d,%d,%d", &p.r, &p.g, &p.b, &p.a) == 4 &&
		    p.r > 200 && p.g < 60 && p.b < 60 && p.a > 200)
			return true;
	}
	return false;
}

bool MaskShown(Scene &scene)
{
	const TestHost::Image shown = scene.Render();
	return Pinned::IsRed(shown.At(kFaceX, kFaceY));
}

class MaskFaults : public testing::Test {
protected:
	void SetUp() override
	{
		Host::Get()->ClearLog();
		Host::Get()->Pipe().Clear();
		g_thrown = 0;
	}
	void TearDown() override { g_tickFault = g_drawFault = false; }
};

TEST_F(MaskFaults, AFailingTickIsLoggedOnceAndTheMaskIsStillDrawn)
{
	Scene scene("photos/astronaut.png", Settings().Int("Mask", Pinned::kRedMask));
	ASSERT_TRUE(WaitUntil([&] { return MaskShown(scene); }, 20s));

	g_tickFault = true;
	ASSERT_TRUE(Host::Get()->RunFrames(60));
	const size_t from = Host::Get()->Pipe().Messages().size();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_GE(g_thrown.load(), 50u) << "the fault was not injected on every tick";
	EXPECT_EQ(Host::Get()->LogCount("[Morvane] mask tick failed: injected tick fault"), 1u);
	// The draw does its own transforms: the mask stays on the face, in the probe and on screen.
	EXPECT_TRUE(RedProbeSince(from));
	EXPECT_TRUE(MaskShown(scene));
	g_tickFault = false;
}

TEST_F(MaskFaults, AFailingDrawIsLoggedOnceAndTheFilterGoesOnDrawing)
{
	const TestHost::Image original = Unfiltered("photos/astronaut.png");
	Scene scene("photos/astronaut.png", Settings().Int("Mask", Pinned::kRedMask));
	ASSERT_TRUE(WaitUntil([&] { return MaskShown(scene); }, 20s));

	g_drawFault = true;
	ASSERT_TRUE(Host::Get()->RunFrames(60));
	EXPECT_GE(g_thrown.load(), 50u) << "the fault was not injected on every draw";
	EXPECT_EQ(Host::Get()->LogCount("[Morvane] mask drawing failed: injected draw fault"), 1u);
	EXPECT_EQ(Host::Get()->LogCount("video_render failed"), 0u) << "the fault reached the callback";
	// The picture still passes through, without the plate that failed to draw.
	EXPECT_EQ(DifferingOutside(scene.Render(), original, 0, 0, -1), 0u);

	// Once the fault is gone the plate is drawn again, with nothing more logged.
	g_drawFault = false;
	EXPECT_TRUE(WaitUntil([&] { return MaskShown(scene); }, 10s));
	EXPECT_EQ(Host::Get()->LogCount("failed"), 1u);
}

} // namespace
