// "Little Devil": two glossy, ribbed red horns curling up from the forehead, their roots
// hidden in the head's occluder, lit by a white key light and a red glow from below. The
// horns are one embedded OBJ file.
#pragma once

#include <cmath>

#include "../Canvas.h"
#include "../Document.h"
#include "../Geometry.h"

namespace MaskGen {

namespace Devil {

inline Mesh Horns()
{
	Mesh horns;
	for (double side : {-1.0, 1.0}) {
		Mesh horn = Tube(
			[side](double t) {
				return V3{side * (1.55 + 2.3 * t - 1.6 * t * t), -5.3 - 2.2 * t - 1.4 * t * t,
					  -2.7 + 1.5 * t - 0.9 * t * t};
			},
			[](double t) { return (0.82 * std::pow(1 - t, 0.8) + 0.03) * (1 + 0.045 * std::sin(t * 42)); },
			40, 20);
		horns.Append(horn);
	}
	return horns;
}

inline Rgba HornSkin(double u, double v)
{
	// v runs from the root (0) to the tip (1).
	Rgba c = Mix(Colour(110, 8, 12), Colour(214, 28, 24), Smooth(0.0, 0.45, v));
	c = Mix(c, Colour(28, 4, 6), Smooth(0.72, 0.97, v));
	const double ribs = 0.5 + 0.5 * std::sin(v * 42 + 1.2);
	c = Scaled(c, 0.82 + 0.18 * ribs);
	c = Scaled(c, 0.92 + 0.16 * Noise(u, v, 8, 7));
	return c;
}

} // namespace Devil

inline Document DevilHorns()
{
	using namespace Devil;
	Document mask("Little Devil", "Glossy red devil horns curling up from the forehead.");
	mask.AddResource("light0", Document::DirectionalLight(Vec3(0.4, 0.6, -0.7), Vec3(0.28, 0.24, 0.24),
							      Vec3(0.95, 0.9, 0.88), Vec3(1, 1, 1)));
	mask.AddResource("light1", Document::PointLight(Vec3(0, 9, 6), 0.05, Vec3(0, 0, 0), Vec3(0.9, 0.15, 0.1),
							Vec3(0.6, 0.2, 0.2)));
	mask.AddPart("lights", Part("world").Draw("light0").Draw("light1"));
	mask.AddHeadOccluder();

	mask.AddResource("hornImage", Canvas(128, 256, HornSkin).RawImage());
	mask.AddResource("hornMesh", Horns().ObjResource("horns"));
	mask.AddResource("hornMaterial", Document::Material("effectPhong", "hornImage"));
	mask.AddModel("hornModel", "hornMesh", "hornMaterial");
	mask.AddPart("horns", Part("root").Draw("hornModel"));
	return mask;
}

} // namespace MaskGen
