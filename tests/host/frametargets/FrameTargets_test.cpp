// The filters' capture and mask targets, shared by the instances that draw frames of one
// size: one pair per size, released with its last holder, and a pair of its own for a
// filtered source drawn inside another filtered source's render.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../plugin/PluginTestSupport.h"
#include "ReadBack.h"
#include "TestHost.h"
#include "gs/GraphicsContext.h"
#include "plugin/FrameTargets.h"
#include "plugin/MorvaneFilterInstance.h"

TestHost::Host::Options HostTestOptions()
{
	TestHost::Host::Options options;
	options.dataDir = PluginTest::MakeDataDir();
	return options;
}

namespace {

using Plugin::FrameTargets;
using TestHost::Host;
using namespace std::chrono_literals;

const std::string kVideo = "videos/astronaut-pan-720p30.mp4";

// The filter's targets, as its instance in the host's copy of the module holds them.
const FrameTargets *TargetsOf(obs_source_t *filter)
{
	auto *instance = static_cast<Plugin::MorvaneFilter::Instance *>(obs_obj_get_data(filter));
	return instance ? instance->Targets() : nullptr;
}

size_t RedPixels(const TestHost::Image &image)
{
	return TestHost::FindIn(image, 0, 0, image.width, image.height, [](const uint8_t *p) {
		       return p[0] > 200 && p[1] < 60 && p[2] < 60 && p[3] > 200;
	       }).count;
}

TEST(FrameTargets, OnePairPerSizeReleasedWithTheLastHolder)
{
	GS::GraphicsContext graphics;
	std::shared_ptr<FrameTargets> a = FrameTargets::Shared(320, 200);
	std::shared_ptr<FrameTargets> b = FrameTargets::Shared(320, 200);
	std::shared_ptr<FrameTargets> other = FrameTargets::Shared(200, 320);
	ASSERT_TRUE(a && b && other);
	EXPECT_EQ(a, b);
	EXPECT_NE(a, other);
	EXPECT_TRUE(a->IsShared());
	EXPECT_NE(a->Capture(), nullptr);
	EXPECT_EQ(FrameTargets::SharedHolders(320, 200), 2);

	// A pair taken for a render cannot be taken again until it is given back.
	EXPECT_TRUE(a->Take());
	EXPECT_FALSE(b->Take());
	a->Give();
	EXPECT_TRUE(b->Take());
	b->Give();

	std::shared_ptr<FrameTargets> own = FrameTargets::Private(320, 200);
	EXPECT_NE(own, a);
	EXPECT_FALSE(own->IsShared());
	EXPECT_EQ(FrameTargets::SharedHolders(320, 200), 2) << "a private pair is nobody's share";

	std::weak_ptr<FrameTargets> gone = a;
	a.reset();
	EXPECT_FALSE(gone.expired());
	b.reset();
	EXPECT_TRUE(gone.expired());
	EXPECT_EQ(FrameTargets::SharedHolders(320, 200), 0);
	EXPECT_NE(FrameTargets::Shared(320, 200), nullptr) << "made again for the next holder";
}

// Two filtered videos of one size, each on an output channel of its own: one pair for both.
TEST(FrameTargets, FiltersOfOneSizeShareOnePair)
{
	std::string error;
	obs_source_t *videos[2] = {Host::Get()->MakeSource(TestHost::TestFile(kVideo), &error),
				   Host::Get()->MakeSource(TestHost::TestFile(kVideo), &error)};
	ASSERT_TRUE(videos[0] && videos[1]) << error;
	PluginTest::Settings settings;
	settings.Int("Mask", PluginTest::kRedMask);
	obs_source_t *filters[2] = {Host::Get()->AttachFilter(videos[0], settings.data),
				    Host::Get()->AttachFilter(videos[1], settings.data)};
	obs_set_output_source(0, videos[0]);
	obs_set_output_source(1, videos[1]);
	ASSERT_TRUE(PluginTest::WaitUntil([&] { return TargetsOf(filters[0]) && TargetsOf(filters[1]); }, 20s));
	EXPECT_EQ(TargetsOf(filters[0]), TargetsOf(filters[1]));
	EXPECT_TRUE(TargetsOf(filters[0])->IsShared());

	for (int i = 0; i < 2; i++) {
		obs_set_output_source(uint32_t(i), nullptr);
		obs_source_filter_remove(videos[i], filters[i]);
		obs_source_release(filters[i]);
		obs_source_release(videos[i]);
	}
}

// A filtered video inside a filtered scene of its size: the inner filter draws while the
// outer one has the shared pair begun, so it draws into a pair of its own; the mask it
// draws on the face comes out through the outer filter.
TEST(FrameTargets, AFilteredSourceInsideAnotherFiltersRenderUsesAPairOfItsOwn)
{
	std::string error;
	obs_source_t *video = Host::Get()->MakeSource(TestHost::TestFile(kVideo), &error);
	ASSERT_NE(video, nullptr) << error;
	PluginTest::Settings inner;
	inner.Int("Mask", PluginTest::kRedMask);
	obs_source_t *innerFilter = Host::Get()->AttachFilter(video, inner.data);

	obs_scene_t *scene = obs_scene_create_private("frame-targets");
	obs_scene_add(scene, video);
	obs_source_t *sceneSource = obs_scene_get_source(scene);
	// The outer filter draws no mask of its own: what shows is the inner one's.
	PluginTest::Settings outer;
	outer.Int("Mask", PluginTest::kRedMask).Bool("drawmask", false);
	obs_source_t *outerFilter = Host::Get()->AttachFilter(sceneSource, outer.data);
	Host::Get()->Show(sceneSource);

	EXPECT_TRUE(PluginTest::WaitUntil([&] { return RedPixels(Host::Get()->Render(sceneSource)) > 500; }, 30s))
		<< "the inner filter's mask does not come through";
	ASSERT_TRUE(TargetsOf(outerFilter) && TargetsOf(innerFilter));
	EXPECT_TRUE(TargetsOf(outerFilter)->IsShared());
	EXPECT_NE(TargetsOf(innerFilter), TargetsOf(outerFilter)) << "both filters drew into one pair";
	EXPECT_FALSE(TargetsOf(innerFilter)->IsShared());

	obs_set_output_source(0, nullptr);
	obs_source_filter_remove(sceneSource, outerFilter);
	obs_source_release(outerFilter);
	obs_scene_release(scene);
	obs_source_filter_remove(video, innerFilter);
	obs_source_release(innerFilter);
	obs_source_release(video);
}

} // namespace
