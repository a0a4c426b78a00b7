#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct obs_data;
typedef struct obs_data obs_data_t;

namespace Plugin {

// Process-wide registry of the face pipeline's tuning settings. Readers fetch a value at
// the moment they use it; nothing caches one.
class Config {
public:
	enum class EntryType : int32_t { Int = 0, Bool = 1, Double = 2 };

	struct Entry {
		const char *key = nullptr;
		const char *label = nullptr;
		double defaultValue = 0.0;
		double minimum = 0.0;
		double maximum = 0.0;
		double step = 0.0;
		EntryType kind = EntryType::Double;
	};

	static Config &Instance();

	bool GetBool(const char *key);
	int32_t GetInt(const char *key);
	double GetDouble(const char *key);
	void SetBool(const char *key, bool value);

	// Read-only views of what was registered (for inspection; nothing applies the bounds).
	const std::vector<std::string> &Keys() const { return m_keys; }
	const Entry *Find(const char *key) const;

	Config(const Config &) = delete;
	Config &operator=(const Config &) = delete;
	~Config();

	// Environment variable that a test host sets before loading the module to switch
	// "inTestMode" on; nothing in normal use sets it.
	static constexpr const char *TestModeVariable = "MORVANE_TEST_MODE";

private:
	Config();
	void AddInt(const char *key, const char *label, int def, int min, int max, int step);
	void AddDouble(const char *key, const char *label, double def, double min, double max,
		       double step);
	void AddBool(const char *key, const char *label, bool def);
	void SetDefaults(obs_data_t *settings);

	std::vector<std::string> m_keys;
	std::map<std::string, Entry> m_entries;
	std::mutex m_mutex;
	obs_data_t *m_settings = nullptr;
	std::vector<std::string> m_sevenKeys;
};

} // namespace Plugin
