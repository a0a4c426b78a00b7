// The filter on an asynchronous source: the faces come from the source's own frames (the
// render path then neither captures nor stages), where the capture finds them; the capture
// takes over when the frames cannot be used as they are or stop coming, and the taps come
// back with the frames.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.h>
#include <util/profiler.h>

#include "../plugin/PluginTestSupport.h"
#include "TapSource.h"
#include "TestHost.h"
#include "TimeScale.h"
#include "plugin/MorvaneFilterInstance.h"

TestHost::Host::Options HostTestOptions()
{
	// The host's profiler counts the render path's captures (it must run before the video
	// thread starts, which registers its root then).
	profiler_start();
	return PluginTest::TestModeOptions();
}

namespace {

using namespace PluginTest;
using namespace std::chrono_literals;
using TestHost::Host;

const std::string kPhoto = "photos/astronaut.png";

Plugin::MorvaneFilter::Instance *InstanceOf(obs_source_t *filter)
{
	return static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(filter));
}

struct Point {
	int x = 0, y = 0;
};

// The face sets the tick reported, oldest first: each "N faces detected" and the centres
// that follow it.
std::vector<std::vector<Point>> ReportedSets()
{
	std::vector<std::vector<Point>> sets;
	int expected = 0;
	for (const std::string &m : Host::Get()->Pipe().Messages()) {
		int count = 0;
		Point p;
		if (std::sscanf(m.c_str(), "%d faces detected", &count) == 1) {
			sets.emplace_back();
			expected = count;
		} else if (!sets.empty() && int(sets.back().size()) < expected &&
			   std::sscanf(m.c_str(), "face detected at %d,%d", &p.x, &p.y) == 2) {
			sets.back().push_back(p);
		}
	}
	return sets;
}

// The reported face nearest to `to`.
Point Nearest(const std::vector<Point> &faces, Point to)
{
	Point best{-1000, -1000};
	for (const Point &p : faces)
		if (std::abs(p.x - to.x) + std::abs(p.y - to.y) < std::abs(best.x - to.x) + std::abs(best.y - to.y))
			best = p;
	return best;
}

// Where the filter finds the face near `near` over a second, once it has found one: the
// mean centre (the detector's and the trackers' results take turns, about 6 pixels apart), and the
// most faces one set held.
struct Found {
	Point face{-1000, -1000};
	size_t most = 0;
};

bool WaitForFace(Point near, Found *found)
{
	if (!WaitUntil(
		    [] {
			    const auto sets = ReportedSets();
			    return !sets.empty() && !sets.back().empty();
		    },
		    20s))
		return false;
	Host::Get()->Pipe().Clear();
	if (!Host::Get()->RunFrames(30))
		return false;
	std::vector<int> xs, ys;
	for (const std::vector<Point> &set : ReportedSets()) {
		if (set.empty())
			continue;
		const Point p = Nearest(set, near);
		xs.push_back(p.x);
		ys.push_back(p.y);
		found->most = std::max(found->most, set.size());
	}
	if (xs.size() < 10)
		return false;
	auto mean = [](const std::vector<int> &v) {
		long sum = 0;
		for (int x : v)
			sum += x;
		return int(std::lround(double(sum) / double(v.size())));
	};
	found->face = Point{mean(xs), mean(ys)};
	return true;
}

bool IsRed(const uint8_t *p)
{
	return p[0] > 200 && p[1] < 60 && p[2] < 60 && p[3] > 200;
}

// Red pixels of the shown picture around the face.
size_t RedAtFace(const TestHost::Image &shown, Point face)
{
	size_t red = 0;
	for (int y = face.y - kFaceHalf; y <= face.y + kFaceHalf; y++)
		for (int x = face.x - kFaceHalf; x <= face.x + kFaceHalf; x++)
			if (x >= 0 && y >= 0 && uint32_t(x) < shown.width && uint32_t(y) < shown.height)
				red += IsRed(shown.At(uint32_t(x), uint32_t(y)));
	return red;
}

// How often the filter's render path has captured its source so far, by the host's profiler
// (every filter of ours in the process; the tests here run one at a time).
uint64_t CountCaptures(profiler_snapshot_entry_t *entry, bool inRender)
{
	struct Walk {
		bool inRender;
		uint64_t count = 0;
	} walk{inRender};
	profiler_snapshot_enumerate_children(
		entry,
		[](void *context, profiler_snapshot_entry_t *child) {
			auto *w = static_cast<Walk *>(context);
			const char *name = profiler_snapshot_entry_name(child);
			const bool render = name && std::strcmp(name, "morvane_render") == 0;
			if (w->inRender && name && std::strcmp(name, "capture") == 0)
				w->count += profiler_snapshot_entry_overall_count(child);
			w->count += CountCaptures(child, w->inRender || render);
			return true;
		},
		&walk);
	return walk.count;
}

uint64_t Captures()
{
	profiler_snapshot_t *snap = profile_snapshot_create();
	if (!snap)
		return 0;
	uint64_t count = 0;
	profiler_snapshot_enumerate_roots(
		snap,
		[](void *context, profiler_snapshot_entry_t *root) {
			*static_cast<uint64_t *>(context) += CountCaptures(root, false);
			return true;
		},
		&count);
	profile_snapshot_free(snap);
	return count;
}

// The portrait as the host draws it from the picture file.
const TestHost::Image &Portrait()
{
	static const TestHost::Image portrait = Unfiltered(kPhoto);
	return portrait;
}

// Where the capture of the picture file finds the face, found once.
const Point &CapturedFace()
{
	static const Point face = [] {
		Found found;
		Host::Get()->Pipe().Clear();
		Scene scene(kPhoto, Settings().Int("Mask", kRedMask));
		EXPECT_TRUE(WaitForFace(Point{kFaceX, kFaceY}, &found)) << "the capture found no face in " << kPhoto;
		EXPECT_EQ(found.most, 1u);
		return found.face;
	}();
	return face;
}

// An effect filter of the test's own that draws its target through the host's filter
// processing and changes nothing.
obs_source_t *MakePassThroughFilter()
{
	static const bool registered = [] {
		obs_source_info info = {};
		info.id = "morvane_test_pass_through";
		info.type = OBS_SOURCE_TYPE_FILTER;
		info.output_flags = OBS_SOURCE_VIDEO;
		info.get_name = [](void *) { return "pass-through test filter"; };
		info.create = [](obs_data_t *, obs_source_t *source) -> void * { return source; };
		info.destroy = [](void *) {};
		info.video_render = [](void *data, gs_effect_t *) {
			auto *filter = static_cast<obs_source_t *>(data);
			if (obs_source_process_filter_begin(filter, GS_RGBA, OBS_NO_DIRECT_RENDERING))
				obs_source_process_filter_end(filter, obs_get_base_effect(OBS_EFFECT_DEFAULT), 0, 0);
		};
		obs_register_source(&info);
		return true;
	}();
	(void)registered;
	return obs_source_create_private("morvane_test_pass_through", "pass-through", nullptr);
}

// The async test source on the output channel with the filter drawing the red mask, fed one
// frame about 30 times a second; `inFront`, when given, is attached before the filter, and
// `deinterlace` is the source's deinterlacing from the start.
class TapScene {
public:
	TapScene(const obs_source_frame *frame, obs_source_t *inFront = nullptr,
		 obs_deinterlace_mode deinterlace = OBS_DEINTERLACE_MODE_DISABLE)
	{
		source = TapTest::MakeTapSource("tap scene");
		if (!source) {
			ADD_FAILURE() << "no async test source";
			return;
		}
		obs_source_set_deinterlace_mode(source, deinterlace);
		if (inFront)
			obs_source_filter_add(source, inFront);
		this->inFront = inFront;
		Settings settings;
		settings.Int("Mask", kRedMask);
		filter = Host::Get()->AttachFilter(source, settings.data);
		EXPECT_NE(filter, nullptr);
		Host::Get()->Show(source);
		feeder = std::make_unique<TapTest::FrameFeeder>(source, frame);
		feeder->Start();
		EXPECT_TRUE(WaitUntil([&] { return obs_source_get_width(source) > 0; }, 10s));
	}
	~TapScene()
	{
		if (feeder)
			feeder->Stop();
		obs_set_output_source(0, nullptr);
		if (filter) {
			// Destroyed on a thread of the host's: the next test sees none of its messages.
			const size_t finalized = Host::Get()->LogCount("> Finalized.");
			obs_source_filter_remove(source, filter);
			obs_source_release(filter);
			EXPECT_TRUE(WaitUntil([&] { return Host::Get()->LogCount("> Finalized.") > finalized; }, 20s));
		}
		if (inFront) {
			obs_source_filter_remove(source, inFront);
			obs_source_release(inFront);
		}
		if (source)
			obs_source_release(source);
	}
	TapScene(const TapScene &) = delete;
	TapScene &operator=(const TapScene &) = delete;

	uint64_t Tapped() const { return InstanceOf(filter)->TappedFrames(); }
	uint64_t Published() const { return InstanceOf(filter)->PublishedSets(); }
	int32_t StageSurfaces() const { return InstanceOf(filter)->StageSurfaces(); }

	obs_source_t *source = nullptr;
	obs_source_t *filter = nullptr;
	obs_source_t *inFront = nullptr;
	std::unique_ptr<TapTest::FrameFeeder> feeder;
};

// How far two means of the face's centre may lie apart: the turns of the detector and the
// trackers, some 6 pixels apart, need not fall alike in two runs.
constexpr int kWithin = 5;

bool Near(Point a, Point b, int within)
{
	return std::abs(a.x - b.x) <= within && std::abs(a.y - b.y) <= within;
}

class FilterTap : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(Portrait().Empty());
		captured = CapturedFace();
		ASSERT_TRUE(Near(captured, Point{kFaceX, kFaceY}, 15))
			<< "the capture found the face at " << captured.x << "," << captured.y;
		Host::Get()->Pipe().Clear();
		Host::Get()->ClearLog();
	}
	Point captured;
};

TEST_F(FilterTap, FindsTheFaceInTheSourcesOwnFramesWhereTheCaptureDoes)
{
	for (video_format format : {VIDEO_FORMAT_RGBA, VIDEO_FORMAT_I420}) {
		SCOPED_TRACE(get_video_format_name(format));
		Host::Get()->Pipe().Clear();
		TapTest::PictureFrame frame(Portrait(), format);
		TapScene scene(frame.Frame());
		ASSERT_NE(scene.filter, nullptr);

		Found found;
		ASSERT_TRUE(WaitForFace(captured, &found)) << "no face found in the source's own frames";
		// The portrait's face where the capture of the picture finds it. (Subsampled chroma
		// makes the grey of the I420 frame's mission patch pass for a face too, as it does
		// through the capture: only the frame of the picture's own pixels gives the same set.)
		const Point face = found.face;
		EXPECT_TRUE(Near(face, captured, kWithin)) << "found at " << face.x << "," << face.y << ", captured at "
						     << captured.x << "," << captured.y;
		if (format == VIDEO_FORMAT_RGBA) {
			EXPECT_EQ(found.most, 1u);
		}

		// Every result comes from a tapped frame: the render path captures nothing, while the
		// taps and the result sets go on.
		const uint64_t tapped = scene.Tapped(), published = scene.Published(), captures = Captures();
		ASSERT_TRUE(Host::Get()->RunFrames(30));
		// Fewer than one a frame under the sanitizers, where the feeder and the host both lag.
		EXPECT_GT(scene.Tapped(), tapped + 5);
		// The detection thread's pace is its own (several times slower under the sanitizers).
	EXPECT_TRUE(WaitUntil([&] { return scene.Published() > published + 5; }, 5s));
		EXPECT_EQ(Captures(), captures) << "the render path captured a source whose frames it taps";
		// Nor does it keep the stage surfaces of the frames it captured before the taps came.
		EXPECT_EQ(scene.StageSurfaces(), 0);

		// The mask is drawn over the face in the host's output, and (where the frame is the
		// picture itself) nothing else changed.
		const TestHost::Image shown = Host::Get()->Render(scene.source);
		ASSERT_EQ(shown.width, Portrait().width);
		EXPECT_GT(RedAtFace(shown, face), 900u) << "the plate covers too little of the face";
		if (format == VIDEO_FORMAT_RGBA) {
			EXPECT_EQ(DifferingOutside(shown, Portrait(), face.x, face.y, 2 * kFaceHalf), 0u);
		}
	}
}

struct Fallback {
	const char *name;
	video_format format;
	bool deinterlace;
	bool filterInFront;
};

class FilterTapFallback : public FilterTap, public testing::WithParamInterface<Fallback> {};

TEST_P(FilterTapFallback, CapturesTheFrameAndFindsTheFace)
{
	const Fallback &c = GetParam();
	TapTest::PictureFrame frame(Portrait(), c.format);
	TapScene scene(frame.Frame(), c.filterInFront ? MakePassThroughFilter() : nullptr,
		       c.deinterlace ? OBS_DEINTERLACE_MODE_BLEND : OBS_DEINTERLACE_MODE_DISABLE);
	ASSERT_NE(scene.filter, nullptr);

	Found found;
	ASSERT_TRUE(WaitForFace(captured, &found)) << "no face found through the capture";
	const Point face = found.face;
	EXPECT_TRUE(Near(face, captured, kWithin)) << "found at " << face.x << "," << face.y;
	const uint64_t published = scene.Published(), captures = Captures();
	const uint64_t sent = scene.feeder->Sent();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_GT(scene.feeder->Sent(), sent + 15);
	EXPECT_EQ(scene.Tapped(), 0u) << "a frame the host changes on its way to the filter was tapped";
	// The detection thread's pace is its own (several times slower under the sanitizers).
	EXPECT_TRUE(WaitUntil([&] { return scene.Published() > published + 5; }, 5s));
	EXPECT_GE(Captures(), captures + 20);
	EXPECT_GT(scene.StageSurfaces(), 0);
	EXPECT_GT(RedAtFace(Host::Get()->Render(scene.source), face), 900u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterTapFallback,
			 testing::Values(Fallback{"LayoutNotRead", VIDEO_FORMAT_I422, false, false},
					 Fallback{"Deinterlaced", VIDEO_FORMAT_I420, true, false},
					 Fallback{"EffectFilterInFront", VIDEO_FORMAT_I420, false, true}),
			 [](const testing::TestParamInfo<Fallback> &info) { return std::string(info.param.name); });

// A pause of the filter longer than the taps' staleness bound ("deactivated", then the
// source off the output and back) does not send it back to capturing: the source's frames
// were not the filter's to see meanwhile, and the taps go on as it resumes. (Counting the
// pause as staleness captured a frame as the source came back; after "deactivated" the
// taps came back first even then.)
TEST_F(FilterTap, ResumesOnTheTapsAfterAPause)
{
	TapTest::PictureFrame frame(Portrait(), VIDEO_FORMAT_I420);
	TapScene scene(frame.Frame());
	ASSERT_NE(scene.filter, nullptr);
	Found found;
	ASSERT_TRUE(WaitForFace(captured, &found));
	ASSERT_TRUE(WaitUntil([&] { return scene.Tapped() > 10; }, 10s));
	const int pause = int(Plugin::MorvaneFilter::Instance::StaleFrames) * 2;
	const uint64_t captures = Captures();

	Settings off;
	off.Int("Mask", kRedMask).Bool("deactivated", true);
	obs_source_update(scene.filter, off.data);
	ASSERT_TRUE(Host::Get()->RunFrames(pause));
	uint64_t tapped = scene.Tapped();
	Settings on;
	on.Int("Mask", kRedMask).Bool("deactivated", false);
	obs_source_update(scene.filter, on.data);
	ASSERT_TRUE(WaitUntil([&] { return scene.Tapped() > tapped + 5; }, 10s)) << "no taps after \"deactivated\"";
	EXPECT_EQ(Captures(), captures) << "captured as \"deactivated\" ended";

	obs_set_output_source(0, nullptr);
	ASSERT_TRUE(Host::Get()->RunFrames(pause));
	tapped = scene.Tapped();
	Host::Get()->Show(scene.source);
	ASSERT_TRUE(WaitUntil([&] { return scene.Tapped() > tapped + 5; }, 10s)) << "no taps after the source came back";
	EXPECT_EQ(Captures(), captures) << "captured as the source came back";
	EXPECT_EQ(scene.StageSurfaces(), 0);
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(WaitForFace(captured, &found));
	EXPECT_TRUE(Near(found.face, captured, kWithin)) << "found at " << found.face.x << "," << found.face.y;
}

// A source whose frames the host deinterlaced is captured; once the host hands its frames
// over unchanged, the taps take over and the capture's stage surfaces go.
TEST_F(FilterTap, TapsOnceTheHostStopsChangingTheFrames)
{
	TapTest::PictureFrame frame(Portrait(), VIDEO_FORMAT_I420);
	TapScene scene(frame.Frame(), nullptr, OBS_DEINTERLACE_MODE_BLEND);
	ASSERT_NE(scene.filter, nullptr);
	Found found;
	ASSERT_TRUE(WaitForFace(captured, &found)) << "no face found through the capture";
	ASSERT_EQ(scene.Tapped(), 0u);

	obs_source_set_deinterlace_mode(scene.source, OBS_DEINTERLACE_MODE_DISABLE);
	EXPECT_TRUE(WaitUntil([&] { return scene.Tapped() > 5; }, 10s)) << "the taps never came";
	ASSERT_TRUE(Host::Get()->RunFrames(3));
	const uint64_t captures = Captures(), published = scene.Published();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(Captures(), captures);
	EXPECT_EQ(scene.StageSurfaces(), 0);
	EXPECT_TRUE(WaitUntil([&] { return scene.Published() > published + 5; }, 5s));
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(WaitForFace(captured, &found));
	EXPECT_TRUE(Near(found.face, captured, kWithin)) << "found at " << found.face.x << "," << found.face.y;
}

TEST_F(FilterTap, CapturesWhileTheFramesStopAndTapsWhenTheyComeAgain)
{
	TapTest::PictureFrame frame(Portrait(), VIDEO_FORMAT_I420);
	TapScene scene(frame.Frame());
	ASSERT_NE(scene.filter, nullptr);
	Found found;
	ASSERT_TRUE(WaitForFace(captured, &found));
	ASSERT_TRUE(WaitUntil([&] { return scene.Tapped() > 10; }, 10s));

	// The source keeps showing its last frame: after a second without one, the render path
	// captures it, and the detection thread goes on publishing.
	scene.feeder->Stop();
	ASSERT_TRUE(Host::Get()->RunFrames(int(Plugin::MorvaneFilter::Instance::StaleFrames) + 5));
	// Counted from here: a frame on its way when the feeder stopped may still have been tapped.
	const uint64_t tapped = scene.Tapped();
	const uint64_t published = scene.Published(), captures = Captures();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(scene.Tapped(), tapped);
	EXPECT_GE(Captures(), captures + 20) << "the render path did not go back to capturing";
	EXPECT_TRUE(WaitUntil([&] { return scene.Published() > published + 5; }, 5s))
		<< "no result sets while the source was still";
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(WaitForFace(captured, &found));
	const Point still = found.face;
	EXPECT_TRUE(Near(still, captured, kWithin)) << "found at " << still.x << "," << still.y;
	EXPECT_GT(RedAtFace(Host::Get()->Render(scene.source), still), 900u);

	// Frames again: taps again, and no more captures.
	scene.feeder->Start();
	ASSERT_TRUE(WaitUntil([&] { return scene.Tapped() > tapped + 5; }, 10s)) << "the taps did not resume";
	ASSERT_TRUE(Host::Get()->RunFrames(3));
	const uint64_t resumed = Captures(), publishedAgain = scene.Published(), tappedAgain = scene.Tapped();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(Captures(), resumed);
	EXPECT_GT(scene.Tapped(), tappedAgain + 5);
	EXPECT_TRUE(WaitUntil([&] { return scene.Published() > publishedAgain + 5; }, 5s));
}

} // namespace
