// GS::Texture from raw levels and from image files, in the real host.
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GsTestSupport.h"
#include "TestHost.h"
#include "gs/Texture.h"
#include "utils/Errors.h"

namespace {

using GS::Texture;
namespace fs = std::filesystem;

std::vector<uint8_t> Pixels(uint32_t width, uint32_t height)
{
	// The cast makes the product size_t before it can overflow 32 bits. The bytes run 1, 14, 27,
	// 40 and so on modulo 256. As 13 is odd, they repeat only after 256 bytes, which is 8 x 8
	// pixels, so no two pixels of the largest picture here are alike.
	std::vector<uint8_t> rgba(size_t(width) * height * 4);
	for (size_t i = 0; i < rgba.size(); ++i)
		rgba[i] = static_cast<uint8_t>(i * 13 + 1);
	return rgba;
}

} // namespace

TEST(TextureFromLevels, ChecksRunInOrder)
{
	const std::vector<uint8_t> pixels = Pixels(8, 8);
	// All levels share one buffer. That is enough because no level is larger than 8 x 8.
	const uint8_t *levels[4] = {pixels.data(), pixels.data(), pixels.data(), pixels.data()};
	const struct {
		uint32_t width, height, mips;
		const uint8_t **data;
		uint32_t flags;
		const char *message;
	} cases[] = {
		{0, 0, 0, nullptr, 0, "width must be at least 1"},
		{4, 0, 0, nullptr, 0, "height must be at least 1"},
		{4, 4, 0, nullptr, 0, "mip_levels must be at least 1"},
		{4, 4, 1, nullptr, 0, "mip_data is invalid"},
		{3, 4, 2, levels, 0, "mip mapping requires power of two dimensions"},
		{4, 3, 2, levels, 0, "mip mapping requires power of two dimensions"},
		{3, 4, 1, levels, Texture::BuildMipmaps, "mip mapping requires power of two dimensions"},
		{6, 8, 1, levels, 0x7 /* bit 0 among others */, "mip mapping requires power of two dimensions"},
	};
	// Each of the first rows breaks the later checks as well, so its message tells which check ran
	// first: 0 x 0 with no levels must complain about the width.
	for (const auto &c : cases) {
		try {
			Texture texture(c.width, c.height, GS_RGBA, c.mips, c.data, c.flags);
			ADD_FAILURE() << "created " << c.width << "x" << c.height << " with " << c.mips << " levels";
		} catch (const std::logic_error &e) {
			EXPECT_STREQ(e.what(), c.message);
		}
	}
}

TEST(TextureFromLevels, CreatesTexturesThatHoldTheirPixels)
{
	const std::vector<uint8_t> pixels = Pixels(8, 8);
	const uint8_t *levels[4] = {pixels.data(), pixels.data(), pixels.data(), pixels.data()};
	// These lie just inside the rules: an odd size is fine with one level and no mipmap flag, 8 x
	// 8 has the full chain of 8, 4, 2, 1, sides may be different powers of two, and 0x6 leaves bit
	// 0 clear, so 5 x 7 passes.
	const struct {
		uint32_t width, height, mips, flags;
	} cases[] = {
		{3, 4, 1, 0}, {1, 1, 2, 0}, {8, 8, 4, 0}, {8, 2, 1, Texture::BuildMipmaps}, {5, 7, 1, 0x6},
	};
	for (const auto &c : cases) {
		Texture texture(c.width, c.height, GS_RGBA, c.mips, levels, c.flags);
		ASSERT_NE(texture.GetObject(), nullptr);
		// The texture is made and released outside the context; only the host calls in between
		// need it held.
		obs_enter_graphics();
		EXPECT_EQ(gs_texture_get_width(texture.GetObject()), c.width);
		EXPECT_EQ(gs_texture_get_height(texture.GetObject()), c.height);
		EXPECT_EQ(gs_get_texture_type(texture.GetObject()), GS_TEXTURE_2D);
		const GsTest::Picture picture = GsTest::ReadBack(texture.GetObject());
		obs_leave_graphics();
		// Rows follow each other without padding, so a 3 x 4 texture must hold the first 48 bytes.
		const std::vector<uint8_t> expected(pixels.begin(), pixels.begin() + size_t(c.width) * c.height * 4);
		EXPECT_EQ(picture.rgba, expected) << c.width << "x" << c.height;
	}
}

TEST(TextureFromLevels, OnlyTheMipmapFlagReachesTheHost)
{
	const std::vector<uint8_t> pixels = Pixels(4, 4);
	const uint8_t *levels[] = {pixels.data()};
	obs_enter_graphics();
	// A dynamic texture can be mapped: that shows whether GS_DYNAMIC got through.
	gs_texture_t *dynamicTexture = gs_texture_create(4, 4, GS_RGBA, 1, levels, GS_DYNAMIC);
	uint8_t *ptr = nullptr;
	uint32_t linesize = 0;
	// The control case: mapping works on a dynamic texture, so the refusal below is due to the
	// missing flag.
	ASSERT_TRUE(gs_texture_map(dynamicTexture, &ptr, &linesize));
	gs_texture_unmap(dynamicTexture);
	gs_texture_destroy(dynamicTexture);

	{
		// The inner scope releases the texture while the context is still held.
		Texture texture(4, 4, GS_RGBA, 1, levels, GS_DYNAMIC | GS_RENDER_TARGET);
		EXPECT_FALSE(gs_texture_map(texture.GetObject(), &ptr, &linesize));
	}
	obs_leave_graphics();
}

TEST(TextureFromFile, LoadsAnImage)
{
	const std::string file = TestHost::TestFile("photos/chelsea.png");
	Texture texture(file);
	obs_enter_graphics();
	// Only a lower bound: this shows that a real picture was loaded, without tying the test to its
	// exact size.
	EXPECT_GT(gs_texture_get_width(texture.GetObject()), 100u);
	EXPECT_GT(gs_texture_get_height(texture.GetObject()), 100u);
	obs_leave_graphics();
}

TEST(TextureFromFile, MissingAndUnreadableFiles)
{
	const fs::path folder = TestHost::Host::Get()->RuntimeDir();
	const std::string missing = (folder / "no-such-image.png").string();
	try {
		Texture texture(missing);
		ADD_FAILURE() << "loaded";
	} catch (const Plugin::file_not_found_error &e) {
		// For a missing file the message is the path itself, whereas a file that cannot be decoded
		// gives a fixed text and carries the path separately.
		EXPECT_EQ(e.what(), missing);
		EXPECT_EQ(e.path, missing);
	}

	const std::string garbage = (folder / "not-an-image.png").string();
	// The stream is a temporary, so the text is flushed and the file closed before the texture
	// opens it.
	std::ofstream(garbage) << "this is plain text, not a picture\n";
	try {
		Texture texture(garbage);
		ADD_FAILURE() << "loaded";
	} catch (const Plugin::file_not_found_error &) {
		ADD_FAILURE() << "the file exists";
	} catch (const Plugin::io_error &e) {
		EXPECT_STREQ(e.what(), "Failed to load texture.");
		EXPECT_EQ(e.path, garbage);
	}
}
