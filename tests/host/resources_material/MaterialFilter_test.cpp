// Which mip level a material's texture is sampled from on a surface seen nearly edge on, in
// the live host: the filter words as the masks mean them, and no anisotropic filter on a
// software rasterizer (Mesa's can hold a frame up for seconds on such a surface).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MaterialHostFixture.h"
#include "MaterialHostSupport.h"
#include "TestHost.h"
#include "gs/GraphicsContext.h"
#include "gs/Rasterizer.h"
#include "mask/resources/Material.h"

namespace {

using Mask::Resource::Material;
using FilterMode = Material::FilterMode;
using MaterialHostTest::Draw;
using MaterialHostTest::PixelOf;

// A 64 x 64 image whose mip levels are solid red, green, blue, then white: the colour drawn
// says which level was sampled.
std::string LevelColouredImage()
{
	const uint8_t colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
	std::string json = R"({"type": "image", "width": 64, "height": 64, "bpp": 4, "mip-levels": 7)";
	for (uint32_t level = 0, side = 64; level < 7; level++, side /= 2) {
		std::vector<uint8_t> pixels(size_t(side) * side * 4, 255);
		for (size_t i = 0; level < 3 && i < pixels.size(); i += 4)
			for (int c = 0; c < 3; c++)
				pixels[i + c] = colours[level][c];
		json += R"(, "mip-data-)" + std::to_string(level) + R"(": ")" +
			TestHost::Base64(pixels.data(), pixels.size()) + "\"";
	}
	return json + "}";
}

// The quad spans 6 x 6 units (96 pixels) of the view, turned 80 degrees about x, so it
// covers 96 x 17 pixels: across a pixel the texture moves 0.7 texels along x and 3.8 along
// y. A trilinear filter takes the level of the steeper direction (about 2, blue); an
// anisotropic one up to 8 times finer (level 0, red).
std::string Document(const std::string &filterEntry)
{
	return R"({"parts": {"p": {"rotation": {"x": 1.3963, "y": 0, "z": 0}, "scale": {"x": 3, "y": 3, "z": 3},
	                           "resource": "quad"}},
	           "resources": {"levels": )" +
	       LevelColouredImage() + R"(,
	             "m": {"type": "material", "effect": "effectDefault", "culling": "neither")" + filterEntry +
	       R"(, "parameters": {"image": {"type": "image", "value": "levels"}}},
	             "quad": {"type": "model", "mesh": "meshQuad", "material": "m"}}})";
}

class MaterialFilter : public MaterialHostTest::MaskTest {};

TEST_F(MaterialFilter, OnTheSoftwareRasterizerEveryFilterTakesTheLevelOfTheSteeperDirection)
{
	{
		GS::GraphicsContext context;
		ASSERT_TRUE(GS::SoftwareRasterizer()) << "renderer '" << GS::RendererName() << "'";
	}
	// Without a word the filter is anisotropic.
	for (const std::string &entry : {std::string(), std::string(R"(, "filter": "anisotropic")"),
					std::string(R"(, "filter": "linear")")}) {
		SCOPED_TRACE(entry.empty() ? "no filter word" : entry);
		mask = std::make_unique<Mask::MaskData>();
		Load(Document(entry));
		const MaterialHostTest::Picture picture = Draw(*mask);
		const uint8_t *p = picture.At(uint32_t(PixelOf(0.0f)), uint32_t(PixelOf(0.0f)));
		EXPECT_GT(int(p[2]), 180) << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
		EXPECT_LT(int(p[0]), 40) << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
	}
}

TEST(MaterialAnisotropy, OnlyAnisotropicAsksForItAndOnlyOnAHardwareRasterizer)
{
	EXPECT_EQ(Material::SamplerAnisotropy(FilterMode::Anisotropic, false), Material::kMaxAnisotropy);
	EXPECT_EQ(Material::SamplerAnisotropy(FilterMode::Anisotropic, true), 1);
	for (FilterMode filter : {FilterMode::Point, FilterMode::Linear, FilterMode::MinMagLinearMipPoint})
		for (bool software : {false, true})
			EXPECT_EQ(Material::SamplerAnisotropy(filter, software), 1);
}

TEST(RasterizerName, MesasSoftwareRasterizersAreKnownByName)
{
	EXPECT_TRUE(GS::IsSoftwareRasterizerName("llvmpipe (LLVM 15.0.6, 256 bits)"));
	EXPECT_TRUE(GS::IsSoftwareRasterizerName("softpipe"));
	EXPECT_FALSE(GS::IsSoftwareRasterizerName("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)"));
	EXPECT_FALSE(GS::IsSoftwareRasterizerName(""));
}

} // namespace
