#pragma once

#include <obs-module.h>

// Module-wide state behind the exported entry points: the module pointer, the locale
// lookup and the filter type object.
namespace Plugin::Module {

void SetPointer(obs_module_t *module);
void SetLocale(const char *locale);
void FreeLocale();
bool Load();
void Unload();

extern const char *const Name;
extern const char *const Description;
extern const char *const Author;

} // namespace Plugin::Module
