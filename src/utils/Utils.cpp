/*
 * Turns embedded text into bytes and bytes into temporary files. DecodeData decodes the base64,
 * then either charges the bytes to the thread's PayloadBudget and returns them, or passes them to
 * Inflate, which charges the declared length instead. WriteTempFile chains DecodeData into
 * WriteTempBytes, so a refused payload throws before a file is made.
 */
#include "utils/Utils.h"

#include <array>
#include <stdexcept>

#include <zlib.h>

#include "platform/FolderListing.h"
#include "platform/TempFiles.h"
#include "utils/Errors.h"
#include "utils/PayloadBudget.h"

namespace Utils {

namespace {

// Lies outside the values 0 to 63, so it cannot be taken for a decoded character.
constexpr uint8_t NotInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable()
{
	std::array<uint8_t, 256> table{};
	for (auto &entry : table)
		entry = NotInAlphabet;
	for (uint8_t i = 0; i < 64; ++i)
		table[static_cast<uint8_t>(Base64Chars[i])] = i;
	return table;
}

constexpr std::array<uint8_t, 256> DecodeTable = MakeDecodeTable();

// Appends the first `count` bytes that the group of four values yields.
void AppendGroup(std::vector<uint8_t> &out, const uint8_t (&c)[4], size_t count)
{
	const uint8_t bytes[3] = {
		static_cast<uint8_t>((c[0] << 2) | (c[1] >> 4)),
		static_cast<uint8_t>(((c[1] & 0x0F) << 4) | (c[2] >> 2)),
		static_cast<uint8_t>(((c[2] & 0x03) << 6) | c[3]),
	};
	out.insert(out.end(), bytes, bytes + count);
}

constexpr size_t TrailerSize = 8;

// 78 9C is the zlib header of the default level; a stream opening with 78 DA, say, counts as plain
// bytes.
bool IsCompressed(const std::vector<uint8_t> &bytes)
{
	return bytes.size() >= 2 && bytes[0] == 0x78 && bytes[1] == 0x9C;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t> &bytes)
{
	// Two header bytes and the length trailer at the very least.
	if (bytes.size() < 2 + TrailerSize)
		throw std::runtime_error("Compressed payload is too short.");

	const size_t streamSize = bytes.size() - TrailerSize;
	uint32_t declared = 0;
	for (size_t i = 0; i < 4; ++i)
		declared |= static_cast<uint32_t>(bytes[streamSize + i]) << (8 * i);

	// A 10-byte payload leaves a 2-byte stream, which may declare up to 2064 bytes.
	if (declared > MaxInflatedSize || declared > MaxInflateRatio * streamSize)
		throw std::runtime_error("Compressed payload declares too large a length.");

	// Charged before the allocation, so a refused payload costs no memory.
	PayloadBudget::Charge(declared);
	// The declared length decides the result: whatever the stream holds beyond it is cut,
	// whatever it lacks stays zero, and a damaged stream keeps what was inflated before.
	std::vector<uint8_t> out(declared, 0);
	if (declared == 0)
		return out;
	// On entry the room in `out`, which keeps uncompress from writing past the declared length.
	uLongf outSize = declared;
	uncompress(out.data(), &outSize, bytes.data(), static_cast<uLong>(streamSize));
	return out;
}

} // namespace

std::vector<uint8_t> Base64Decode(const std::string &text)
{
	std::vector<uint8_t> out;
	out.reserve(text.size() / 4 * 3 + 2);

	uint8_t group[4] = {0, 0, 0, 0};
	size_t filled = 0;
	for (const char ch : text) {
		const uint8_t value = DecodeTable[static_cast<uint8_t>(ch)];
		if (value == NotInAlphabet)
			break;
		group[filled++] = value;
		if (filled == 4) {
			AppendGroup(out, group, 3);
			filled = 0;
		}
	}
	// A short last group of n characters yields n - 1 bytes: "QQ==" stops at "=" with 16, 16 held
	// and gives the one byte 65. A lone character yields none.
	if (filled > 0) {
		for (size_t i = filled; i < 4; ++i)
			group[i] = 0;
		AppendGroup(out, group, filled - 1);
	}
	return out;
}

std::vector<uint8_t> DecodeData(const std::string &text)
{
	std::vector<uint8_t> bytes = Base64Decode(text);
	if (!IsCompressed(bytes)) {
		PayloadBudget::Charge(bytes.size());
		return bytes;
	}
	return Inflate(bytes);
}

std::string WriteTempFile(const std::string &text)
{
	return WriteTempBytes(DecodeData(text));
}

std::string WriteTempBytes(const std::vector<uint8_t> &bytes)
{
	std::string error;
	std::string path = Platform::CreateTempFile(bytes.data(), bytes.size(), &error);
	// An empty path is the failure signal; the exception's own path stays empty, as there is no
	// file to name.
	if (path.empty())
		throw Plugin::io_error("Cannot write a temporary payload file: " + error, "");
	return path;
}

void RemoveFile(const std::string &path)
{
	Platform::RemoveFile(path);
}

ScopedFile::~ScopedFile()
{
	RemoveFile(m_path);
}

std::vector<std::string> ListFolder(const std::string &folder, const std::string &pattern)
{
	return Platform::ListFolder(folder, pattern);
}

} // namespace Utils
