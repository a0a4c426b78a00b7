// "Royal Crown": a gold crown with eight points and a band of jewels (vertex and index arrays,
// lit), its back half passing behind the head's occluder, and sparkles that twinkle around it
// (an emitter whose particles each play a sprite sequence of their own).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "../Canvas.h"
#include "../Document.h"
#include "../Geometry.h"

namespace MaskGen {

namespace Crown {

constexpr int kPoints = 8;
constexpr double kBandHeight = 1.05; // above the bottom
constexpr double kPointHeight = 1.2; // above the band

// Height of the top edge above the bottom at angle t (0 at the front).
inline double TopEdge(double t)
{
	const double phase = std::fmod(t / (2 * kPi) * kPoints + 100.5, 1.0) - 0.5; // 0 at a point
	const double point = std::pow(1 - std::fabs(phase) * 2, 1.6);
	return kBandHeight + kPointHeight * point;
}

// The crown around the y axis: radius rx across, rz front to back, bottom at y = 0 (height
// grows upwards, towards -y). Outside and inside; texture u round, v from the highest point
// (0) to the bottom (1).
inline Mesh Band()
{
	Mesh band;
	const double rx = 3.15, rz = 3.5;
	const int segments = 192, rows = 6;
	const double top = kBandHeight + kPointHeight;
	for (double side : {1.0, -1.0}) {
		std::vector<std::vector<int>> grid(rows + 1);
		for (int j = 0; j <= rows; ++j)
			for (int i = 0; i <= segments; ++i) {
				const double t = 2 * kPi * i / segments + kPi; // the seam at the back
				const double h = TopEdge(t) * double(j) / rows;
				// Flaring out a little towards the top.
				const double flare = 1 + 0.06 * h / top - (side < 0 ? 0.035 : 0);
				const V3 p = {rx * flare * std::sin(t), -h, rz * flare * std::cos(t)};
				V3 n = Normalized({std::sin(t) / rx, -0.06, std::cos(t) / rz});
				if (side < 0)
					n = n * -1;
				grid[j].push_back(band.Add(p, n, double(i) / segments, 1 - h / top));
			}
		for (int j = 0; j < rows; ++j)
			for (int i = 0; i < segments; ++i)
				band.AddQuad(grid[j][i], grid[j][i + 1], grid[j + 1][i + 1], grid[j + 1][i]);
	}
	return band;
}

inline Rgba Gold(double u, double v)
{
	const double top = kBandHeight + kPointHeight;
	const double h = (1 - v) * top; // height above the bottom
	Rgba c = Mix(Colour(176, 118, 22), Colour(255, 214, 96), 0.5 + 0.5 * std::sin(h * 3.1 + 0.6));
	c = Scaled(c, 0.95 + 0.1 * Noise(u * 4, v, 32, 21));
	// Raised rims at the bottom and along the top of the band.
	const double rim = std::min(std::fabs(h - 0.12), std::fabs(h - (kBandHeight - 0.05)));
	c = Over(c, Colour(255, 236, 150), Inside(rim - 0.045, 0.02));
	// A jewel under every point and a smaller one between them, red, blue and green.
	const Rgba jewels[3] = {Colour(220, 20, 50), Colour(30, 80, 230), Colour(20, 170, 80)};
	const double slot = u * kPoints * 2;
	const int k = int(std::floor(slot + 0.5));
	const double dx = (slot - k) * (2 * kPi * 3.3 / (kPoints * 2)); // in crown units
	const double dy = h - kBandHeight * 0.55;
	const double r = (k % 2 == 0) ? 0.3 : 0.18;
	const double d = std::hypot(dx, dy * 1.15) - r;
	const Rgba jewel = jewels[(k / 2 + (k % 2)) % 3];
	c = Over(c, Colour(120, 80, 10), Inside(d - 0.05, 0.02));
	const double sheen = Smooth(r, 0, std::hypot(dx + r * 0.35, dy - r * 0.35));
	c = Over(c, Mix(jewel, Colour(255, 255, 255), sheen * 0.7), Inside(d, 0.02));
	// A pearl at every point.
	const double pointU = std::fmod(u * kPoints + 100.5, 1.0) - 0.5;
	const double pd = std::hypot(pointU * (2 * kPi * 3.3 / kPoints), h - top + 0.2) - 0.17;
	c = Over(c, Mix(Colour(250, 246, 235), Colour(200, 190, 180), Smooth(-0.17, 0.05, pd)), Inside(pd, 0.02));
	return c;
}

// Eight frames of a twinkle: a four-pointed star that grows and turns, then fades.
inline Rgba Twinkle(double u, double v)
{
	const int col = std::min(3, int(u * 4)), row = std::min(1, int(v * 2));
	const int frame = row * 4 + col;
	const double x = (u * 4 - col) * 2 - 1, y = (v * 2 - row) * 2 - 1;
	const double size = std::sin((frame + 1) / 9.0 * kPi);
	const double turn = 0.2 * frame;
	const double rx = x * std::cos(turn) - y * std::sin(turn), ry = x * std::sin(turn) + y * std::cos(turn);
	const double spikes = std::exp(-std::fabs(rx) * 9 / size) * std::exp(-std::fabs(ry) * 1.6 / size) +
			      std::exp(-std::fabs(ry) * 9 / size) * std::exp(-std::fabs(rx) * 1.6 / size);
	const double glow = std::exp(-(x * x + y * y) * 6 / (size * size));
	// Gold round a white heart, so it shows on light backgrounds too.
	const Rgba c = Mix(Colour(255, 196, 40), Colour(255, 255, 240), Clamp01(spikes * 1.5 + glow - 0.6));
	return {c.r, c.g, c.b, Clamp01((spikes * 1.3 + glow * 1.4) * size)};
}

} // namespace Crown

inline Document RoyalCrown()
{
	using namespace Crown;
	Document mask("Royal Crown", "A jewelled gold crown with twinkling sparkles.");
	mask.AddStudioLights(0.95, 0.4);
	mask.AddHeadOccluder();

	mask.AddResource("goldImage", Canvas(512, 128, Gold, 2).RawImage());
	mask.AddResource("crownMesh", Band().ArrayResource());
	mask.AddResource("crownMaterial", Document::Material("effectPhong", "goldImage", true, "neither"));
	mask.AddModel("crownModel", "crownMesh", "crownMaterial");

	mask.AddResource("twinkleSheet", Canvas(256, 128, Twinkle).PngImage());
	mask.AddResource("twinkleSequence", Json()
						    .Set("type", "sequence")
						    .Set("image", "twinkleSheet")
						    .Set("rows", 2)
						    .Set("cols", 4)
						    .Set("first", 0)
						    .Set("last", 7)
						    .Set("rate", 12.0)
						    .Set("mode", "bounce")
						    .Set("random-start", true));
	mask.AddResource("twinkleMaterial", Document::Material("effectDefault", "twinkleSequence", false, "neither"));
	mask.AddModel("twinkleModel", "meshQuad", "twinkleMaterial");
	mask.AddResource("sparkles", Json()
					     .Set("type", "emitter")
					     .Set("model", "twinkleModel")
					     .Set("lifetime", 0.9)
					     .Set("rate-min", 1.5)
					     .Set("rate-max", 3.5)
					     .Set("num-particles", 6)
					     .Set("initial-velocity-min", Vec3(-25, -30, -10))
					     .Set("initial-velocity-max", Vec3(25, 20, 10))
					     .Set("friction", 0.95)
					     .Set("scale-start", 1.5)
					     .Set("scale-end", 1.0));

	mask.AddPart("crown", Part("root").At(0, -6.6, -6.1).Turned(-0.12, 0, 0).Draw("crownModel"));
	// Sparkles twinkle at the five points that face the camera, each its own particle system.
	// They start slowly: an emitter's start speed grows with the length of the tick.
	for (int k = -2; k <= 2; ++k) {
		const double t = 2 * kPi * k / kPoints;
		const double top = kBandHeight + kPointHeight;
		mask.AddPart("crownSparkle" + std::to_string(k + 3),
			     Part("crown").At(3.4 * std::sin(t), -top + 0.1, 3.75 * std::cos(t)).Draw("sparkles"));
	}
	return mask;
}

} // namespace MaskGen
