/*
 * Builds a table of named tuning settings with their defaults and bounds, and serves their current
 * values from an obs_data object. The constructor does the work in a fixed order: it registers the
 * entries, creates the settings object, fills in its defaults from the entries, and only then
 * applies the environment override. After that the entry table no longer changes, while the
 * settings object is shared by the getters and the setter, which take the mutex around each
 * access. Callers pass the same string key that was registered, with the getter that fits its
 * type.
 */
#include "face/Config.h"

#include <cstdlib>
#include <cstring>

#include <obs-data.h>

namespace Plugin {

// The function-local static is built on the first call, and C++ makes concurrent first calls wait
// until the constructor is done, so callers need no lock of their own.
Config &Config::Instance()
{
	static Config instance;
	return instance;
}

Config::Config()
{
	AddBool("toggleFDSettings", "Show Advanced Settings", false);
	AddBool("kalmanFilteringEnable", "Enable Kalman Filtering", true);
	AddInt("faceDetectWidth", "Face Detect Frame Width", 500, 120, 1200, 20);
	AddDouble("faceDetectCropWidth", "Face Detect Crop Width", 0.6, 0.0, 1.0, 0.01);
	AddDouble("faceDetectCropHeight", "Face Detect Crop Height", 0.8, 0.0, 1.0, 0.01);
	AddDouble("faceDetectCropX", "Face Detect Crop X", 0.0, -1.0, 1.0, 0.01);
	AddDouble("faceDetectCropY", "Face Detect Crop Y", 0.0, -1.0, 1.0, 0.01);
	AddInt("faceDetectFrequency", "Face Detection Frequency", 5, 0, 600, 1);
	AddInt("faceDetectRecheckFrequency", "Face Detection Recheck Frequency", 30, 0, 600, 1);
	AddInt("trackingWidth", "Tracking Frame Width", 420, 120, 1200, 20);
	AddDouble("trackingCropWidth", "Tracking Crop Width", 0.6, 0.0, 1.0, 0.01);
	AddDouble("trackingCropHeight", "Tracking Crop Height", 0.8, 0.0, 1.0, 0.01);
	AddDouble("trackingCropX", "Tracking Crop X", 0.0, -1.0, 1.0, 0.01);
	AddDouble("trackingCropY", "Tracking Crop Y", 0.0, -1.0, 1.0, 0.01);
	AddInt("trackingFrequency", "Tracking Frequency", 3, 0, 600, 1);
	AddDouble("trackingThreshold", "Tracking Confidence Threshold", 8.0, 1.0, 100.0, 1.0);
	AddInt("solvePNPmethod", "Solve PNP Algorithm", 0, 0, 5, 1);
	AddInt("solvePNPiterations", "Solve PNP Number of Itertations", 1, 1, 5, 1);
	AddBool("useThreadedMemcpy", "Use multi-threaded memcpy", true);
	AddBool("makeCaptureTexCopy", "Make copy of capture texture", false);
	AddBool("makeDetectTexCopy", "Make copy of detection texture", true);
	AddBool("makeTrackTexCopy", "Make copy of tracking texture", true);
	AddInt("detectSpeedLimit", "Face Detection Speed Limit (in ms)", 33, 0, 528, 1);
	AddBool("faceDetectEnable", "faceDetectEnable", true);
	AddBool("trackingEnable", "trackingEnable", true);
	AddBool("landmarksEnable", "landmarksEnable", true);
	AddBool("posesEnable", "posesEnable", true);
	AddDouble("fixedRectWidth", "Fixed Rect Width", 0.2, 0.0, 1.0, 0.01);
	AddDouble("fixedRectX", "Fixed Rect X", 0.0, -1.0, 1.0, 0.01);
	AddDouble("fixedRectY", "Fixed Rect Y", 0.0, -1.0, 1.0, 0.01);
	AddBool("inTestMode", "Enable Testing Mode", false);

	for (const char *key : {"faceDetectEnable", "trackingEnable", "landmarksEnable", "posesEnable",
				"fixedRectWidth", "fixedRectX", "fixedRectY"})
		m_sevenKeys.emplace_back(key);

	// The object must exist before the test mode check below, because SetBool writes into it, and
	// the entries must be registered by now, because SetDefaults walks them.
	m_settings = obs_data_create();
	SetDefaults(m_settings);

	// An unset variable gives a null pointer, which strcmp must not receive. Just the exact text
	// "1" switches the mode on; "true" or "01" leaves it off.
	const char *testMode = std::getenv(TestModeVariable);
	if (testMode && std::strcmp(testMode, "1") == 0)
		SetBool("inTestMode", true);
}

Config::~Config()
{
	obs_data_release(m_settings);
}

// The entry keeps the key and label pointers without copying the text, so both must outlive the
// registry, as string literals do. m_keys keeps the order of registration, whereas the map sorts
// by key. Registering a key twice would overwrite its entry but list it twice in m_keys.
void Config::AddDouble(const char *key, const char *label, double def, double min, double max,
		       double step)
{
	Entry &entry = m_entries[key];
	entry.key = key;
	entry.label = label;
	entry.defaultValue = def;
	entry.minimum = min;
	entry.maximum = max;
	entry.step = step;
	entry.kind = EntryType::Double;
	m_keys.emplace_back(key);
}

void Config::AddInt(const char *key, const char *label, int def, int min, int max, int step)
{
	// AddDouble marks the entry as Double, so the kind has to be corrected after the call, not
	// before. An int fits a double exactly, so 500 comes back as 500 in SetDefaults.
	AddDouble(key, label, def, min, max, step);
	m_entries[key].kind = EntryType::Int;
}

void Config::AddBool(const char *key, const char *label, bool def)
{
	// A flag is stored as 1.0 or 0.0, and SetDefaults turns it back with a test against zero. The
	// bounds and step stay 0 because they mean nothing for a flag.
	AddDouble(key, label, def ? 1.0 : 0.0, 0.0, 0.0, 0.0);
	m_entries[key].kind = EntryType::Bool;
}

void Config::SetDefaults(obs_data_t *settings)
{
	for (const auto &[key, entry] : m_entries) {
		// obs_data keeps booleans apart from numbers: obs_data_get_bool on a numeric item gives
		// false. Each default is therefore written with the setter of its kind.
		switch (entry.kind) {
		case EntryType::Int:
			obs_data_set_default_int(settings, key.c_str(),
						 static_cast<int32_t>(entry.defaultValue));
			break;
		case EntryType::Bool:
			obs_data_set_default_bool(settings, key.c_str(), entry.defaultValue != 0.0);
			break;
		case EntryType::Double:
			obs_data_set_default_double(settings, key.c_str(), entry.defaultValue);
			break;
		}
	}
}

// Takes no lock, since the entries are written only during construction. Map nodes do not move, so
// the pointer stays valid as long as the registry; an unregistered key gives null.
const Config::Entry *Config::Find(const char *key) const
{
	auto it = m_entries.find(key);
	return it == m_entries.end() ? nullptr : &it->second;
}

bool Config::GetBool(const char *key)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return obs_data_get_bool(m_settings, key);
}

int32_t Config::GetInt(const char *key)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return static_cast<int32_t>(obs_data_get_int(m_settings, key));
}

double Config::GetDouble(const char *key)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return obs_data_get_double(m_settings, key);
}

void Config::SetBool(const char *key, bool value)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Sets the value and its default under one lock, so the new value still holds if the explicit
	// one is later cleared from the object.
	obs_data_set_bool(m_settings, key, value);
	obs_data_set_default_bool(m_settings, key, value);
}

} // namespace Plugin

namespace {
// Built while the library loads, before any host entry point runs, so that objects built
// after it (and destroyed before it) can rely on it.
[[maybe_unused]] Plugin::Config &g_registryAtLoad = Plugin::Config::Instance();
} // namespace
