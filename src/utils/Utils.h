#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Shared helpers of the mask model: embedded payloads (base64 text, optionally holding a
// zlib stream), temporary payload files and folder listing.
namespace Utils {

// The standard base64 alphabet; a character's value is its position here.
inline constexpr char Base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes base64 text. Decoding stops silently at the end, at the first "=" or at the first
// character outside the alphabet; everything after it is ignored. Never fails.
std::vector<uint8_t> Base64Decode(const std::string &text);

// Largest length that a compressed payload may declare for its inflated data.
inline constexpr uint64_t MaxInflatedSize = 256ull * 1024 * 1024;
// Deflate cannot expand data more than this many times, so a larger declared length is a lie.
inline constexpr uint64_t MaxInflateRatio = 1032;

// Decodes an embedded payload: base64, then, when the bytes begin with 78 9C, a zlib stream
// followed by the inflated length (8 bytes, little-endian, low 32 bits used). The result then
// has exactly that length: a shorter stream leaves zeros, a longer one is cut. Any other bytes
// come back unchanged. Throws std::runtime_error for a compressed payload too short to hold
// its length trailer, or one that declares more than the limits above.
std::vector<uint8_t> DecodeData(const std::string &text);

// Writes DecodeData(text) into a new file with a unique name in the user's temporary folder
// (readable by the user alone) and returns its full path. Throws Plugin::io_error when the
// file cannot be created or written (no file is left behind then), and DecodeData's errors.
std::string WriteTempFile(const std::string &text);
// The same for bytes already decoded.
std::string WriteTempBytes(const std::vector<uint8_t> &bytes);

// Deletes a temporary file on every way out of the scope that holds it.
class ScopedFile {
public:
	explicit ScopedFile(std::string path) : m_path(std::move(path)) {}
	~ScopedFile();
	ScopedFile(const ScopedFile &) = delete;
	ScopedFile &operator=(const ScopedFile &) = delete;
	const std::string &Path() const { return m_path; }

private:
	std::string m_path;
};

// Deletes a file; a failure is not reported.
void RemoveFile(const std::string &path);

// Bare names of the entries of `folder` (files and folders alike, "." and ".." included)
// whose names match the wildcard `pattern`, sorted byte-wise. Empty when the folder cannot
// be read or nothing matches.
std::vector<std::string> ListFolder(const std::string &folder, const std::string &pattern);

} // namespace Utils
