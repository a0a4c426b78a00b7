// Embedded payloads: base64 text, then zlib inflation of streams that begin 78 9C.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "Payloads.h"
#include "utils/Utils.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The payloads are built independently of the decoder under test.
using TestHost::Base64;
using TestHost::Deflate;
using TestHost::WithLength;

const Bytes Twelve = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};

} // namespace

TEST(Base64Decode, TextLayerVectors)
{
	struct Case {
		std::string text;
		Bytes bytes;
	};
	const Case cases[] = {
		{"", {}},
		{"Q", {}},
		{"QQ==", {0x41}},
		{"QQ", {0x41}},
		{"QUI", {0x41, 0x42}},
		{"QUI=", {0x41, 0x42}},
		{"QUJD", {0x41, 0x42, 0x43}},
		{"QUJD\nREVG", {0x41, 0x42, 0x43}},
		{"QUJD REVG", {0x41, 0x42, 0x43}},
		{"QU=JD", {0x41}},
		{"=QUJD", {}},
		{"QUJDREVG", {0x41, 0x42, 0x43, 0x44, 0x45, 0x46}},
		{"+/+/", {0xFB, 0xFF, 0xBF}},
		{"////", {0xFF, 0xFF, 0xFF}},
		{"AAAA", {0x00, 0x00, 0x00}},
		{"QUJD\xC3\xA9QQ==", {0x41, 0x42, 0x43}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Utils::Base64Decode(c.text), c.bytes) << "text: " << c.text;
}

TEST(Base64Decode, RoundTripsEveryByteValue)
{
	Bytes all;
	for (int i = 0; i < 256; ++i)
		all.push_back(static_cast<uint8_t>(i));
	for (size_t len : {size_t(1), size_t(2), size_t(3), size_t(255), size_t(256)}) {
		const Bytes part(all.begin(), all.begin() + len);
		EXPECT_EQ(Utils::Base64Decode(Base64(part)), part) << "length " << len;
	}
}

TEST(DecodeData, PassesNonCompressedBytesUnchanged)
{
	const Bytes deflatedBest = Deflate(Twelve, 9);
	ASSERT_EQ(deflatedBest[1], 0xDA);
	const Bytes cases[] = {
		{},
		{0x78},
		{0x9C, 0x78, 1, 2, 3, 4, 5, 6, 7, 8},
		{0x78, 0x01, 1, 2, 3, 4, 5, 6, 7, 8},
		WithLength(deflatedBest, Twelve.size()),
		{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
	};
	for (const Bytes &bytes : cases)
		EXPECT_EQ(Utils::DecodeData(Base64(bytes)), bytes);
}

TEST(DecodeData, InflatesToTheDeclaredLength)
{
	const Bytes stream = Deflate(Twelve, Z_DEFAULT_COMPRESSION);
	ASSERT_EQ(stream[0], 0x78);
	ASSERT_EQ(stream[1], 0x9C);

	Bytes padded = Twelve;
	padded.resize(16, 0);
	struct Case {
		uint64_t declared;
		Bytes expected;
	};
	const Case cases[] = {
		{12, Twelve},
		{10, Bytes(Twelve.begin(), Twelve.begin() + 10)},
		{16, padded},
		{0, {}},
		// Only the low 32 bits of the trailer count.
		{0xDEADBEEF0000000Cull, Twelve},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Utils::DecodeData(Base64(WithLength(stream, c.declared))), c.expected)
			<< "declared " << c.declared;
}

TEST(DecodeData, InflatesALargePayload)
{
	Bytes plain(300000);
	for (size_t i = 0; i < plain.size(); ++i)
		plain[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
	const Bytes decoded = Utils::DecodeData(Base64(WithLength(Deflate(plain, 6), plain.size())));
	EXPECT_EQ(decoded, plain);
}

TEST(DecodeData, DamagedStreamStillGivesTheDeclaredLength)
{
	Bytes stream = Deflate(Twelve, Z_DEFAULT_COMPRESSION);
	stream.resize(stream.size() - 4); // no adler checksum, the end cut off
	const Bytes decoded = Utils::DecodeData(Base64(WithLength(stream, 12)));
	EXPECT_EQ(decoded.size(), 12u);
}

TEST(DecodeData, CompressedPayloadTooShortForItsTrailerFails)
{
	// 78 9C and fewer than 8 more bytes: no room for the length trailer.
	for (size_t extra = 0; extra < 8; ++extra) {
		Bytes bytes = {0x78, 0x9C};
		bytes.resize(2 + extra, 0xFF);
		EXPECT_THROW(Utils::DecodeData(Base64(bytes)), std::runtime_error) << extra << " extra bytes";
	}
	// Exactly the header and the trailer is well-formed (an empty stream declaring 0 bytes).
	EXPECT_TRUE(Utils::DecodeData(Base64(WithLength({0x78, 0x9C}, 0))).empty());
}

TEST(DecodeData, DeclaredLengthBeyondTheLimitsFails)
{
	const Bytes stream = Deflate(Twelve, Z_DEFAULT_COMPRESSION);
	const uint64_t ratioLimit = Utils::MaxInflateRatio * stream.size();
	EXPECT_NO_THROW(Utils::DecodeData(Base64(WithLength(stream, ratioLimit))));
	EXPECT_THROW(Utils::DecodeData(Base64(WithLength(stream, ratioLimit + 1))), std::runtime_error);
	EXPECT_THROW(Utils::DecodeData(Base64(WithLength(stream, 0xFFFFFFFFull))), std::runtime_error);

	// A megabyte of zeros deflates about a thousandfold: near the ratio, yet accepted.
	const Bytes zeros(1024 * 1024, 0);
	const Bytes zstream = Deflate(zeros, Z_DEFAULT_COMPRESSION);
	EXPECT_EQ(Utils::DecodeData(Base64(WithLength(zstream, zeros.size()))), zeros);
	// Bytes after the stream's end bulk it up so that only the absolute cap applies.
	Bytes big = zstream;
	big.resize(zstream.size() + 300000, 0);
	ASSERT_GT(Utils::MaxInflateRatio * big.size(), Utils::MaxInflatedSize + 1);
	EXPECT_THROW(Utils::DecodeData(Base64(WithLength(big, Utils::MaxInflatedSize + 1))),
		     std::runtime_error);
}
