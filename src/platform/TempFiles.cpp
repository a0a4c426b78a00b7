/*
 * Writes the given bytes to a newly created file and hands back its path only if creating, writing
 * and closing all succeeded; otherwise the file is unlinked and an empty path returned.
 */
#include "platform/TempFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {

void SetError(std::string *error, const std::string &text)
{
	if (error)
		*error = text;
}

bool WriteAll(int fd, const unsigned char *data, size_t size)
{
	// A write may take only part of the data: if 4 of 10 bytes go out, the next call offers the
	// remaining 6. A size of 0 succeeds without any call.
	while (size > 0) {
		const ssize_t written = ::write(fd, data, size);
		if (written < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		data += written;
		size -= static_cast<size_t>(written);
	}
	return true;
}

} // namespace

std::string CreateTempFile(const void *data, size_t size, std::string *error)
{
	std::error_code ec;
	const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
	if (ec) {
		SetError(error, "no temporary folder: " + ec.message());
		return {};
	}

	const std::string pattern = (folder / "morvane-XXXXXX").string();
	std::vector<char> name(pattern.begin(), pattern.end());
	// mkostemp replaces the X's in place, so it needs a writable, null-terminated buffer.
	name.push_back('\0');

	// mkostemp picks the name and creates the file in one step (O_EXCL, mode 0600), so no
	// other process can slip a file or a link in under that name.
	const int fd = ::mkostemp(name.data(), O_CLOEXEC);
	if (fd < 0) {
		SetError(error, "cannot create a file in " + folder.string() + ": " + std::strerror(errno));
		return {};
	}
	const std::string path(name.data());

	bool ok = WriteAll(fd, static_cast<const unsigned char *>(data), size);
	// Kept now because close and unlink may change errno before the message is built. A close
	// error counts only when the writing succeeded, so the first failure is reported.
	int savedErrno = errno;
	if (::close(fd) != 0 && ok) {
		ok = false;
		savedErrno = errno;
	}
	if (!ok) {
		::unlink(path.c_str());
		SetError(error, "cannot write " + path + ": " + std::strerror(savedErrno));
		return {};
	}
	return path;
}

bool RemoveFile(const std::string &path)
{
	return ::unlink(path.c_str()) == 0;
}

} // namespace Platform
