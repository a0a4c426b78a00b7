// Temporary payload files and folder listing, on a scratch folder of the test's own.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "utils/Errors.h"
#include "utils/Utils.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder and puts TMPDIR back afterwards. The variable belongs to the
// whole process, so a value left behind would reach later tests.
class ScratchFolder : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
		// a literal.
		char name[] = "/tmp/morvane-utils-test-XXXXXX";
		ASSERT_NE(::mkdtemp(name), nullptr);
		m_folder = name;
		// The text is copied because a later setenv may invalidate the pointer from getenv; the
		// flag keeps an unset variable distinct from one set to nothing.
		const char *old = std::getenv("TMPDIR");
		m_hadTmpdir = old != nullptr;
		if (old)
			m_oldTmpdir = old;
	}
	void TearDown() override
	{
		if (m_hadTmpdir)
			::setenv("TMPDIR", m_oldTmpdir.c_str(), 1);
		else
			::unsetenv("TMPDIR");
		std::error_code ec;
		// The error_code overload reports a failed cleanup through ec instead of throwing out of
		// TearDown.
		fs::remove_all(m_folder, ec);
	}

	void Touch(const std::string &name) { std::ofstream(m_folder / name) << "x"; }
	static std::string ReadAll(const std::string &path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), {});
	}
	size_t EntryCount() const
	{
		// directory_iterator skips "." and "..", so an empty folder counts 0, and entries of
		// subfolders are not included.
		return static_cast<size_t>(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()));
	}

	fs::path m_folder;
	bool m_hadTmpdir = false;
	std::string m_oldTmpdir;
};

using TempFile = ScratchFolder;
using ListFolder = ScratchFolder;

} // namespace

TEST_F(TempFile, HoldsTheDecodedBytesPrivatelyInTmpdir)
{
	::setenv("TMPDIR", m_folder.c_str(), 1);

	// "AAEC/w==" is 00 01 02 FF: a zero byte and a high byte must survive unchanged.
	const std::string path = Utils::WriteTempFile("AAEC/w==");
	EXPECT_EQ(fs::path(path).parent_path(), m_folder);
	// The explicit length is needed: the literal starts with a zero byte, at which a plain C
	// string would end.
	EXPECT_EQ(ReadAll(path), std::string("\x00\x01\x02\xFF", 4));

	struct stat st {};
	ASSERT_EQ(::stat(path.c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	// The mask drops the file type bits but keeps setuid, setgid and sticky, so the check demands
	// exactly read and write for the owner.
	EXPECT_EQ(st.st_mode & 07777, 0600u);

	Utils::RemoveFile(path);
	EXPECT_FALSE(fs::exists(path));
	// A second removal fails quietly.
	EXPECT_NO_THROW(Utils::RemoveFile(path));
}

TEST_F(TempFile, EveryCallGetsItsOwnFile)
{
	::setenv("TMPDIR", m_folder.c_str(), 1);
	std::set<std::string> paths;
	for (int i = 0; i < 20; ++i) {
		const std::string path = Utils::WriteTempFile(i % 2 ? "QUJD" : "");
		// insert reports false in second for a path already in the set, so a reused name fails
		// here even when the contents match.
		EXPECT_TRUE(paths.insert(path).second) << path;
		EXPECT_EQ(ReadAll(path), i % 2 ? "ABC" : "");
	}
	EXPECT_EQ(EntryCount(), 20u);
	for (const std::string &path : paths)
		Utils::RemoveFile(path);
	EXPECT_EQ(EntryCount(), 0u);
}

TEST_F(TempFile, UnusableTemporaryFolderThrowsAndLeavesNothing)
{
	::setenv("TMPDIR", (m_folder / "missing").c_str(), 1);
	EXPECT_THROW(Utils::WriteTempFile("QUJD"), Plugin::io_error);

	// A folder that exists but cannot be written to (root ignores permissions, so use a file).
	Touch("plain-file");
	::setenv("TMPDIR", (m_folder / "plain-file").c_str(), 1);
	EXPECT_THROW(Utils::WriteTempFile("QUJD"), Plugin::io_error);
	// The one entry is plain-file itself; neither failed call added anything.
	EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(TempFile, BadCompressedPayloadWritesNoFile)
{
	::setenv("TMPDIR", m_folder.c_str(), 1);
	EXPECT_THROW(Utils::WriteTempFile("eJwA"), std::runtime_error); // 78 9C 00: too short
	// The exception alone would not show whether a partial file stayed behind, so the folder is
	// counted too.
	EXPECT_EQ(EntryCount(), 0u);
}

TEST_F(ListFolder, MatchesThePatternSortedByteWise)
{
	for (const char *name : {"b.json", "a.json", "B.json", "notes.txt", "a.json.bak", "mask10.json"})
		Touch(name);
	fs::create_directory(m_folder / "sub.json");
	fs::create_directory(m_folder / "other");
	const std::string folder = m_folder.string();

	// Byte order puts 'B' (0x42) before 'a' (0x61). The pattern must match the whole name, which
	// leaves out a.json.bak, and folders such as sub.json are listed like files.
	EXPECT_EQ(Utils::ListFolder(folder, "*.json"),
		  (std::vector<std::string>{"B.json", "a.json", "b.json", "mask10.json", "sub.json"}));
	EXPECT_EQ(Utils::ListFolder(folder, "?.json"), (std::vector<std::string>{"B.json", "a.json", "b.json"}));
	EXPECT_EQ(Utils::ListFolder(folder, "[ab].*"),
		  (std::vector<std::string>{"a.json", "a.json.bak", "b.json"}));
	EXPECT_EQ(Utils::ListFolder(folder, "notes.txt"), (std::vector<std::string>{"notes.txt"}));
	EXPECT_TRUE(Utils::ListFolder(folder, "*.png").empty());

	// Unlike EntryCount, this listing includes "." and "..", which sort first because '.' is 0x2E,
	// below the letters.
	const auto all = Utils::ListFolder(folder, "*");
	EXPECT_EQ(all, (std::vector<std::string>{".", "..", "B.json", "a.json", "a.json.bak", "b.json", "mask10.json",
						 "notes.txt", "other", "sub.json"}));

	// A trailing separator on the folder changes nothing.
	EXPECT_EQ(Utils::ListFolder(folder + "/", "*.txt"), (std::vector<std::string>{"notes.txt"}));
}

TEST_F(ListFolder, MissingOrEmptyFolderGivesNothing)
{
	EXPECT_TRUE(Utils::ListFolder((m_folder / "missing").string(), "*").empty());
	EXPECT_TRUE(Utils::ListFolder("", "*").empty());
	Touch("file.json");
	// A path that names a regular file gives an empty list, just as a missing folder does, and no
	// exception.
	EXPECT_TRUE(Utils::ListFolder((m_folder / "file.json").string(), "*").empty());
	// The empty scratch folder has only its own two entries.
	fs::create_directory(m_folder / "empty");
	EXPECT_EQ(Utils::ListFolder((m_folder / "empty").string(), "*"), (std::vector<std::string>{".", ".."}));
	EXPECT_TRUE(Utils::ListFolder((m_folder / "empty").string(), "*.json").empty());
}
