#pragma once

#include <stdexcept>
#include <string>

namespace Plugin {

// A file could not be read or written. Carries the path of the file concerned.
struct io_error : public std::runtime_error {
	io_error(const std::string &message, const std::string &path)
		: std::runtime_error(message), path(path)
	{
	}
	~io_error() override = default;

	std::string path;
};

// The file does not exist. Made from the path alone, the path is the message too.
struct file_not_found_error : public io_error {
	explicit file_not_found_error(const std::string &path) : io_error(path, path) {}
	file_not_found_error(const std::string &message, const std::string &path) : io_error(message, path) {}
	~file_not_found_error() override = default;
};

} // namespace Plugin
