// "Let It Snow": a red knitted beanie with a cream cuff and a fluffy pompom, and snowflakes
// drifting down round the head. The beanie's crown is an embedded OBJ file, the cuff vertex
// and index arrays, the pompom the built-in sphere; the snow is an emitter, and the flakes
// that fall behind the head are hidden by its occluder.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "../Canvas.h"
#include "../Document.h"
#include "../Geometry.h"

namespace MaskGen {

namespace Snow {

constexpr double kCentreY = -3.7, kCentreZ = -6.2;
constexpr double kRadiusX = 4.85, kRadiusY = 5.4, kRadiusZ = 5.15;
constexpr double kBrimAngle = 84.0 * kPi / 180;

// The top of an ellipsoid round the head, from its top (v = 0) to the brim (v = 1).
inline Mesh Crown()
{
	Mesh crown;
	const int segments = 64, rings = 24;
	std::vector<std::vector<int>> grid(rings + 1);
	for (int j = 0; j <= rings; ++j) {
		const double phi = std::max(1e-3, kBrimAngle * j / rings);
		for (int i = 0; i <= segments; ++i) {
			const double theta = kPi + 2 * kPi * i / segments; // the seam at the back
			const V3 d = {std::sin(phi) * std::sin(theta), -std::cos(phi), std::sin(phi) * std::cos(theta)};
			const V3 p = {kRadiusX * d.x, kCentreY + kRadiusY * d.y, kCentreZ + kRadiusZ * d.z};
			const V3 n = {d.x / kRadiusX, d.y / kRadiusY, d.z / kRadiusZ};
			grid[j].push_back(crown.Add(p, n, double(i) / segments, double(j) / rings));
		}
	}
	for (int j = 0; j < rings; ++j)
		for (int i = 0; i < segments; ++i)
			crown.AddQuad(grid[j][i], grid[j][i + 1], grid[j + 1][i + 1], grid[j + 1][i]);
	return crown;
}

inline Mesh Cuff()
{
	const double s = std::sin(kBrimAngle);
	const double y = kCentreY - kRadiusY * std::cos(kBrimAngle) + 0.15;
	return Tube(
		[=](double t) {
			const double a = 2 * kPi * t;
			return V3{(kRadiusX * s + 0.12) * std::sin(a), y, kCentreZ + (kRadiusZ * s + 0.12) * std::cos(a)};
		},
		[](double) { return 0.55; }, 96, 16);
}

inline Rgba Knit(double u, double v)
{
	// Rows of v-shaped stitches: u round the head, v from the top to the brim.
	const double column = std::fmod(u * 40, 1.0);
	const double slant = std::fabs(column - 0.5) * 2;
	const double row = std::fmod(v * 18 + slant * 0.45, 1.0);
	const double stitch = 0.6 + 0.4 * std::sin(row * kPi) * (0.75 + 0.25 * std::sin(column * kPi));
	Rgba c = Colour(204, 28, 40);
	// A cream band of little diamonds above the cuff.
	const double band = Smooth(0.62, 0.64, v) * (1 - Smooth(0.8, 0.82, v));
	const double du = std::fmod(u * 22, 1.0) - 0.5, dv = (v - 0.71) / 0.09;
	const double diamond = std::fabs(du) * 2 + std::fabs(dv);
	c = Mix(c, Colour(246, 238, 222), band * (1 - Smooth(0.55, 0.7, diamond)));
	return Scaled(c, stitch);
}

inline Rgba Flake(double u, double v)
{
	const double x = u * 2 - 1, y = v * 2 - 1;
	const double r = std::hypot(x, y);
	double a = std::atan2(y, x);
	a = std::fmod(a + 13 * kPi / 6, kPi / 3) - kPi / 6; // one arm, mirrored
	const double px = r * std::cos(a), py = std::fabs(r * std::sin(a));
	double d = std::max(py - 0.07, px - 0.9);
	for (double at : {0.4, 0.65}) {
		// Side branches at 60 degrees.
		const double bx = px - at, by = py;
		const double along = bx * 0.5 + by * 0.866;
		if (along > 0 && along < 0.28)
			d = std::min(d, std::fabs(bx * 0.866 - by * 0.5) - 0.055);
	}
	d = std::min(d, r - 0.16);
	Rgba c = Over(Rgba{0.45, 0.6, 0.85, 0.6 * Inside(d - 0.09, 0.05)}, Colour(255, 255, 255), Inside(d, 0.035));
	return c;
}

} // namespace Snow

inline Document LetItSnow()
{
	using namespace Snow;
	Document mask("Let It Snow", "A red knitted beanie with a fluffy pompom, and snowflakes drifting down.");
	// Wool barely shines.
	mask.AddStudioLights(0.8, 0.45, 0.12);
	mask.AddHeadOccluder();

	mask.AddResource("knitImage", Canvas(256, 128, Knit, 2).RawImage());
	mask.AddResource("cuffImage", Canvas(16, 128, [](double u, double v) {
					      (void)u;
					      return Scaled(Colour(246, 238, 222), 0.8 + 0.2 * std::fabs(std::sin(v * 96 * kPi)));
				      }).RawImage());
	mask.AddResource("pompomImage", Canvas(64, 64, [](double u, double v) {
						return Scaled(Colour(250, 248, 244), 0.82 + 0.3 * Noise(u, v, 24, 17));
					}).RawImage());
	mask.AddResource("flakeImage", Canvas(64, 64, Flake).RawImage());
	mask.AddResource("crownMesh", Crown().ObjResource("beanie"));
	mask.AddResource("cuffMesh", Cuff().ArrayResource());
	mask.AddResource("knitMaterial", Document::Material("effectPhong", "knitImage"));
	mask.AddResource("cuffMaterial", Document::Material("effectPhong", "cuffImage"));
	mask.AddResource("pompomMaterial", Document::Material("effectPhong", "pompomImage"));
	mask.AddResource("flakeMaterial", Document::Material("effectDefault", "flakeImage", false, "neither"));
	mask.AddModel("crownModel", "crownMesh", "knitMaterial");
	mask.AddModel("cuffModel", "cuffMesh", "cuffMaterial");
	mask.AddModel("pompomModel", "meshSphere", "pompomMaterial");
	mask.AddModel("flakeModel", "meshQuad", "flakeMaterial");
	// Flakes leave slowly and fall under a gentle pull: an emitter's start speed grows with
	// the length of the tick it is born in, so the snow is spread by five emitters across
	// the head rather than by fast starts, and stays by the head when ticks run long.
	mask.AddResource("snowfall", Json()
					     .Set("type", "emitter")
					     .Set("model", "flakeModel")
					     .Set("lifetime", 3.6)
					     .Set("rate-min", 4.0)
					     .Set("rate-max", 6.0)
					     .Set("num-particles", 32)
					     .Set("initial-velocity-min", Vec3(-40, 0, -30))
					     .Set("initial-velocity-max", Vec3(40, 40, 30))
					     .Set("friction", 0.99)
					     .Set("force-min", Vec3(-0.9, 1.8, -0.2))
					     .Set("force-max", Vec3(0.9, 2.6, 0.2))
					     .Set("scale-start", 0.6)
					     .Set("scale-end", 0.5)
					     .Set("alpha-start", 1.0)
					     .Set("alpha-end", 0.4));

	mask.AddPart("beanie", Part("root").Turned(-0.06, 0, 0).Draw("crownModel").Draw("cuffModel"));
	mask.AddPart("beaniePompom",
		     Part("beanie").At(0, kCentreY - kRadiusY - 0.9, kCentreZ).Scaled(1.25).Draw("pompomModel"));
	const double across[5][2] = {{-5.0, -5.0}, {-2.6, -3.0}, {0.0, -2.0}, {2.6, -3.0}, {5.0, -5.0}};
	for (int k = 0; k < 5; ++k)
		mask.AddPart("snowfall" + std::to_string(k + 1),
			     Part("root").At(across[k][0], -9.8 + 0.3 * (k % 2), across[k][1]).Draw("snowfall"));
	return mask;
}

} // namespace MaskGen
