// Which faces the composited masks show, frame by frame, and what a frame that cannot be read
// does to them. A tick callback of the test's own sees each frame the host drew (it runs first
// in the next frame) together with the faces the filter tracked for it.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PinnedSupport.h"
#include "plugin/FaceMerge.h"
#include "plugin/MorvaneFilterInstance.h"
#include "utils/TestHooks.h"

namespace {

using namespace Pinned;
using namespace PluginTest;
using TestHost::Host;
using Hooks = Utils::TestHooks;

// One frame as the host drew it: the faces tracked for it, and whether the mask's red lies at
// the face's centre.
struct Drawn {
	int32_t tracked = 0;
	bool red = false;
};

// Reads back every frame the host draws while it is attached.
class FrameRecorder {
public:
	explicit FrameRecorder(obs_source_t *filter)
		: m_instance(static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(filter)))
	{
		obs_add_tick_callback(OnTick, this);
	}
	~FrameRecorder()
	{
		obs_remove_tick_callback(OnTick, this);
		obs_enter_graphics();
		if (m_surface)
			gs_stagesurface_destroy(m_surface);
		obs_leave_graphics();
	}
	FrameRecorder(const FrameRecorder &) = delete;
	FrameRecorder &operator=(const FrameRecorder &) = delete;

	std::vector<Drawn> Frames()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_frames;
	}

private:
	// First in each host frame, before the sources' ticks: the count is still the one the
	// last render drew with, and the canvas holds what it drew. Staged and mapped at once: a
	// wait on the video thread, which only this test takes.
	static void OnTick(void *param, float)
	{
		auto *self = static_cast<FrameRecorder *>(param);
		Drawn drawn;
		drawn.tracked = self->m_instance->TrackedFaceCount();
		obs_enter_graphics();
		gs_texture_t *canvas = obs_get_main_texture();
		if (canvas) {
			const uint32_t w = gs_texture_get_width(canvas), h = gs_texture_get_height(canvas);
			const gs_color_format format = gs_texture_get_color_format(canvas);
			if (!self->m_surface)
				self->m_surface = gs_stagesurface_create(w, h, format);
			gs_stage_texture(self->m_surface, canvas);
			uint8_t *data = nullptr;
			uint32_t linesize = 0;
			if (gs_stagesurface_map(self->m_surface, &data, &linesize)) {
				const uint8_t *p = data + size_t(kFaceY) * linesize + size_t(kFaceX) * 4;
				const uint8_t rgba[4] = {format == GS_BGRA ? p[2] : p[0], p[1], format == GS_BGRA ? p[0] : p[2],
							 p[3]};
				drawn.red = IsRed(rgba);
				gs_stagesurface_unmap(self->m_surface);
			}
		}
		obs_leave_graphics();
		std::lock_guard<std::mutex> lock(self->m_mutex);
		self->m_frames.push_back(drawn);
	}

	Plugin::MorvaneFilter::Instance *m_instance;
	gs_stagesurf_t *m_surface = nullptr;
	std::mutex m_mutex;
	std::vector<Drawn> m_frames;
};

class MaskFrames : public testing::Test {
protected:
	void SetUp() override
	{
		hooks = Host::Get()->Hooks();
		ASSERT_NE(hooks, nullptr);
		Host::Get()->Pipe().Clear();
		Host::Get()->ClearLog();
	}
	void TearDown() override
	{
		if (!hooks)
			return;
		hooks->failStageMaps = false;
		hooks->maskLayerFrame = Hooks::MaskLayerFrame::ByRenderer;
		hooks->maskCycleHoldMicros = 0;
	}

	// The picture with the red mask on its face, drawn.
	void WearMask(Scene &scene)
	{
		ASSERT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("1 faces detected", 100ms); }, 20s));
		ASSERT_TRUE(WaitUntil([&] { return IsRed(scene.Render().At(kFaceX, kFaceY)); }, 20s))
			<< "the mask is not drawn";
	}

	Hooks *hooks = nullptr;
};

size_t CountMessages(const std::vector<std::string> &messages, const std::string &text)
{
	size_t n = 0;
	for (const std::string &m : messages)
		n += m.find(text) != std::string::npos;
	return n;
}

TEST_F(MaskFrames, AFailedMapIsLoggedOnceAndTheFacesDropAfterTheirMisses)
{
	Scene scene("photos/astronaut.png", Settings().Int("Mask", Pinned::kRedMask));
	WearMask(scene);
	auto *instance = static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(scene.filter));

	// The face is found on every frame by now: the first empty set comes from the failure.
	Host::Get()->Pipe().Clear();
	hooks->failStageMaps = true;
	// The frames that cannot be read find no faces: the face misses on every tick from the
	// first empty set merged, and goes on its last miss; the mask goes with it.
	ASSERT_TRUE(WaitUntil([&] { return Host::Get()->Pipe().WaitFor("0 faces detected", 100ms); }, 20s))
		<< "no empty set came after the failed maps";
	ASSERT_TRUE(WaitUntil([&] { return instance->TrackedFaceCount() == 0; }, 20s)) << "the face stays tracked";
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	const std::vector<std::string> messages = Host::Get()->Pipe().Messages();
	size_t firstEmpty = 0;
	while (firstEmpty < messages.size() && messages[firstEmpty] != "0 faces detected")
		firstEmpty++;
	ASSERT_LT(firstEmpty, messages.size());
	// One probe for each render that drew the mask: those after the misses' ticks.
	const size_t drawnAfter = CountMessages(
		std::vector<std::string>(messages.begin() + long(firstEmpty), messages.end()), "detected pixel");
	EXPECT_LE(drawnAfter, size_t(Plugin::MaxFaceMisses)) << "the mask was drawn past the face's misses";
	EXPECT_GT(CountMessages(messages, "0 faces detected"), size_t(Plugin::MaxFaceMisses));
	EXPECT_FALSE(IsRed(scene.Render().At(kFaceX, kFaceY))) << "the mask stays on the screen";

	// Once, however many maps failed (a map a frame, for over a second by now).
	EXPECT_EQ(Host::Get()->LogCount("[Morvane] unable to stage texture!!! bad news!"), 1u);

	// Maps that work again bring the face back.
	hooks->failStageMaps = false;
	EXPECT_TRUE(WaitUntil([&] { return IsRed(scene.Render().At(kFaceX, kFaceY)); }, 20s));
}

// While the mask thread holds the masks (as it does for a moment each time it swaps a
// document), a render cannot draw them: the layer it drew last goes over the frame again, so
// no frame of a tracked face goes without its mask, whichever frame's layer is composited.
TEST_F(MaskFrames, AFaceKeepsItsMaskWhileTheMaskThreadHoldsTheMasks)
{
	for (const Hooks::MaskLayerFrame choice : {Hooks::MaskLayerFrame::ThisFrame, Hooks::MaskLayerFrame::LastFrame}) {
		SCOPED_TRACE(choice == Hooks::MaskLayerFrame::ThisFrame ? "this frame's layer" : "the last frame's layer");
		hooks->maskLayerFrame = choice;
		Scene scene("photos/astronaut.png", Settings().Int("Mask", Pinned::kRedMask));
		WearMask(scene);
		FrameRecorder recorder(scene.filter);
		// Held for 25 ms of every 58: about every other frame finds the masks taken.
		hooks->maskCycleHoldMicros = 25000;
		ASSERT_TRUE(Host::Get()->RunFrames(60));
		hooks->maskCycleHoldMicros = 0;
		const std::vector<Drawn> frames = recorder.Frames();
		ASSERT_GE(frames.size(), 50u);
		int bare = 0, tracked = 0;
		for (size_t i = 1; i < frames.size(); i++)
			if (frames[i].tracked > 0) {
				tracked++;
				bare += !frames[i].red;
			}
		EXPECT_GT(tracked, 40) << "the face was lost";
		EXPECT_EQ(bare, 0) << "frames of a tracked face drawn without its mask, of " << tracked;
	}
}

// The frame whose tick dropped the face: a render that composites this frame's masks shows
// none; one that composites the last frame's still shows the mask, a frame behind the faces.
class MaskLayerChoice : public MaskFrames, public testing::WithParamInterface<Hooks::MaskLayerFrame> {};

TEST_P(MaskLayerChoice, TheMaskOnEachFrameIsTheOneOfTheFacesTrackedForIt)
{
	const bool thisFrame = GetParam() == Hooks::MaskLayerFrame::ThisFrame;
	hooks->maskLayerFrame = GetParam();
	Scene scene("photos/astronaut.png", Settings().Int("Mask", Pinned::kRedMask));
	WearMask(scene);

	FrameRecorder recorder(scene.filter);
	ASSERT_TRUE(Host::Get()->RunFrames(10));
	hooks->failStageMaps = true;
	auto *instance = static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(scene.filter));
	ASSERT_TRUE(WaitUntil([&] { return instance->TrackedFaceCount() == 0; }, 20s)) << "the face stays tracked";
	ASSERT_TRUE(Host::Get()->RunFrames(10));

	const std::vector<Drawn> frames = recorder.Frames();
	size_t drop = 0;
	while (drop < frames.size() && frames[drop].tracked > 0)
		drop++;
	ASSERT_GT(drop, 5u);
	ASSERT_LT(drop + 5, frames.size());
	// Up to the drop, every frame wears the mask...
	for (size_t i = 1; i < drop; i++)
		EXPECT_TRUE(frames[i].red) << "frame " << i << " of " << drop << " tracked";
	// ...the drop's own frame only as the last frame's masks...
	EXPECT_EQ(frames[drop].red, !thisFrame) << "the frame whose tick dropped the face";
	// ...and none after it.
	for (size_t i = drop + 1; i < frames.size(); i++)
		EXPECT_FALSE(frames[i].red) << "frame " << i << ", the face dropped at " << drop;
}

INSTANTIATE_TEST_SUITE_P(Forced, MaskLayerChoice,
			 testing::Values(Hooks::MaskLayerFrame::ThisFrame, Hooks::MaskLayerFrame::LastFrame),
			 [](const testing::TestParamInfo<Hooks::MaskLayerFrame> &info) {
				 return info.param == Hooks::MaskLayerFrame::ThisFrame ? std::string("ThisFrame")
										       : std::string("LastFrame");
			 });

} // namespace
