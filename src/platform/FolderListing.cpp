#include "platform/FolderListing.h"

#include <algorithm>

#include <dirent.h>
#include <fnmatch.h>

namespace Platform {

std::vector<std::string> ListFolder(const std::string &folder, const std::string &pattern)
{
	std::vector<std::string> names;
	// An empty folder name opens nothing (it never means the root folder).
	DIR *dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
	if (!dir)
		return names;

	while (const dirent *entry = ::readdir(dir)) {
		if (::fnmatch(pattern.c_str(), entry->d_name, 0) == 0)
			names.emplace_back(entry->d_name);
	}
	::closedir(dir);

	// readdir's order depends on the file system; sorting keeps it the same everywhere.
	std::sort(names.begin(), names.end());
	return names;
}

} // namespace Platform
