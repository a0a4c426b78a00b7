// "Party Time": a striped party hat worn at an angle, a shiny clown nose, and confetti that
// bursts from the hat's pompom. The hat is the built-in cone, the nose and pompom the built-in
// sphere; the confetti is an emitter whose pieces each pick a colour from a sprite sequence.
#pragma once

#include <cmath>

#include "../Canvas.h"
#include "../Document.h"

namespace MaskGen {

namespace Party {

inline Rgba HatStripes(double u, double v)
{
	const Rgba colours[3] = {Colour(236, 44, 140), Colour(255, 206, 44), Colour(36, 186, 230)};
	// Stripes winding round the cone (v runs from the tip, 0, to the brim, 1).
	const double band = u * 6 + v * 1.6;
	const int k = int(std::floor(band)) % 3;
	const double f = band - std::floor(band);
	Rgba c = Mix(colours[k], colours[(k + 1) % 3], Smooth(0.93, 1.0, f));
	// White dots between the stripes.
	const double du = std::fmod(u * 18 + 4 * v, 1.0) - 0.5, dv = std::fmod(v * 9, 1.0) - 0.5;
	c = Over(c, Colour(255, 255, 255), Inside(std::hypot(du * 0.5, dv * 0.9) - 0.13, 0.03) * Smooth(0.15, 0.3, v));
	// A white trim at the brim.
	c = Over(c, Colour(250, 250, 250), Smooth(0.9, 0.93, v));
	return c;
}

// Eight pieces of confetti, two rows of four: strips, dots, stars and squiggles in bright
// colours.
inline Rgba Confetti(double u, double v)
{
	const Rgba colours[8] = {Colour(236, 44, 140), Colour(255, 206, 44), Colour(36, 186, 230), Colour(120, 220, 70),
				 Colour(255, 120, 30),  Colour(170, 90, 240), Colour(255, 255, 255), Colour(240, 60, 60)};
	const int col = std::min(3, int(u * 4)), row = std::min(1, int(v * 2));
	const int k = row * 4 + col;
	const double x = (u * 4 - col) * 2 - 1, y = (v * 2 - row) * 2 - 1;
	double d = 0;
	switch (k % 4) {
	case 0:
		d = BoxDistance(x, y, 0, 0, 0.75, 0.32, 0.08);
		break;
	case 1:
		d = CircleDistance(x, y, 0, 0, 0.6);
		break;
	case 2:
		d = StarDistance(x, y, 0, 0.05, 5, 0.34, 0.85);
		break;
	default:
		d = std::fabs(y - 0.35 * std::sin(x * 5)) - 0.17 + Smooth(0.75, 0.85, std::fabs(x)) * 0.5;
		break;
	}
	Rgba c = colours[k];
	c.a = Inside(d, 0.06);
	return c;
}

} // namespace Party

inline Document PartyTime()
{
	using namespace Party;
	Document mask("Party Time", "A striped party hat worn at an angle, a shiny clown nose and a shower of confetti.");
	mask.AddStudioLights();
	mask.AddHeadOccluder();

	mask.AddResource("hatImage", Canvas(256, 256, HatStripes).RawImage());
	mask.AddResource("noseImage", Canvas(16, 16, [](double, double) { return Colour(222, 24, 36); }).RawImage());
	mask.AddResource("pompomImage", Canvas(64, 64, [](double u, double v) {
						return Mix(Colour(255, 255, 255), Colour(255, 220, 240),
							   Noise(u, v, 16, 3) * 0.8);
					}).RawImage());
	mask.AddResource("confettiSheet", Canvas(256, 128, Confetti).PngImage());
	// Each piece starts on a random frame and keeps it: its colour and shape.
	mask.AddResource("confettiSequence", Json()
						     .Set("type", "sequence")
						     .Set("image", "confettiSheet")
						     .Set("rows", 2)
						     .Set("cols", 4)
						     .Set("first", 0)
						     .Set("last", 7)
						     .Set("rate", 0.0)
						     .Set("random-start", true));

	mask.AddResource("hatMaterial", Document::Material("effectPhong", "hatImage"));
	mask.AddResource("noseMaterial", Document::Material("effectPhong", "noseImage"));
	mask.AddResource("pompomMaterial", Document::Material("effectPhong", "pompomImage"));
	mask.AddResource("confettiMaterial", Document::Material("effectDefault", "confettiSequence", false, "neither"));
	mask.AddModel("hatModel", "meshCone", "hatMaterial");
	mask.AddModel("noseModel", "meshSphere", "noseMaterial");
	mask.AddModel("pompomModel", "meshSphere", "pompomMaterial");
	mask.AddModel("confettiModel", "meshQuad", "confettiMaterial");
	// Slow starts: an emitter's start speed grows with the length of the tick a piece is born
	// in, and the pieces must stay by the head when ticks run long.
	mask.AddResource("confetti", Json()
					     .Set("type", "emitter")
					     .Set("model", "confettiModel")
					     .Set("lifetime", 2.6)
					     .Set("rate-min", 18.0)
					     .Set("rate-max", 30.0)
					     .Set("num-particles", 100)
					     .Set("initial-velocity-min", Vec3(-45, -120, -30))
					     .Set("initial-velocity-max", Vec3(45, -50, 30))
					     .Set("force", Vec3(0, 6.5, 0))
					     .Set("friction", 0.985)
					     .Set("scale-start", 0.5)
					     .Set("scale-end", 0.4)
					     .Set("alpha-start", 1.0)
					     .Set("alpha-end", 0.6));

	// The hat sits on the crown, tipped to one side; its brim sinks into the head.
	const double tilt = 0.75, tip = 2.45;
	mask.AddPart("hat", Part("root").At(2.1, -8.5, -5.2).Turned(0.1, 0, tilt));
	mask.AddPart("hatCone", Part("hat").Scaled(2.0, 2.3, 2.0).Draw("hatModel"));
	mask.AddPart("hatPompom", Part("hat").At(0, -tip, 0).Scaled(0.48).Draw("pompomModel"));
	// At the tip, unscaled and unturned, so the pieces leave it upwards at the speeds given
	// and fall back round the head.
	mask.AddPart("hatTip", Part("root").At(2.1 + tip * std::sin(tilt), -8.5 - tip * std::cos(tilt), -5.2).Draw("confetti"));
	mask.AddPart("clownNose", Part("root").At(0, 0.05, -0.15).Scaled(0.85).Draw("noseModel"));
	return mask;
}

} // namespace MaskGen
