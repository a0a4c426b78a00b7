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
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs-module.h>
#include <obs.h>
#include <util/profiler.h>

#include "../plugin/PluginTestSupport.h"
#include "TapSource.h"
#include "TestHost.h"
#include "TimeScale.h"
#include "plugin/MorvaneFilterInstance.h"
#include "utils/TestHooks.h"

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

// A source that stops handing frames over still shows its last one: while that is the frame
// tapped, the detection thread gets it again (the result sets go on) and nothing is captured;
// frames that come again are tapped again. (Going back to the capture after a second staged the
// same still picture on every frame.)
TEST_F(FilterTap, KeepsTheTappedFrameWhileTheFramesStop)
{
	TapTest::PictureFrame frame(Portrait(), VIDEO_FORMAT_I420);
	TapScene scene(frame.Frame());
	ASSERT_NE(scene.filter, nullptr);
	Found found;
	ASSERT_TRUE(WaitForFace(captured, &found));
	ASSERT_TRUE(WaitUntil([&] { return scene.Tapped() > 10; }, 10s));

	scene.feeder->Stop();
	ASSERT_TRUE(Host::Get()->RunFrames(int(Plugin::MorvaneFilter::Instance::StaleFrames) + 5));
	// Counted from here: a frame on its way when the feeder stopped may still have been tapped.
	const uint64_t tapped = scene.Tapped();
	const uint64_t published = scene.Published(), captures = Captures();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(scene.Tapped(), tapped);
	EXPECT_EQ(Captures(), captures) << "the render path captured the still picture it had tapped";
	EXPECT_EQ(scene.StageSurfaces(), 0);
	EXPECT_TRUE(WaitUntil([&] { return scene.Published() > published + 5; }, 5s))
		<< "no result sets while the source was still";
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(WaitForFace(captured, &found));
	const Point still = found.face;
	EXPECT_TRUE(Near(still, captured, kWithin)) << "found at " << still.x << "," << still.y;
	EXPECT_GT(RedAtFace(Host::Get()->Render(scene.source), still), 900u);

	// Frames again: taps again, and still no captures.
	scene.feeder->Start();
	ASSERT_TRUE(WaitUntil([&] { return scene.Tapped() > tapped + 5; }, 10s)) << "the taps did not resume";
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(Captures(), captures);
}

// Frames that keep coming but cannot be tapped (a layout the taps do not read) are the
// picture drawn: after a second the render path captures them, and the taps come back with
// frames they read.
TEST_F(FilterTap, CapturesFramesItCannotTapAndTapsWhenItCanAgain)
{
	TapTest::PictureFrame frame(Portrait(), VIDEO_FORMAT_I420);
	TapTest::PictureFrame unread(Portrait(), VIDEO_FORMAT_I422);
	TapScene scene(frame.Frame());
	ASSERT_NE(scene.filter, nullptr);
	Found found;
	ASSERT_TRUE(WaitForFace(captured, &found));
	ASSERT_TRUE(WaitUntil([&] { return scene.Tapped() > 10; }, 10s));

	scene.feeder->Show(unread.Frame());
	ASSERT_TRUE(Host::Get()->RunFrames(int(Plugin::MorvaneFilter::Instance::StaleFrames) + 5));
	const uint64_t tapped = scene.Tapped();
	const uint64_t published = scene.Published(), captures = Captures();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(scene.Tapped(), tapped);
	EXPECT_GE(Captures(), captures + 20) << "the render path did not go back to capturing";
	EXPECT_TRUE(WaitUntil([&] { return scene.Published() > published + 5; }, 5s));
	Host::Get()->Pipe().Clear();
	ASSERT_TRUE(WaitForFace(captured, &found));
	EXPECT_TRUE(Near(found.face, captured, kWithin)) << "found at " << found.face.x << "," << found.face.y;

	scene.feeder->Show(frame.Frame());
	ASSERT_TRUE(WaitUntil([&] { return scene.Tapped() > tapped + 5; }, 10s)) << "the taps did not resume";
	ASSERT_TRUE(Host::Get()->RunFrames(3));
	const uint64_t resumed = Captures(), publishedAgain = scene.Published(), tappedAgain = scene.Tapped();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(Captures(), resumed);
	EXPECT_GT(scene.Tapped(), tappedAgain + 5);
	EXPECT_TRUE(WaitUntil([&] { return scene.Published() > publishedAgain + 5; }, 5s));
}

// A video file played by the host's media source, with the filter drawing the red mask on it,
// on the output channel; the filter is destroyed before the next test starts.
struct FilteredVideo {
	explicit FilteredVideo(const std::string &file)
	{
		std::string error;
		source = Host::Get()->MakeSource(TestHost::TestFile(file), &error);
		if (!source) {
			ADD_FAILURE() << error;
			return;
		}
		Settings settings;
		settings.Int("Mask", kRedMask);
		filter = Host::Get()->AttachFilter(source, settings.data);
		EXPECT_NE(filter, nullptr);
		Host::Get()->Show(source);
	}
	~FilteredVideo()
	{
		obs_set_output_source(0, nullptr);
		if (filter) {
			const size_t finalized = Host::Get()->LogCount("> Finalized.");
			obs_source_filter_remove(source, filter);
			obs_source_release(filter);
			EXPECT_TRUE(WaitUntil([&] { return Host::Get()->LogCount("> Finalized.") > finalized; }, 20s));
		}
		if (source)
			obs_source_release(source);
	}
	FilteredVideo(const FilteredVideo &) = delete;
	FilteredVideo &operator=(const FilteredVideo &) = delete;

	obs_source_t *source = nullptr;
	obs_source_t *filter = nullptr;
};

// The host's video decoder delivers an MPEG-4 part 2 AVI with packed B-frames (the form an
// encoder of that family writes, see tests/videos/README.md) only in bursts: a few frames after
// each key frame, then nothing for seconds, the picture held meanwhile. Those still stretches
// are the tapped frame: no capture, and the result sets go on, each handed over again with a
// wake-up of the detection thread (its poll is stretched past the test: only the wake-ups
// take the held frame).
TEST_F(FilterTap, TapsAVideoWhoseFramesComeInBursts)
{
	struct Poll {
		Poll() { Host::Get()->Hooks()->newFramePollMicros = 600'000'000; }
		~Poll() { Host::Get()->Hooks()->newFramePollMicros = 0; }
	} stretched;
	FilteredVideo video("videos/astronaut-pan-xvid-packed.avi");
	ASSERT_TRUE(video.filter);
	Plugin::MorvaneFilter::Instance *instance = InstanceOf(video.filter);
	EXPECT_TRUE(WaitUntil([&] { return instance->TappedFrames() > 0; }, 20s)) << "no frame tapped";

	// Six seconds, frame by frame: the longest stretch with no new frame, and the result sets
	// published in it.
	const uint64_t captures = Captures();
	uint64_t lastTapped = instance->TappedFrames(), publishedAtStill = 0;
	int still = 0, longest = 0;
	uint64_t publishedInLongest = 0;
	for (int frame = 0; frame < 180; frame++) {
		ASSERT_TRUE(Host::Get()->RunFrames(1));
		const uint64_t tapped = instance->TappedFrames();
		if (tapped != lastTapped) {
			lastTapped = tapped;
			still = 0;
			continue;
		}
		if (++still == int(Plugin::MorvaneFilter::Instance::StaleFrames) + 1)
			publishedAtStill = instance->PublishedSets();
		if (still > longest) {
			longest = still;
			if (still > int(Plugin::MorvaneFilter::Instance::StaleFrames))
				publishedInLongest = instance->PublishedSets() - publishedAtStill;
		}
	}
	// Else the host plays the file smoothly, and this test shows nothing.
	ASSERT_GT(longest, int(Plugin::MorvaneFilter::Instance::StaleFrames) + 20)
		<< "the source's frames never stopped for long";
	EXPECT_EQ(Captures(), captures) << "the render path captured the video's held frames";
	EXPECT_EQ(instance->StageSurfaces(), 0);
	EXPECT_GT(publishedInLongest, 3u) << "no result sets while the video held its frame";

}

// A paused video can be sought, and then shows the frame it lands on without handing it to
// its filters: its tapped frame is not held, the render path captures after a second, and the
// taps come back as it plays again.
TEST_F(FilterTap, CapturesAPausedVideo)
{
	FilteredVideo video("videos/astronaut-pan-720p30.mp4");
	ASSERT_TRUE(video.filter);
	obs_source_t *source = video.source;
	Plugin::MorvaneFilter::Instance *instance = InstanceOf(video.filter);
	EXPECT_TRUE(WaitUntil([&] { return instance->TappedFrames() > 10; }, 20s)) << "the video was not tapped";

	obs_source_media_play_pause(source, true);
	EXPECT_TRUE(WaitUntil([&] { return obs_source_media_get_state(source) == OBS_MEDIA_STATE_PAUSED; }, 5s));
	ASSERT_TRUE(Host::Get()->RunFrames(int(Plugin::MorvaneFilter::Instance::StaleFrames) + 5));
	uint64_t captures = Captures();
	const uint64_t tapped = instance->TappedFrames();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(instance->TappedFrames(), tapped);
	EXPECT_GE(Captures(), captures + 20) << "the tapped frame of a paused video was held";

	obs_source_media_play_pause(source, false);
	EXPECT_TRUE(WaitUntil([&] { return instance->TappedFrames() > tapped + 5; }, 10s)) << "no taps as it played again";
	ASSERT_TRUE(Host::Get()->RunFrames(3));
	captures = Captures();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(Captures(), captures);

}

// The host's "Video Delay (Async)" filter (from its obs-filters module, loaded once), holding
// frames back by `ms` of their timestamps.
obs_source_t *MakeDelayFilter(int ms)
{
	static const bool loaded = [] {
		obs_module_t *module = nullptr;
		return obs_open_module(&module, MORVANE_HOST_PLUGIN_DIR "/obs-filters.so",
				       "/usr/share/obs/obs-plugins/obs-filters") == MODULE_SUCCESS &&
		       obs_init_module(module);
	}();
	if (!loaded)
		return nullptr;
	Settings settings;
	settings.Int("delay_ms", ms);
	return obs_source_create_private("async_delay_filter", "delay", settings.data);
}

// The picture moved right by `dx` pixels (what leaves on the right comes in on the left).
TestHost::Image Shifted(const TestHost::Image &picture, uint32_t dx)
{
	TestHost::Image moved = picture;
	for (uint32_t y = 0; y < picture.height; y++)
		for (uint32_t x = 0; x < picture.width; x++)
			std::memcpy(&moved.rgba[(size_t(y) * picture.width + (x + dx) % picture.width) * 4], picture.At(x, y), 4);
	return moved;
}

constexpr int kDelayMs = 2000;
constexpr uint32_t kShift = 150;

// The sets the tick reported hold a face near `at`.
bool Reported(Point at)
{
	for (const std::vector<Point> &set : ReportedSets())
		if (!set.empty() && Near(Nearest(set, at), at, 40))
			return true;
	return false;
}

// The face moves to the right in the frames the source hands over, and `delay` holds them
// back: the faces reported stay where the face is drawn until the moved picture is shown, and
// then follow it, with the mask on it.
void ExpectFacesOnTheDrawnPicture(TapScene &scene, const TapTest::PictureFrame &moved, Point before)
{
	const Point after{before.x + int(kShift), before.y};
	Host::Get()->Pipe().Clear();
	const auto switched = std::chrono::steady_clock::now();
	scene.feeder->Show(moved.Frame());
	std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs * 3 / 4));
	const bool early = Reported(after);
	const bool stayed = Reported(before);
	const bool tooSlow = std::chrono::steady_clock::now() - switched > std::chrono::milliseconds(kDelayMs);
	EXPECT_TRUE(tooSlow || !early) << "a face was found where the picture drawn does not show it yet";
	EXPECT_TRUE(stayed) << "no face reported on the picture drawn";
	ASSERT_TRUE(WaitUntil([&] { return Reported(after); }, 10s)) << "the faces did not follow the picture drawn";
	Host::Get()->Pipe().Clear();
	Found found;
	ASSERT_TRUE(WaitForFace(after, &found));
	EXPECT_TRUE(Near(found.face, after, kWithin)) << "found at " << found.face.x << "," << found.face.y;
	EXPECT_GT(RedAtFace(Host::Get()->Render(scene.source), found.face), 900u);
}

// Taps go on (or come back) over the next frames, with no captures.
void ExpectTaps(TapScene &scene, const char *when)
{
	const uint64_t tapped = scene.Tapped();
	ASSERT_TRUE(WaitUntil([&] { return scene.Tapped() > tapped + 5; }, 10s)) << "no taps " << when;
	ASSERT_TRUE(Host::Get()->RunFrames(3));
	const uint64_t captures = Captures();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(Captures(), captures) << "captured " << when;
	EXPECT_EQ(scene.StageSurfaces(), 0) << when;
}

// The captures go on over the next frames, with no taps.
void ExpectCaptures(TapScene &scene, const char *when)
{
	ASSERT_TRUE(Host::Get()->RunFrames(3));
	const uint64_t tapped = scene.Tapped(), captures = Captures();
	ASSERT_TRUE(Host::Get()->RunFrames(30));
	EXPECT_EQ(scene.Tapped(), tapped) << "tapped " << when;
	EXPECT_GE(Captures(), captures + 20) << "no captures " << when;
}

// An asynchronous filter further out in the chain holds the frames this filter sees back: it
// captures what is drawn, and goes back to the taps once that filter is removed, disabled or
// moved in front of it.
TEST_F(FilterTap, CapturesWhileAnAsyncFilterStandsAfterIt)
{
	const TestHost::Image movedPicture = Shifted(Portrait(), kShift);
	TapTest::PictureFrame frame(Portrait(), VIDEO_FORMAT_I420), moved(movedPicture, VIDEO_FORMAT_I420);
	TapScene scene(frame.Frame());
	ASSERT_NE(scene.filter, nullptr);
	obs_source_t *delay = MakeDelayFilter(kDelayMs);
	ASSERT_NE(delay, nullptr) << "no async_delay_filter in the host's obs-filters";
	obs_source_filter_add(scene.source, delay); // further out than the filter
	Found found;
	ASSERT_TRUE(WaitForFace(captured, &found)) << "no face found through the capture";
	ExpectCaptures(scene, "under a later delay");
	ExpectFacesOnTheDrawnPicture(scene, moved, found.face);

	obs_source_filter_remove(scene.source, delay);
	ExpectTaps(scene, "once the delay was removed");

	obs_source_filter_add(scene.source, delay);
	ExpectCaptures(scene, "once the delay was added again");
	obs_source_set_enabled(delay, false);
	ExpectTaps(scene, "with the delay disabled");
	obs_source_set_enabled(delay, true);
	ExpectCaptures(scene, "with the delay enabled again");
	// Moved nearest the source, in front of the filter: its output is what is tapped.
	obs_source_filter_set_order(scene.source, delay, OBS_ORDER_MOVE_TOP);
	ExpectTaps(scene, "with the delay moved in front");

	obs_source_filter_remove(scene.source, delay);
	obs_source_release(delay);
}

// An asynchronous filter in front of this one hands it the frames that are drawn: they are
// tapped, and the faces found are on the picture shown.
TEST_F(FilterTap, TapsTheOutputOfAnAsyncFilterInFront)
{
	const TestHost::Image movedPicture = Shifted(Portrait(), kShift);
	TapTest::PictureFrame frame(Portrait(), VIDEO_FORMAT_I420), moved(movedPicture, VIDEO_FORMAT_I420);
	obs_source_t *delay = MakeDelayFilter(kDelayMs);
	ASSERT_NE(delay, nullptr) << "no async_delay_filter in the host's obs-filters";
	TapScene scene(frame.Frame(), delay);
	ASSERT_NE(scene.filter, nullptr);
	Found found;
	ASSERT_TRUE(WaitForFace(captured, &found)) << "no face found in the delayed frames";
	ExpectTaps(scene, "behind a delay in front");
	const uint64_t captures = Captures();
	ExpectFacesOnTheDrawnPicture(scene, moved, found.face);
	EXPECT_EQ(Captures(), captures);
}

} // namespace
