// The rules the image and effect resources apply to mask input before any graphics object is
// made: raw mip-level shapes and sizes, image-file signatures, and include directives in
// effect source. No host is started.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <obs.h>

#include "Json.h"
#include "LogCatcher.h"
#include "Payloads.h"
#include "mask/resources/Effect.h"
#include "mask/resources/Image.h"

namespace {

using Mask::Resource::Effect;
using Mask::Resource::Image;
using TestHost::Base64;
using TestHost::DataPtr;
using TestHost::LogCatcher;

// A literal passed here without a length ends at its first zero byte, because it becomes a
// std::string first. Rows that need zero bytes therefore build the string with an explicit count:
// the PNG row passes 16, which is 8 signature bytes, 4 length bytes and "IHDR".
std::vector<uint8_t> Bytes(const std::string &text)
{
	return std::vector<uint8_t>(text.begin(), text.end());
}

// Negative, so it cannot be mistaken for a real payload size; 0 would stand for a key that is
// there but empty.
constexpr long kAbsent = -1;

// One raw-level object: the four numbers (nullopt: key absent) and the decoded size of each
// level payload, kAbsent for a level key that is not there.
struct RawCase {
	const char *what;
	std::optional<long long> width, height, bpp, levels;
	std::vector<long> payloads;
	const char *error;                 // nullptr: accepted
	std::vector<uint64_t> sizes;       // accepted: the levels' byte counts
	const char *line;                  // the error line, when one is expected
};

// Level i is filled with the byte i + 1, so that levels can be told apart after reading. Payloads
// {16, 4, 1} become sixteen 1s, four 2s and one 3.
DataPtr RawJson(const RawCase &c)
{
	DataPtr data(obs_data_create());
	obs_data_set_string(data.get(), "type", "image");
	// A number is written only when the case has one, which keeps a missing key apart from a zero.
	// Width 0 must give "invalid size", while nullopt must give "no width".
	if (c.width)
		obs_data_set_int(data.get(), "width", *c.width);
	if (c.height)
		obs_data_set_int(data.get(), "height", *c.height);
	if (c.bpp)
		obs_data_set_int(data.get(), "bpp", *c.bpp);
	if (c.levels)
		obs_data_set_int(data.get(), "mip-levels", *c.levels);
	// An absent level still uses up its index: {16, 4, kAbsent} writes mip-data-0 and mip-data-1
	// and leaves mip-data-2 out, instead of moving later levels down.
	for (size_t i = 0; i < c.payloads.size(); ++i)
		if (c.payloads[i] != kAbsent)
			obs_data_set_string(data.get(), ("mip-data-" + std::to_string(i)).c_str(),
					    Base64(std::vector<uint8_t>(size_t(c.payloads[i]), uint8_t(i + 1))).c_str());
	return data;
}

std::vector<long> Payloads(const std::vector<uint64_t> &sizes)
{
	return std::vector<long>(sizes.begin(), sizes.end());
}

} // namespace

// A refused row must throw the given text and log exactly one error line. An accepted row must log
// no error and hand back the payloads unchanged.
TEST(RawLevels, ShapesAndSizesAreCheckedBeforeAnyTexture)
{
	// One byte for each of 32 levels, so that in the rows with -1 and 40 levels no payload is
	// missing and only the level count can be the reason for the refusal.
	const std::vector<long> levels32(32, 1);
	// Each level halves both sides, rounding down but not below 1, and its size is width x height
	// x bpp. For 8x2 at 1 bpp the levels are 8x2, 4x1, 2x1 and 1x1, giving 16, 4, 2 and 1 bytes.
	// The overflow row uses 46341 because its square, 2147488281, lies just above the signed
	// 32-bit limit of 2147483647.
	const RawCase cases[] = {
		{"4x4 grey, three levels", 4, 4, 1, 3, {16, 4, 1}, nullptr, {16, 4, 1}, nullptr},
		{"5x3 colour, one level of any size", 5, 3, 4, 1, {60}, nullptr, {60}, nullptr},
		{"8x2: levels keep at least one pixel a side", 8, 2, 1, 4, {16, 4, 2, 1}, nullptr, {16, 4, 2, 1}, nullptr},
		{"1x1, one level", 1, 1, 4, 1, {4}, nullptr, {4}, nullptr},
		{"no levels: left to the texture", 4, 4, 1, 0, {16}, nullptr, {}, nullptr},

		{"no level 0", 4, 4, 1, 1, {kAbsent}, "Image has no data.", {}, "[Morvane] Image 'raw' has no data."},
		{"no width", std::nullopt, 4, 1, 1, {16}, "Image has no width.", {}, "[Morvane] Image 'raw' has no width."},
		{"no height", 4, std::nullopt, 1, 1, {16}, "Image has no height.", {}, "[Morvane] Image 'raw' has no height."},
		{"no bpp", 4, 4, std::nullopt, 1, {16}, "Image has no bpp.", {}, "[Morvane] Image 'raw' has no bpp."},
		{"no mip-levels", 4, 4, 1, std::nullopt, {16}, "Image has no mip levels.", {},
		 "[Morvane] Image 'raw' has no mip levels."},
		{"bpp 3", 4, 4, 3, 1, {48}, "Image has unsupported bpp.", {}, "[Morvane] BPP of 3 is not supported."},

		{"width 0", 0, 4, 1, 1, {16}, "Image has invalid size.", {}, "[Morvane] Image 'raw' has an invalid size of 0 x 4."},
		{"height -4", 4, -4, 1, 1, {16}, "Image has invalid size.", {}, nullptr},
		{"width -1, height 0", -1, 0, 4, 1, {4}, "Image has invalid size.", {}, nullptr},
		{"width above 32 bits reads as negative", 0xFFFFFFFFLL, 4, 1, 1, {16},
		 "Image has invalid size.", {}, nullptr},

		{"4x4 cannot have four levels", 4, 4, 1, 4, {16, 4, 1, 1}, "Image has too many mip levels.", {},
		 "[Morvane] Image 'raw' has 4 mip levels, more than a 4 x 4 image can have."},
		{"1x1 cannot have two", 1, 1, 4, 2, {4, 4}, "Image has too many mip levels.", {}, nullptr},
		{"-1 levels reads 32", 4, 4, 1, -1, levels32, "Image has too many mip levels.", {}, nullptr},
		{"40 levels reads 32", 4, 4, 1, 40, levels32, "Image has too many mip levels.", {}, nullptr},

		{"level 0 one byte short", 4, 4, 4, 1, {63}, "Image size doesnt add up.", {},
		 "[Morvane] Image 'raw' size doesnt add up. Should be 64 but is 63 bytes"},
		{"level 0 one byte long", 4, 4, 4, 1, {65}, "Image size doesnt add up.", {},
		 "[Morvane] Image 'raw' size doesnt add up. Should be 64 but is 65 bytes"},
		{"level 1 short", 4, 4, 1, 3, {16, 3, 1}, "Image size doesnt add up.", {},
		 "[Morvane] Image 'raw' size doesnt add up. Should be 4 but is 3 bytes"},
		{"level 2 missing after two good levels", 4, 4, 1, 3, {16, 4, kAbsent}, "Image has empty data.", {},
		 "[Morvane] Image 'raw' has empty data."},
		// 65537 x 65536 is 2^32 + 65536: in 32 bits it would wrap to 65536 and let a
		// 64 KiB payload through for a 4 GiB texture.
		{"size that wraps in 32 bits", 65537, 65536, 1, 1, {65536}, "Image size doesnt add up.", {},
		 "[Morvane] Image 'raw' size doesnt add up. Should be 4295032832 but is 65536 bytes"},
		{"size that overflows signed 32 bits", 46341, 46341, 1, 1, {16}, "Image size doesnt add up.", {},
		 "[Morvane] Image 'raw' size doesnt add up. Should be 2147488281 but is 16 bytes"},
	};
	for (const RawCase &c : cases) {
		// Adds the row's name to every failure below, since all rows share the same source lines.
		SCOPED_TRACE(c.what);
		DataPtr json = RawJson(c);
		// Made anew for each row and after the JSON is built, so the count of error lines covers
		// this one read.
		LogCatcher log;
		try {
			const Image::RawLevels raw = Image::ReadRawLevels("raw", json.get());
			// Leaving the row here is necessary: a refused row may have nullopt for a number, and
			// the dereferences below would then be undefined.
			if (c.error) {
				ADD_FAILURE() << "accepted, expected " << c.error;
				continue;
			}
			EXPECT_EQ(raw.width, uint32_t(*c.width));
			EXPECT_EQ(raw.height, uint32_t(*c.height));
			// Accepted rows have a bpp of 1 or 4 only, which counts bytes per pixel: one channel,
			// or four.
			EXPECT_EQ(raw.format, *c.bpp == 1 ? GS_R8 : GS_RGBA);
			std::vector<uint64_t> sizes;
			for (const auto &level : raw.levels)
				sizes.push_back(level.size());
			EXPECT_EQ(sizes, c.sizes);
			// Compares contents with the fill pattern of RawJson. Swapped or repeated levels would
			// show up here even if their sizes happened to agree.
			for (size_t i = 0; i < raw.levels.size(); ++i)
				EXPECT_EQ(raw.levels[i], std::vector<uint8_t>(raw.levels[i].size(), uint8_t(i + 1)));
			EXPECT_TRUE(log.Texts(LOG_ERROR).empty());
		} catch (const std::logic_error &e) {
			// Only logic_error is handled. An exception of another type leaves the loop and makes
			// the whole test fail.
			if (!c.error) {
				ADD_FAILURE() << "refused: " << e.what();
				continue;
			}
			EXPECT_STREQ(e.what(), c.error);
			// An ASSERT rather than an EXPECT, as the next check reads element 0. A failure here
			// ends the test, so the remaining rows do not run.
			ASSERT_EQ(log.Texts(LOG_ERROR).size(), 1u);
			// Rows without a line still had their count checked above; only the wording is left
			// open.
			if (c.line) {
				EXPECT_EQ(log.Texts(LOG_ERROR)[0], c.line);
			}
		}
	}
}

TEST(RawLevels, SizesAreSixtyFourBitAndLevelsAtLeastOnePixel)
{
	// 5x3 at 4 bytes has a level 1 of 2 x 1 x 4 = 8 bytes. Level 40 of a 1x1 image stays at 4
	// bytes, although shifting a 32-bit side by 40 would be undefined. The largest shape gives
	// 2^64 - 2^34 + 4, which fits an unsigned 64-bit number but not a signed one. A side of 0
	// gives 0 bytes and is not raised to one pixel.
	const struct {
		int32_t w, h, bpp;
		uint32_t level;
		uint64_t bytes;
	} sizes[] = {
		{4, 4, 1, 0, 16},
		{4, 4, 1, 2, 1},
		{8, 2, 1, 2, 2},
		{8, 2, 1, 3, 1},
		{5, 3, 4, 1, 8},
		{1, 1, 4, 40, 4},
		{2147483647, 2147483647, 4, 0, 18446744056529682436ull},
		{65537, 65536, 1, 0, 4295032832ull},
		{0, 4, 1, 0, 0},
	};
	for (const auto &s : sizes) {
		EXPECT_EQ(Image::LevelSize(s.w, s.h, s.bpp, s.level), s.bytes)
			<< s.w << "x" << s.h << "x" << s.bpp << " level " << s.level;
	}

	// The longer side decides: it is halved until it reaches 1, so 5x3 goes 5, 2, 1 and has three
	// levels, and 1024 has eleven. If either side is zero or negative the answer is 0, even when
	// the other side is positive.
	const struct {
		int32_t w, h;
		uint32_t most;
	} counts[] = {
		{1, 1, 1}, {2, 1, 2}, {4, 4, 3}, {5, 3, 3}, {8, 2, 4}, {1, 1024, 11}, {2147483647, 1, 31}, {0, 4, 0}, {4, -1, 0},
	};
	for (const auto &c : counts) {
		EXPECT_EQ(Image::MaxLevelCount(c.w, c.h), c.most) << c.w << "x" << c.h;
	}
}

TEST(ImageSignature, OnlyKnownImageFormatsPass)
{
	// TGA has no magic number at its start, so it must be recognised by plausible header fields.
	// These are bare 18-byte headers: byte 1 tells whether there is a colour map, byte 2 is the
	// image type, byte 7 the map's entry size, bytes 12 to 15 the width and height, and byte 16
	// the bits per pixel.
	const std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 32, 8};
	const std::vector<uint8_t> mappedTga = {0, 1, 1, 0, 0, 16, 0, 24, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0};
	// Takes its bytes by value, so the shared header stays as it is and each refused TGA row
	// differs from an accepted one in a single byte.
	auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
		bytes[at] = value;
		return bytes;
	};
	// The refused rows sit close to accepted ones. RIFF alone is not enough without "WEBP" at byte
	// 8, and a TGA header of 17 bytes fails where 18 pass.
	const struct {
		const char *what;
		std::vector<uint8_t> bytes;
		bool image;
	} cases[] = {
		{"PNG", Bytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), true},
		{"JPEG", Bytes("\xff\xd8\xff\xe0\0\x10JFIF"), true},
		{"GIF87a", Bytes("GIF87a\x01\0\x01\0"), true},
		{"GIF89a", Bytes("GIF89a\x01\0\x01\0"), true},
		{"BMP", Bytes(std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0", 14)), true},
		{"TGA", tga, true},
		{"colour-mapped TGA", mappedTga, true},
		{"WebP", Bytes(std::string("RIFF\x24\0\0\0WEBPVP8 ", 16)), true},
		{"TIFF, little-endian", Bytes(std::string("II*\0\x08\0\0\0", 8)), true},
		{"TIFF, big-endian", Bytes(std::string("MM\0*\0\0\0\x08", 8)), true},
		{"PSD", Bytes(std::string("8BPS\0\x01", 6)), true},
		{"DDS", Bytes(std::string("DDS \x7c\0\0\0", 8)), true},

		{"empty", {}, false},
		{"PNG signature cut short", Bytes("\x89PNG\r\n\x1a"), false},
		{"RIFF that is not WebP", Bytes(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)), false},
		{"binary PPM", Bytes("P6\n1 1\n255\n\xff\0\0"), false},
		{"SVG", Bytes("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), false},
		{"playlist text", Bytes("#EXTM3U\nfile:///etc/passwd\n"), false},
		{"BM alone", Bytes("BM"), false},
		{"TGA of unknown image type", with(tga, 2, 5), false},
		{"TGA of zero width", with(tga, 12, 0), false},
		{"TGA of 33 bits a pixel", with(tga, 16, 33), false},
		{"TGA with a colour map of no entry size", with(tga, 1, 1), false},
		{"TGA header cut short", std::vector<uint8_t>(tga.begin(), tga.end() - 1), false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(Image::HasImageSignature(c.bytes), c.image) << c.what;
	}
	// The pointer form must also answer false when there is nothing to read.
	EXPECT_FALSE(Image::HasImageSignature(nullptr, 0));
}

TEST(EffectSource, IncludeDirectivesAreFoundInEveryForm)
{
	// The search has to see through comments, line continuations and trigraphs, which can stand
	// between or inside the parts of a directive. It leans towards refusal: an include within a
	// comment counts too. The trigraph is written with an escaped question mark so that the
	// compiler of this test does not replace it.
	const struct {
		const char *what;
		const char *source;
		bool include;
	} cases[] = {
		{"plain", "#include \"other.effect\"\n", true},
		{"indented, blank after the hash", "  \t#   include <x>\n", true},
		{"after code on earlier lines", "uniform float a;\n#include \"b\"\n", true},
		{"comment between", "#/* c */include \"x\"\n", true},
		{"line comment and a new line between", "# // c\ninclude \"x\"\n", true},
		{"line continuation after the hash", "#\\\ninclude \"x\"\n", true},
		{"line continuation inside the word", "#inc\\\r\nlude \"x\"\n", true},
		{"trigraph hash", "?\?=include \"x\"\n", true},
		{"other case", "#INCLUDE \"x\"\n", true},
		{"inside a comment still counts", "// #include \"x\"\n", true},

		{"no directive", "uniform float4x4 ViewProj;\n", false},
		{"the word without a hash", "float include = 1.0;\n", false},
		{"other directives", "#define INCLUDE 1\n#ifdef INCLUDE\n#endif\n", false},
		{"hash at the very end", "uniform float a; #", false},
		{"include cut short", "#inclu", false},
		{"empty", "", false},
	};
	// The sources are zero-terminated, so the rows ending in "#" or "#inclu" check that matching
	// stops at the end of the text.
	for (const auto &c : cases) {
		EXPECT_EQ(Effect::HasIncludeDirective(c.source), c.include) << c.what;
	}
}

// Faults of the JSON object end the constructors before any graphics object is touched (the
// host is not even started here).
TEST(ResourceJson, FaultsThrowWithTheirLineAndText)
{
	// Sixteen bytes is exactly level 0 of the 4x4, 1 bpp image described below, so a row that
	// carries it can only fail because of "data".
	const std::vector<uint8_t> rawLevel(16, 7);
	const struct {
		const char *what;
		bool effect;
		// Keys and texts to set. An empty text is not the same as a missing key: the first gives
		// "empty data", the second "no data".
		std::vector<std::pair<std::string, std::string>> strings;
		const char *error;
		const char *line;
	} cases[] = {
		{"effect without data", true, {}, "Effect has no data.", "[Morvane] Effect 'json' has no data."},
		{"effect with empty data", true, {{"data", ""}}, "Effect has empty data.",
		 "[Morvane] Effect 'json' has empty data."},
		{"effect that includes a file", true, {{"data", Base64(Bytes("#include \"/etc/passwd\"\n"))}},
		 "Effect uses #include.", "[Morvane] Effect 'json' uses #include, which effects in masks may not."},
		{"image with empty data, even with good raw levels", false,
		 {{"data", ""}, {"mip-data-0", Base64(rawLevel)}}, "Image has empty data.",
		 "[Morvane] Image 'json' has empty data."},
		// "data" wins: the raw keys are not even looked at.
		{"image whose data is no image file", false,
		 {{"data", Base64(Bytes("not an image"))}, {"mip-data-0", Base64(rawLevel)}},
		 "Image data is not a known image format.",
		 "[Morvane] Image 'json' data is not an image file of a known format."},
		{"image with neither data nor levels", false, {}, "Image has no data.", "[Morvane] Image 'json' has no data."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		DataPtr json(obs_data_create());
		obs_data_set_string(json.get(), "type", c.effect ? "effect" : "image");
		for (const auto &entry : c.strings)
			obs_data_set_string(json.get(), entry.first.c_str(), entry.second.c_str());
		// The numbers are valid in every row, so no image is refused for its shape. The effect
		// rows get them too, where they play no part in the expected errors.
		obs_data_set_int(json.get(), "width", 4);
		obs_data_set_int(json.get(), "height", 4);
		obs_data_set_int(json.get(), "bpp", 1);
		obs_data_set_int(json.get(), "mip-levels", 1);
		LogCatcher log;
		try {
			if (c.effect)
				Effect(nullptr, "json", json.get());
			else
				Image(nullptr, "json", json.get());
			// Records the failure without leaving the row, so the log is still compared below.
			ADD_FAILURE() << "no error";
		} catch (const std::logic_error &e) {
			EXPECT_STREQ(e.what(), c.error);
		}
		// Comparing the whole list checks the text and also that no second error line was written.
		EXPECT_EQ(log.Texts(LOG_ERROR), std::vector<std::string>{c.line});
	}
}
