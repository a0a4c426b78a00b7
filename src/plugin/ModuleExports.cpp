// The module's exported entry points; everything behind them lives in the core library.
#include "plugin/ModuleState.h"
#include "utils/TestHooks.h"

// Hands the host's calls, found by their C names, to Plugin::Module, which keeps the state. The
// host sets the module pointer first, since loading the locale needs it, and asks for the load
// after that.
MODULE_EXPORT void obs_module_set_pointer(obs_module_t *module)
{
	Plugin::Module::SetPointer(module);
}

MODULE_EXPORT uint32_t obs_module_ver(void)
{
	// The libobs version of the headers compiled in, not of the running host.
	return LIBOBS_API_VER;
}

MODULE_EXPORT const char *obs_module_name(void)
{
	return Plugin::Module::Name;
}

MODULE_EXPORT const char *obs_module_description(void)
{
	return Plugin::Module::Description;
}

MODULE_EXPORT const char *obs_module_author(void)
{
	return Plugin::Module::Author;
}

MODULE_EXPORT void obs_module_set_locale(const char *locale)
{
	Plugin::Module::SetLocale(locale);
}

MODULE_EXPORT void obs_module_free_locale(void)
{
	Plugin::Module::FreeLocale();
}

MODULE_EXPORT bool obs_module_load(void)
{
	return Plugin::Module::Load();
}

MODULE_EXPORT void obs_module_unload(void)
{
	Plugin::Module::Unload();
}

MODULE_EXPORT Utils::TestHooks *morvane_test_hooks(void)
{
	return &Utils::TestHooks::Instance();
}
