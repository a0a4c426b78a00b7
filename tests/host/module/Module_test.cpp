// The module inside the real host: registration, defaults, properties and the callbacks
// that the foundation owns.
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "plugin/ModuleState.h"
#include "plugin/MorvaneFilter.h"

namespace {

using TestHost::Host;

// Checks the filter from two sides: through the host's API, which reaches the loaded module, and
// by calling the callbacks linked into this program directly. The two sides keep separate module
// state, so the locale test sets a pointer and locale on this program's copy and clears them at
// its end. The tests share one host, which is why that test also reopens the library with the
// build's data folder, and why the life-cycle test empties the log before it counts messages.
// Property lists are copied into plain values first, so they can be compared whole.
struct PropertyEntries {
	std::string label;
	std::vector<std::pair<std::string, long long>> items;
};

// Reads the entries as integers, so it suits integer lists only. A property that does not exist
// gives an empty label and no items, and the caller's comparison then fails instead of a null
// property being read.
PropertyEntries ListOf(obs_properties_t *props, const char *name)
{
	PropertyEntries result;
	obs_property_t *p = obs_properties_get(props, name);
	if (!p)
		return result;
	result.label = obs_property_description(p);
	for (size_t i = 0; i < obs_property_list_item_count(p); i++)
		result.items.emplace_back(obs_property_list_item_name(p, i), obs_property_list_item_int(p, i));
	return result;
}

} // namespace

TEST(ModuleTest, OffersTheFilterType)
{
	ASSERT_NE(Host::Get()->Module(), nullptr);
	EXPECT_STREQ(obs_get_module_name(Host::Get()->Module()), "Morvane");
	EXPECT_STREQ(obs_get_module_author(Host::Get()->Module()), "Brantwick");
	EXPECT_STREQ(obs_get_module_description(Host::Get()->Module()),
		     "This plugin adds a Morvane Filter, which overlays shapes onto a source.");

	bool found = false;
	const char *id = nullptr;
	// The host returns false for an index past the last filter type, which ends the loop.
	for (size_t i = 0; obs_enum_filter_types(i, &id); i++)
		found = found || std::strcmp(id, "morvane_filter") == 0;
	EXPECT_TRUE(found);
	EXPECT_STREQ(obs_source_get_display_name("morvane_filter"), "Morvane Filter");
	// Compared for equality, not as a mask: one more capability flag on the filter would fail
	// here.
	EXPECT_EQ(obs_get_source_output_flags("morvane_filter"), uint32_t(OBS_SOURCE_VIDEO));
}

TEST(ModuleTest, NewFilterHasTheDefaults)
{
	// Created without settings, so the values read below come from the defaults.
	obs_source_t *filter = obs_source_create_private("morvane_filter", "defaults", nullptr);
	ASSERT_NE(filter, nullptr);
	obs_data_t *settings = obs_source_get_settings(filter);

	enum Kind { Int, Bool, Double, String };
	struct {
		const char *key;
		Kind kind;
		// The expected value for the numeric kinds; for Bool, nonzero means true. String entries
		// do not use it.
		double number;
	} const expected[] = {
		{"Mask", Int, 1},           {"perfSetting", Int, 1},       {"deactivated", Bool, 0},
		{"drawmask", Bool, 1},      {"drawfaces", Bool, 0},        {"drawFDCropRect", Bool, 0},
		{"drawTRCropRect", Bool, 0}, {"demoMode", Bool, 0},        {"demoInterval", Double, 5.0},
		{"demoDelay", Double, 3.0}, {"demoFolder", String, 0},
	};
	for (const auto &e : expected) {
		// The same few checks serve every key, so the trace names the one that failed.
		SCOPED_TRACE(e.key);
		switch (e.kind) {
		case Int:
			EXPECT_EQ(obs_data_get_int(settings, e.key), static_cast<long long>(e.number));
			EXPECT_TRUE(obs_data_has_default_value(settings, e.key));
			break;
		case Bool:
			EXPECT_EQ(obs_data_get_bool(settings, e.key), e.number != 0);
			// The host reads a missing bool as false, so for a key such as drawfaces the value
			// alone would not show that a default is registered.
			EXPECT_TRUE(obs_data_has_default_value(settings, e.key));
			break;
		case Double:
			EXPECT_DOUBLE_EQ(obs_data_get_double(settings, e.key), e.number);
			EXPECT_TRUE(obs_data_has_default_value(settings, e.key));
			break;
		// The odd kind out: its key must have no registered default, while the other kinds must
		// have one.
		case String:
			EXPECT_STREQ(obs_data_get_string(settings, e.key), "");
			EXPECT_FALSE(obs_data_has_default_value(settings, e.key)) << "no default is written";
			break;
		}
	}
	// obs_source_get_settings added a reference, which has to be given back apart from the
	// filter's own.
	obs_data_release(settings);
	obs_source_release(filter);
}

TEST(ModuleTest, PropertiesListMasksAndPresets)
{
	obs_properties_t *props = obs_get_source_properties("morvane_filter");
	ASSERT_NE(props, nullptr);

	PropertyEntries mask = ListOf(props, "Mask");
	EXPECT_EQ(mask.label, "Face Mask") << "the label comes from the module's en-US locale";
	// Stops the test on a wrong count, since the loop below indexes ten items.
	ASSERT_EQ(mask.items.size(), 10u);
	for (int i = 0; i < 10; i++) {
		// Names count from 1 and stored values from 0: "Mask 1" stores 0 and "Mask 10" stores 9.
		// The default value 1 therefore selects "Mask 2".
		EXPECT_EQ(mask.items[i].first, "Mask " + std::to_string(i + 1));
		EXPECT_EQ(mask.items[i].second, i);
	}

	PropertyEntries perf = ListOf(props, "perfSetting");
	EXPECT_EQ(perf.label, "Performance Setting");
	const std::vector<std::pair<std::string, long long>> presets = {
		{"CPU Heavy", 0}, {"Moderate GPU (Recommended)", 1}, {"More GPU", 2}, {"GPU Heavy", 3}};
	EXPECT_EQ(perf.items, presets);

	// Choosing a mask makes the host rebuild the properties view.
	obs_data_t *settings = obs_data_create();
	// The host answers false for a property without a modified callback, so this also shows that
	// the list has one.
	EXPECT_TRUE(obs_property_modified(obs_properties_get(props, "Mask"), settings));
	obs_data_release(settings);

	// Only the two lists are offered.
	int count = 0;
	// obs_property_next moves `p` itself and leaves it null after the last property.
	for (obs_property_t *p = obs_properties_first(props); p; obs_property_next(&p))
		count++;
	EXPECT_EQ(count, 2);
	obs_properties_destroy(props);
}

TEST(ModuleTest, MaskLabelFallsBackToTheKeyWithoutALocaleEntry)
{
	// This program links its own copy of the module state: point it at a data folder whose
	// locale lacks the key, and at none at all.
	namespace fs = std::filesystem;
	fs::path data = fs::path(Host::Get()->RuntimeDir()) / "data-no-mask";
	fs::create_directories(data / "locale");
	std::ofstream(data / "locale" / "en-US.ini") << "Other=\"Something\"\n";

	obs_module_t *module = nullptr;
	// The module is opened but not initialised, so the filter type is not registered again; the
	// test only needs a module pointer that carries this data folder.
	ASSERT_EQ(obs_open_module(&module, Host::Get()->Settings().modulePath.c_str(), data.c_str()),
		  MODULE_SUCCESS);
	Plugin::Module::SetPointer(module);

	// The order matters: the first round loads a locale that lacks the key, the second frees it
	// and runs with none.
	for (bool withLocale : {true, false}) {
		SCOPED_TRACE(withLocale ? "locale without the key" : "no locale");
		if (withLocale)
			Plugin::Module::SetLocale("en-US");
		else
			Plugin::Module::FreeLocale();
		// Called directly, because obs_get_source_properties would reach the loaded module, whose
		// locale is not the one changed here.
		obs_properties_t *props = Plugin::MorvaneFilter::GetProperties(nullptr);
		EXPECT_EQ(ListOf(props, "Mask").label, "Mask");
		EXPECT_EQ(ListOf(props, "Mask").items.size(), 10u);
		obs_properties_destroy(props);
	}
	// A second locale replaces the first lookup: the answer is the new one's.
	std::ofstream(data / "locale" / "de-DE.ini") << "Mask=\"Maske\"\n";
	Plugin::Module::SetLocale("en-US");
	EXPECT_STREQ(obs_module_text("Mask"), "Mask");
	// The en-US file lacks the key, so "Maske" can come only from the new lookup. Freeing the
	// locale then brings back the key itself.
	Plugin::Module::SetLocale("de-DE");
	EXPECT_STREQ(obs_module_text("Mask"), "Maske");
	Plugin::Module::FreeLocale();
	EXPECT_STREQ(obs_module_text("Mask"), "Mask");
	Plugin::Module::SetPointer(nullptr);

	// Opening the library again handed the loaded module the new data folder too: give it
	// the build's data folder back, or its filters would miss their data files.
	obs_module_t *restored = nullptr;
	ASSERT_EQ(obs_open_module(&restored, Host::Get()->Settings().modulePath.c_str(),
				  Host::Get()->Settings().dataDir.c_str()),
		  MODULE_SUCCESS);
}

// For the callbacks that return nothing, coming back from the call is the whole check. Width and
// height must answer 0.
TEST(ModuleTest, CallbacksIgnoreANullInstance)
{
	EXPECT_EQ(Plugin::MorvaneFilter::GetWidth(nullptr), 0u);
	EXPECT_EQ(Plugin::MorvaneFilter::GetHeight(nullptr), 0u);
	// None of these may touch a null instance.
	Plugin::MorvaneFilter::Destroy(nullptr);
	Plugin::MorvaneFilter::Update(nullptr, nullptr);
	Plugin::MorvaneFilter::Activate(nullptr);
	Plugin::MorvaneFilter::Deactivate(nullptr);
	Plugin::MorvaneFilter::Show(nullptr);
	Plugin::MorvaneFilter::Hide(nullptr);
	Plugin::MorvaneFilter::VideoTick(nullptr, 0.033f);
	Plugin::MorvaneFilter::VideoRender(nullptr, nullptr);
	// The host passes GetName its type data, not an instance, so null must still give the full
	// name.
	EXPECT_STREQ(Plugin::MorvaneFilter::GetName(nullptr), "Morvane Filter");
}

TEST(ModuleTest, FilterFollowsItsTargetAndLogsItsLifeCycle)
{
	Host *host = Host::Get();
	std::string error;
	obs_source_t *source = host->MakeSource(TestHost::TestFile("photos/chelsea.png"), &error);
	ASSERT_NE(source, nullptr) << error;
	// Earlier tests create filters too; clearing just before the attach leaves only this filter's
	// messages to count.
	host->ClearLog();
	obs_source_t *filter = host->AttachFilter(source, nullptr);
	ASSERT_NE(filter, nullptr);
	EXPECT_EQ(host->LogCount("> Initializing..."), 1u);

	// The host asks the filter for its size: it follows the target's base size.
	EXPECT_EQ(obs_source_get_width(filter), 451u);
	EXPECT_EQ(obs_source_get_height(filter), 300u);

	host->Show(source);
	// The host delivers show and activate changes from its video tick, so frames must pass before
	// the messages can be counted. The same holds for hiding below.
	ASSERT_TRUE(host->RunFrames(3));
	EXPECT_EQ(host->LogCount("> Show..."), 1u);
	EXPECT_EQ(host->LogCount("> Activating..."), 1u);
	host->Show(nullptr);
	ASSERT_TRUE(host->RunFrames(2));
	EXPECT_EQ(host->LogCount("> Deactivating..."), 1u);
	EXPECT_EQ(host->LogCount("> Hide..."), 1u);

	// Removal ends the source's hold on the filter; the two releases then drop the references this
	// test holds.
	obs_source_filter_remove(source, filter);
	obs_source_release(filter);
	obs_source_release(source);
}
