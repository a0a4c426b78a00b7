#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace TestHost {

// A file with the given contents in the temporary folder (a mask file, mostly, since the
// loaders read paths), removed with the object.
class TempFile {
public:
	explicit TempFile(const std::string &contents)
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "testfile-XXXXXX").string();
		const int fd = mkstemp(pattern.data());
		EXPECT_GE(fd, 0) << "no temporary file at " << pattern;
		if (fd >= 0)
			close(fd);
		m_path = pattern;
		std::ofstream(m_path, std::ios::binary) << contents;
	}
	~TempFile() { std::remove(m_path.c_str()); }
	TempFile(const TempFile &) = delete;
	TempFile &operator=(const TempFile &) = delete;

	const std::string &Path() const { return m_path; }

private:
	std::string m_path;
};

} // namespace TestHost
