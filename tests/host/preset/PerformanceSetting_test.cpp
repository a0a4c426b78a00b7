// The performance setting on the capture path (a picture, a synchronous source), in the live
// host: each setting stages what it says, by the host's profiler scopes of the video thread's
// draws and stages, and finds the face with the landmarks the CPU's grey images give; the
// default leaves every grey image to the CPU on the software rasterizer; a setting changed
// while frames are on their way loses none of them; a failed map of the GPU's grey copies
// loses its frame as a colour frame's does.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.h>
#include <util/profiler.h>

#include "../plugin/PluginTestSupport.h"
#include "TestHost.h"
#include "gs/Rasterizer.h"
#include "plugin/MorvaneFilterInstance.h"
#include "utils/TestHooks.h"

TestHost::Host::Options HostTestOptions()
{
	// The host's profiler counts the render path's draws and stages (it must run before the
	// video thread starts, which registers its root then).
	profiler_start();
	return PluginTest::TestModeOptions();
}

namespace {

using namespace PluginTest;
using namespace std::chrono_literals;
using TestHost::Host;
using Landmarks = std::array<Plugin::Point2i, Plugin::DetectionResult::LandmarkCount>;

const std::string kPhoto = "photos/astronaut.png";

Plugin::MorvaneFilter::Instance *InstanceOf(obs_source_t *filter)
{
	return static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(filter));
}

// The render path's scopes of the host's profiler, and how often each ran inside a render of
// the filter so far (every filter of ours in the process; the tests here run one at a time).
struct Scopes {
	uint64_t colour = 0, luma = 0, intensity = 0, drawLuma = 0, drawIntensity = 0;
};

void CountScopes(profiler_snapshot_entry_t *entry, bool inRender, Scopes *scopes)
{
	struct Walk {
		bool inRender;
		Scopes *scopes;
	} walk{inRender, scopes};
	profiler_snapshot_enumerate_children(
		entry,
		[](void *context, profiler_snapshot_entry_t *child) {
			auto *w = static_cast<Walk *>(context);
			const char *name = profiler_snapshot_entry_name(child);
			const bool render = name && std::strcmp(name, "morvane_render") == 0;
			if (w->inRender && name) {
				const uint64_t calls = profiler_snapshot_entry_overall_count(child);
				const std::pair<const char *, uint64_t Scopes::*> names[] = {
					{"stage_colour", &Scopes::colour},
					{"stage_luma", &Scopes::luma},
					{"stage_intensity", &Scopes::intensity},
					{"draw_luma", &Scopes::drawLuma},
					{"draw_intensity", &Scopes::drawIntensity}};
				for (const auto &[scope, field] : names)
					if (std::strcmp(name, scope) == 0)
						w->scopes->*field += calls;
			}
			CountScopes(child, w->inRender || render, w->scopes);
			return true;
		},
		&walk);
}

Scopes CountScopes()
{
	Scopes scopes;
	profiler_snapshot_t *snap = profile_snapshot_create();
	if (!snap)
		return scopes;
	profiler_snapshot_enumerate_roots(
		snap,
		[](void *context, profiler_snapshot_entry_t *root) {
			CountScopes(root, false, static_cast<Scopes *>(context));
			return true;
		},
		&scopes);
	profile_snapshot_free(snap);
	return scopes;
}

// What the render path staged and drew over `frames` frames.
Scopes ScopesOver(int frames)
{
	const Scopes before = CountScopes();
	EXPECT_TRUE(Host::Get()->RunFrames(frames));
	const Scopes after = CountScopes();
	return Scopes{after.colour - before.colour, after.luma - before.luma, after.intensity - before.intensity,
		      after.drawLuma - before.drawLuma, after.drawIntensity - before.drawIntensity};
}

bool SoftwareRasterizer()
{
	obs_enter_graphics();
	const bool software = GS::SoftwareRasterizer();
	obs_leave_graphics();
	return software;
}

// What a setting is to stage: the colour frame, the luma copies (two: the default detection
// and tracking widths of a 512-pixel picture differ) and the intensity.
struct Staged {
	bool colour, luma, intensity;
};

// Each expected kind staged in most of the frames (the detection thread holds a slot now and
// then, and the frame finds none free), and the others never.
void ExpectStaged(const Scopes &s, const Staged &want, int frames)
{
	const uint64_t most = uint64_t(frames) / 2;
	EXPECT_EQ(s.colour > most, want.colour) << s.colour << " colour frames staged";
	EXPECT_EQ(s.colour == 0, !want.colour) << s.colour << " colour frames staged";
	EXPECT_EQ(s.luma > 2 * most, want.luma) << s.luma << " luma copies staged";
	EXPECT_EQ(s.luma == 0, !want.luma) << s.luma << " luma copies staged";
	EXPECT_EQ(s.intensity > most, want.intensity) << s.intensity << " intensity copies staged";
	EXPECT_EQ(s.intensity == 0, !want.intensity) << s.intensity << " intensity copies staged";
	// Drawn only for a frame that is staged.
	EXPECT_EQ(s.drawLuma, want.luma ? s.luma / 2 : 0u);
	EXPECT_EQ(s.drawIntensity, s.intensity);
}

// The mean position of each landmark over the result sets of `frames` frames (one face each);
// empty when a frame's set held no face or another count.
std::vector<std::array<double, 2>> MeanLandmarks(obs_source_t *filter, int frames)
{
	std::vector<std::array<double, 2>> mean(Plugin::DetectionResult::LandmarkCount, {0.0, 0.0});
	for (int f = 0; f < frames; f++) {
		if (!Host::Get()->RunFrames(1))
			return {};
		const std::vector<Landmarks> faces = InstanceOf(filter)->NewestLandmarks();
		if (faces.size() != 1) {
			ADD_FAILURE() << faces.size() << " faces in the newest set";
			return {};
		}
		for (size_t i = 0; i < mean.size(); i++) {
			mean[i][0] += faces[0][i].x / double(frames);
			mean[i][1] += faces[0][i].y / double(frames);
		}
	}
	return mean;
}

bool FaceFound(obs_source_t *filter)
{
	return WaitUntil([&] { return InstanceOf(filter)->NewestLandmarks().size() == 1; }, 20s);
}

class PerformanceSetting : public testing::Test {
protected:
	void SetUp() override
	{
		Host::Get()->Pipe().Clear();
		Host::Get()->ClearLog();
	}
	void TearDown() override
	{
		if (Utils::TestHooks *hooks = Host::Get()->Hooks())
			hooks->failStageMaps = false;
	}
};

TEST_F(PerformanceSetting, EachSettingStagesWhatItSaysAndFindsTheLandmarksOfTheCpusImages)
{
	const bool software = SoftwareRasterizer();
	struct Case {
		int setting;
		Staged staged;
	};
	// The CPU's first: its landmarks are the ones the others are held to.
	const Case cases[] = {
		{0, {true, false, false}},
		{1, {true, !software, false}},
		{2, {true, true, false}},
		{3, {false, true, true}},
	};
	constexpr int kFrames = 30;
	std::vector<std::array<double, 2>> cpu;
	for (const Case &c : cases) {
		SCOPED_TRACE("perfSetting " + std::to_string(c.setting));
		Scene scene(kPhoto, Settings().Int("Mask", kRedMask).Int("perfSetting", c.setting));
		ASSERT_TRUE(FaceFound(scene.filter)) << "no face found";
		ExpectStaged(ScopesOver(kFrames), c.staged, kFrames);

		const std::vector<std::array<double, 2>> mean = MeanLandmarks(scene.filter, kFrames);
		ASSERT_FALSE(mean.empty());
		// The face's own: the nose tip (landmark 30) inside the face.
		EXPECT_NEAR(mean[30][0], kFaceX, kFaceHalf);
		EXPECT_NEAR(mean[30][1], kFaceY, kFaceHalf);
		if (cpu.empty()) {
			cpu = mean;
			continue;
		}
		double farthest = 0.0;
		for (size_t i = 0; i < mean.size(); i++)
			farthest = std::max(farthest, std::hypot(mean[i][0] - cpu[i][0], mean[i][1] - cpu[i][1]));
		EXPECT_LT(farthest, 3.0) << "a landmark lies that many pixels from the CPU path's";
	}
}

// On Mesa's software rasterizer (this machine's, told by the driver's own name for it) the
// default draws nothing for the detector: every grey image is made by the detection thread of
// the colour frame, as with "CPU Heavy". On a GPU it draws the luma copies.
TEST_F(PerformanceSetting, TheDefaultStagesTheColourFrameOnlyOnTheSoftwareRasterizer)
{
	obs_enter_graphics();
	const std::string renderer = GS::RendererName();
	obs_leave_graphics();
	const bool llvmpipe = renderer.find("llvmpipe") != std::string::npos;
	Scene scene(kPhoto, Settings().Int("Mask", kRedMask));
	ASSERT_TRUE(FaceFound(scene.filter)) << "no face found";
	ExpectStaged(ScopesOver(30), Staged{true, !llvmpipe, false}, 30);
}

// Changed every few frames, the setting takes effect with the next frame staged, and the
// frames staged before the change are read as they were staged: every set still has the face.
TEST_F(PerformanceSetting, ASettingChangedWhileFramesAreOnTheirWayLosesNone)
{
	Scene scene(kPhoto, Settings().Int("Mask", kRedMask).Int("perfSetting", 0));
	ASSERT_TRUE(FaceFound(scene.filter)) << "no face found";
	const uint64_t published = InstanceOf(scene.filter)->PublishedSets();
	Host::Get()->Pipe().Clear();
	for (int round = 0; round < 6; round++) {
		for (int setting : {3, 2, 0}) {
			scene.Update(Settings().Int("Mask", kRedMask).Int("perfSetting", setting));
			// The host applies an update on its next tick: the frame after that stages as it says.
			ASSERT_TRUE(Host::Get()->RunFrames(2));
			const Scopes s = ScopesOver(3);
			EXPECT_EQ(s.intensity > 0, setting == 3) << "perfSetting " << setting;
			EXPECT_EQ(s.colour > 0, setting != 3) << "perfSetting " << setting;
			EXPECT_EQ(s.luma > 0, setting != 0) << "perfSetting " << setting;
		}
	}
	EXPECT_GT(InstanceOf(scene.filter)->PublishedSets(), published + 20);
	size_t sets = 0, empty = 0;
	for (const std::string &m : Host::Get()->Pipe().Messages()) {
		int count = 0;
		if (std::sscanf(m.c_str(), "%d faces detected", &count) == 1) {
			sets++;
			empty += count == 0;
		}
	}
	EXPECT_GT(sets, 20u);
	EXPECT_EQ(empty, 0u) << "sets without the face, of " << sets;
	EXPECT_EQ(Host::Get()->LogCount("Face detection step failed"), 0u);
}

// With no colour frame staged, a failed map of the grey copies loses the frame as a failed
// map of the colour frame does: no faces for it, one error line, and the faces come back
// with maps that work.
TEST_F(PerformanceSetting, AFailedMapOfTheGreyCopiesLosesTheFrameAndIsLoggedOnce)
{
	Utils::TestHooks *hooks = Host::Get()->Hooks();
	ASSERT_NE(hooks, nullptr);
	Scene scene(kPhoto, Settings().Int("Mask", kRedMask).Int("perfSetting", 3));
	ASSERT_TRUE(FaceFound(scene.filter)) << "no face found";
	Host::Get()->Pipe().Clear();
	hooks->failStageMaps = true;
	EXPECT_TRUE(WaitUntil([] { return Host::Get()->Pipe().WaitFor("0 faces detected", 100ms); }, 20s))
		<< "no empty set came after the failed maps";
	EXPECT_TRUE(WaitUntil([&] { return InstanceOf(scene.filter)->TrackedFaceCount() == 0; }, 20s));
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	hooks->failStageMaps = false;
	EXPECT_EQ(Host::Get()->LogCount("[Morvane] unable to stage texture!!! bad news!"), 1u);
	EXPECT_TRUE(WaitUntil([&] { return InstanceOf(scene.filter)->TrackedFaceCount() == 1; }, 20s))
		<< "the face did not come back";
}

} // namespace
