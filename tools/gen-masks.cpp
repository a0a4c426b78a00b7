// Writes the ten shipped masks (data/masks/mask1.json ... mask10.json, the "Mask 1" to
// "Mask 10" choices), or into the folder given as the first argument. Every texture, mesh and
// effect in them is made here, procedurally; nothing is read from elsewhere, and no clock or
// unseeded randomness is used, so running it again gives the same bytes.
//
//   gen-masks [output folder]   (default: the source tree's data/masks)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "maskgen/Document.h"
#include "maskgen/masks/CoolShades.h"
#include "maskgen/masks/DevilHorns.h"
#include "maskgen/masks/DizzyStars.h"
#include "maskgen/masks/GoldenHalo.h"
#include "maskgen/masks/HeroPaint.h"
#include "maskgen/masks/Kitty.h"
#include "maskgen/masks/LetItSnow.h"
#include "maskgen/masks/PartyTime.h"
#include "maskgen/masks/RoyalCrown.h"
#include "maskgen/masks/SpaceHelmet.h"

namespace {

using MaskGen::Document;

bool Write(const std::string &path, const Document &mask)
{
	FILE *file = std::fopen(path.c_str(), "wb");
	if (!file) {
		std::fprintf(stderr, "gen-masks: cannot write %s\n", path.c_str());
		return false;
	}
	const std::string text = mask.Dump();
	const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
	if (std::fclose(file) != 0 || !ok) {
		std::fprintf(stderr, "gen-masks: cannot write %s\n", path.c_str());
		return false;
	}
	std::printf("%s: %zu bytes\n", path.c_str(), text.size());
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	const std::string folder = argc > 1 ? argv[1] : MORVANE_SOURCE_DIR "/data/masks";
	// "Mask 2" is the default choice: the sunglasses, which suit nearly everyone.
	Document (*const masks[])() = {
		MaskGen::PartyTime, MaskGen::CoolShades, MaskGen::DevilHorns, MaskGen::GoldenHalo,
		MaskGen::Kitty,     MaskGen::RoyalCrown, MaskGen::DizzyStars, MaskGen::LetItSnow,
		MaskGen::HeroPaint, MaskGen::SpaceHelmet,
	};
	bool ok = true;
	for (size_t i = 0; i < sizeof(masks) / sizeof(masks[0]); ++i)
		ok = Write(folder + "/mask" + std::to_string(i + 1) + ".json", masks[i]()) && ok;
	return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
