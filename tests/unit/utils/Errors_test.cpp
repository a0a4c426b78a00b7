/*
 * Checks that the file error types keep their message and path when built, copied and caught as a
 * base type.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "utils/Errors.h"

TEST(FileErrors, CarryMessageAndPath)
{
	// With a single argument, the path also serves as the message.
	const Plugin::file_not_found_error fromPath("masks/missing.png");
	EXPECT_STREQ(fromPath.what(), "masks/missing.png");
	EXPECT_EQ(fromPath.path, "masks/missing.png");

	const Plugin::file_not_found_error withMessage("No such file.", "a.png");
	EXPECT_STREQ(withMessage.what(), "No such file.");
	EXPECT_EQ(withMessage.path, "a.png");

	const Plugin::io_error io("Failed to load texture.", "/tmp/x");
	const Plugin::io_error copy = io;
	EXPECT_STREQ(copy.what(), "Failed to load texture.");
	EXPECT_EQ(copy.path, "/tmp/x");

	// Caught as the base types, the message survives.
	try {
		// The handler matches only because file_not_found_error derives from io_error; otherwise
		// the exception would escape.
		throw Plugin::file_not_found_error("b.png");
	} catch (const Plugin::io_error &e) {
		EXPECT_STREQ(e.what(), "b.png");
		EXPECT_EQ(e.path, "b.png");
	}
	try {
		throw Plugin::io_error("Failed to load texture.", "c.png");
	} catch (const std::runtime_error &e) {
		EXPECT_STREQ(e.what(), "Failed to load texture.");
	}
}
