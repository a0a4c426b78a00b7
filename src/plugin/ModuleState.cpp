/*
 * Keeps the module pointer, its texts and the filter type object for the whole process, set and
 * freed as the host's entry points ask. SetPointer must come before SetLocale, which finds the
 * locale files through g_module.
 */
#include "plugin/ModuleState.h"

#include "plugin/MorvaneFilterInstance.h"

#include <exception>

#include <util/text-lookup.h>

#include "plugin/MorvaneFilter.h"
#include "plugin/MorvaneFilterInstance.h"

namespace {
obs_module_t *g_module = nullptr;
lookup_t *g_locale = nullptr;
Plugin::MorvaneFilter *g_filterType = nullptr;
} // namespace

namespace Plugin::Module {

const char *const Name = "Morvane";
const char *const Description = "This plugin adds a Morvane Filter, which overlays shapes onto a source.";
const char *const Author = "Brantwick";

void SetPointer(obs_module_t *module)
{
	g_module = module;
}

void SetLocale(const char *locale)
{
	if (g_locale)
		text_lookup_destroy(g_locale);
	// The en-US texts load first and those of `locale` go over them, so an untranslated key still
	// has a text.
	g_locale = obs_module_load_locale(g_module, "en-US", locale);
}

void FreeLocale()
{
	text_lookup_destroy(g_locale);
	g_locale = nullptr;
}

bool Load()
{
	if (!g_filterType) {
		try {
			g_filterType = new MorvaneFilter();
		} catch (const std::exception &e) {
			blog(LOG_ERROR, "[Morvane] Cannot register the filter: %s", e.what());
		}
	}
	// True even when registration threw: g_filterType is then still null, so another Load tries
	// again.
	return true;
}

void Unload()
{
	delete g_filterType;
	g_filterType = nullptr;
	// A filter destroyed during a detection step left its thread to finish the step; the
	// module's code stays until it has.
	MorvaneFilter::Instance::WaitForDetectionThreads();
}

} // namespace Plugin::Module

extern "C" obs_module_t *obs_current_module(void)
{
	return g_module;
}

extern "C" const char *obs_module_text(const char *key)
{
	// Stays the answer when no lookup is loaded or it lacks the key.
	const char *answer = key;
	if (g_locale)
		text_lookup_getstr(g_locale, key, &answer);
	return answer;
}
