// The host runs every source's tick with its source-list mutex held (libobs 29's tick walks
// the source list under that mutex), and any thread takes the same mutex in obs_enum_sources,
// obs_get_source_by_name or when it drops a source's last reference, also while it is inside
// the graphics context. A filter's tick that waits for its instance mutex while the mask
// thread holds that mutex and waits for the graphics context closes a cycle of three threads.
// This test forces that interleaving: it holds the graphics context, has the mask thread start
// a demo load, runs a tick under the host's source-list mutex and then takes that mutex itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <obs.h>

#include "Payloads.h"
#include "TestHost.h"
#include "TimeScale.h"
#include "plugin/ModuleState.h"
#include "plugin/MorvaneFilterInstance.h"

namespace {

using namespace std::chrono_literals;
using TestHost::Host;

// A hang cannot be failed from the hung thread: after the bound the program ends itself.
class Watchdog {
public:
	Watchdog(std::chrono::milliseconds bound, const char *what)
		: m_thread([this, bound, what] {
			  std::unique_lock<std::mutex> lock(m_mutex);
			  if (!m_done.wait_for(lock, bound, [this] { return m_finished; })) {
				  std::fprintf(stderr, "DEADLOCK: %s did not finish within %lld ms\n", what,
					       static_cast<long long>(bound.count()));
				  std::fflush(stderr);
				  std::_Exit(1);
			  }
		  })
	{
	}
	~Watchdog()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_finished = true;
		}
		m_done.notify_all();
		m_thread.join();
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_done;
	bool m_finished = false;
	std::thread m_thread;
};

obs_data_t *Settings(bool demo, const std::string &folder = TestHost::TestFile("masks/plugin-demo"))
{
	obs_data_t *settings = obs_data_create();
	obs_data_set_bool(settings, "deactivated", true);
	obs_data_set_bool(settings, "demoMode", demo);
	obs_data_set_string(settings, "demoFolder", folder.c_str());
	obs_data_set_double(settings, "demoInterval", 1e9);
	return settings;
}

// Called inside the graphics context, which it leaves. Runs a tick on a thread of its own as
// the host's video thread runs it, under the source-list mutex, then takes that mutex from
// here, inside the graphics context, as a screenshot or another plug-in's thread may. True
// when the tick finished (a hang is ended by the caller's watchdog).
bool TickUnderTheSourceMutexAgainstAGraphicsUser(Plugin::MorvaneFilter::Instance &instance)
{
	std::atomic<bool> ticked{false};
	std::thread video([&] {
		obs_enum_sources(
			[](void *param, obs_source_t *) {
				static_cast<Plugin::MorvaneFilter::Instance *>(param)->Tick(1.0f / 30.0f);
				return false;
			},
			&instance);
		ticked = true;
	});
	std::this_thread::sleep_for(TestHost::Scaled(200ms));

	obs_enum_sources([](void *, obs_source_t *) { return true; }, nullptr);
	obs_leave_graphics();
	video.join();
	return ticked;
}

TEST(MaskThreadLockOrder, ATickUnderTheHostsSourceMutexDoesNotWaitForALoadWaitingForGraphics)
{
	Plugin::Module::SetPointer(Host::Get()->Module());
	Host::Get()->ClearLog();
	// A public input, so that obs_enum_sources calls back while it holds the mutex.
	obs_source_t *source = obs_source_create("color_source_v3", "lock order probe", nullptr, nullptr);
	ASSERT_NE(source, nullptr);
	obs_data_t *idle = Settings(false);
	auto instance = std::make_unique<Plugin::MorvaneFilter::Instance>(idle, source);
	obs_data_release(idle);

	{
		Watchdog watchdog(TestHost::Scaled(60s), "the tick, the mask load and a graphics user of the source list");
		obs_enter_graphics();
		obs_data_t *demo = Settings(true);
		instance->Update(demo);
		obs_data_release(demo);
		// Several mask-thread cycles: the demo load has started and wants the graphics context.
		std::this_thread::sleep_for(TestHost::Scaled(300ms));
		EXPECT_TRUE(TickUnderTheSourceMutexAgainstAGraphicsUser(*instance));
	}

	// The demo load went on once the context was free.
	const auto end = std::chrono::steady_clock::now() + TestHost::Scaled(30s);
	while (Host::Get()->LogCount("b-green.json' successful!") == 0 && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(10ms);
	EXPECT_EQ(Host::Get()->LogCount("a-blue.json' successful!"), 1u);
	EXPECT_EQ(Host::Get()->LogCount("b-green.json' successful!"), 1u);

	instance.reset();
	// As the module's unload would: a detection thread left to finish its step ends first.
	Plugin::MorvaneFilter::Instance::WaitForDetectionThreads();
	obs_source_release(source);
}

// A mask whose load stops at part "b" (an empty parent name), so that part "c" and its image
// are never built while the document loads; the animation on part "a" moves "c" on every tick.
std::string StoppedLoadMask()
{
	const float position[] = {0.0f, 1.0f};
	const uint8_t pixel[] = {255, 0, 0, 255};
	return std::string(R"({"name": "stopped load", "parts": {
		"a": {"resource": "move"},
		"b": {"parent": ""},
		"c": {"resource": "pixel"}},
	"resources": {
		"move": {"type": "animation", "duration": 1, "fps": 30, "channels": {"x": {"name": "c",
			"type": "part-pos-x", "pre-state": "constant", "post-state": "constant",
			"values": ")") + TestHost::Base64(position, sizeof(position)) + R"("}}},
		"pixel": {"type": "image", "width": 1, "height": 1, "bpp": 4, "mip-levels": 1,
			"mip-data-0": ")" + TestHost::Base64(pixel, sizeof(pixel)) + R"("}}})";
}

// The same cycle through the tick alone: a tick that built the missing part would read its
// image and wait for the graphics context under the instance mutex, inside the host's tick.
TEST(MaskThreadLockOrder, ATickThatMeetsAnUnbuiltPartDoesNotEnterTheGraphicsContext)
{
	Plugin::Module::SetPointer(Host::Get()->Module());
	Host::Get()->ClearLog();
	const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lock-order-stopped-load";
	std::filesystem::create_directories(folder);
	const std::string file = (folder / "stopped.json").string();
	std::ofstream(file, std::ios::binary) << StoppedLoadMask();

	obs_source_t *source = obs_source_create("color_source_v3", "lock order tick probe", nullptr, nullptr);
	ASSERT_NE(source, nullptr);
	obs_data_t *demo = Settings(true, folder.string());
	auto instance = std::make_unique<Plugin::MorvaneFilter::Instance>(demo, source);
	obs_data_release(demo);

	const std::string failed = "Failed to load mask " + file + ".";
	const auto end = std::chrono::steady_clock::now() + TestHost::Scaled(30s);
	while (Host::Get()->LogCount(failed) == 0 && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(10ms);
	ASSERT_EQ(Host::Get()->LogCount(failed), 1u);
	// The demo list is swapped in right after the last load.
	std::this_thread::sleep_for(TestHost::Scaled(200ms));

	{
		Watchdog watchdog(TestHost::Scaled(60s), "a tick of a mask with an unbuilt part and a graphics user");
		obs_enter_graphics();
		EXPECT_TRUE(TickUnderTheSourceMutexAgainstAGraphicsUser(*instance));
	}

	instance.reset();
	// As the module's unload would: a detection thread left to finish its step ends first.
	Plugin::MorvaneFilter::Instance::WaitForDetectionThreads();
	obs_source_release(source);
	std::filesystem::remove_all(folder);
}

} // namespace
