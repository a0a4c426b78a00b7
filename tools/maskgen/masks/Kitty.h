// "Kitty": furry cat ears with pink insides (an embedded OBJ file) that twitch now and then
// (a keyframe animation), a shiny pink nose and whiskers (vertex and index arrays). The ears'
// roots pass into the head's occluder.
#pragma once

#include <cmath>
#include <vector>

#include "../Canvas.h"
#include "../Document.h"
#include "../Geometry.h"
#include "../Payload.h"

namespace MaskGen {

namespace Cat {

// One ear in its own frame: base along x from -1 to 1 at y = 0, tip at y = -2.3, cupped
// towards the camera. The front shows the left half of the texture, the back the right half.
inline Mesh Ear()
{
	Mesh ear;
	const int across = 12, up = 14;
	auto width = [](double s) { return std::pow(1 - s, 0.85) * (1 + 0.25 * std::sin(kPi * s)); };
	auto surface = [&](double a, double s, double side) {
		const double w = width(s);
		const double x = a * w;
		const double cup = 0.35 * (1 - a * a) * (1 - s);
		const double z = side > 0 ? -cup + 0.08 : -cup - 0.12 - 0.1 * (1 - s);
		return V3{x, -2.3 * s, z};
	};
	for (double side : {1.0, -1.0}) {
		std::vector<std::vector<int>> grid(up + 1);
		for (int j = 0; j <= up; ++j)
			for (int i = 0; i <= across; ++i) {
				const double a = -1 + 2.0 * i / across, s = std::min(0.985, double(j) / up);
				const V3 p = surface(a, s, side);
				const V3 da = surface(std::min(1.0, a + 0.01), s, side) - surface(std::max(-1.0, a - 0.01), s, side);
				const V3 ds = surface(a, std::min(0.99, s + 0.01), side) - surface(a, std::max(0.0, s - 0.01), side);
				V3 n = Normalized(Cross(da, ds));
				if (n.z * side < 0)
					n = n * -1;
				const double u = (side > 0 ? 0.0 : 0.5) + 0.5 * (a + 1) / 2;
				grid[j].push_back(ear.Add(p, n, u, 1 - s));
			}
		for (int j = 0; j < up; ++j)
			for (int i = 0; i < across; ++i)
				ear.AddQuad(grid[j][i], grid[j][i + 1], grid[j + 1][i + 1], grid[j + 1][i]);
	}
	// The rim between the two sides, in fur.
	for (double edge : {-1.0, 1.0}) {
		std::vector<int> front, back;
		for (int j = 0; j <= up; ++j) {
			const double s = std::min(0.985, double(j) / up);
			const V3 n = Normalized({edge, -0.3, 0});
			front.push_back(ear.Add(surface(edge, s, 1), n, 0.75, 0.5));
			back.push_back(ear.Add(surface(edge, s, -1), n, 0.75, 0.5));
		}
		for (int j = 0; j < up; ++j)
			ear.AddQuad(front[j], back[j], back[j + 1], front[j + 1]);
	}
	return ear;
}

inline Rgba EarSkin(double u, double v)
{
	// Left half: the front, pink inside a rim of fur; right half: the back, all fur. v is 1
	// at the base and 0 at the tip.
	const Rgba fur = Scaled(Mix(Colour(232, 150, 70), Colour(120, 62, 24), Noise(u * 2, v, 24, 11) * 0.6 + 0.2),
				0.9 + 0.2 * Noise(u * 8, v * 4, 64, 5));
	if (u >= 0.5)
		return fur;
	const double a = std::fabs(u * 4 - 1); // 0 in the middle of the front, 1 at its edges
	const double s = 1 - v;
	const double inner = a - 0.7 * std::pow(1 - s, 0.9) + 0.1 + 0.25 * Smooth(0.75, 1.0, s);
	const Rgba pink = Mix(Colour(255, 176, 190), Colour(236, 120, 148), a);
	return Over(fur, pink, Inside(inner, 0.06 + 0.06 * Noise(u * 6, v * 6, 32, 9)));
}

// A rounded triangle pointing down, facing the camera, slightly domed.
inline Mesh Nose()
{
	Mesh nose;
	const int count = 36;
	std::vector<int> rim;
	const int middle = nose.Add({0, 0, 0.18}, {0, 0, 1}, 0.5, 0.5);
	for (int i = 0; i < count; ++i) {
		const double t = 2 * kPi * i / count;
		// A triangle with rounded corners: a circle pulled towards three directions.
		const double r = 0.5 + 0.09 * std::cos(3 * (t + kPi / 2));
		const V3 p = {r * std::cos(t), r * std::sin(t) * 0.8 - 0.04, 0};
		rim.push_back(nose.Add(p, Normalized({p.x, p.y, 0.6}), 0.5 + p.x, 0.5 + p.y));
	}
	for (int i = 0; i < count; ++i)
		nose.AddTriangle(middle, rim[i], rim[(i + 1) % count]);
	return nose;
}

// Three whiskers a side, thin strips facing the camera that fan out from the cheeks.
inline Mesh Whiskers()
{
	Mesh whiskers;
	const V3 n = {0, 0, 1};
	for (double side : {-1.0, 1.0})
		for (int k = 0; k < 3; ++k) {
			const V3 from = {side * 1.0, 0.25 + 0.28 * k, -0.3};
			const V3 to = {side * 4.6, -0.55 + 0.65 * k, -1.6};
			const int segments = 8;
			std::vector<int> top, bottom;
			for (int i = 0; i <= segments; ++i) {
				const double t = double(i) / segments;
				V3 p = from + (to - from) * t;
				p.y -= 0.25 * std::sin(kPi * t); // a slight arch
				const double w = 0.1 * (1 - 0.6 * t);
				top.push_back(whiskers.Add(p - V3{0, w, 0}, n, t, 0));
				bottom.push_back(whiskers.Add(p + V3{0, w, 0}, n, t, 1));
			}
			for (int i = 0; i < segments; ++i)
				whiskers.AddQuad(top[i], top[i + 1], bottom[i + 1], bottom[i]);
		}
	return whiskers;
}

} // namespace Cat

inline Document Kitty()
{
	using namespace Cat;
	Document mask("Kitty", "Furry cat ears that twitch now and then, a pink nose and whiskers.");
	mask.AddStudioLights(0.85, 0.5);
	mask.AddHeadOccluder();

	mask.AddResource("earImage", Canvas(256, 128, EarSkin).RawImage());
	mask.AddResource("noseImage", Canvas(16, 16, [](double, double) { return Colour(240, 128, 150); }).RawImage());
	mask.AddResource("whiskerImage", Canvas(64, 16, [](double u, double v) {
						 Rgba c = Colour(40, 30, 28);
						 c.a = (1 - Smooth(0.7, 1.0, u)) * Inside(std::fabs(v - 0.5) - 0.3, 0.12);
						 return c;
					 }).RawImage());
	mask.AddResource("earMesh", Ear().ObjResource("ear"));
	mask.AddResource("noseMesh", Nose().ArrayResource());
	mask.AddResource("whiskerMesh", Whiskers().ArrayResource());
	mask.AddResource("earMaterial", Document::Material("effectPhong", "earImage"));
	mask.AddResource("noseMaterial", Document::Material("effectPhong", "noseImage"));
	mask.AddResource("whiskerMaterial", Document::Material("effectDefault", "whiskerImage", false, "neither"));
	mask.AddModel("earModel", "earMesh", "earMaterial");
	mask.AddModel("noseModel", "noseMesh", "noseMaterial");
	mask.AddModel("whiskerModel", "whiskerMesh", "whiskerMaterial");

	// The right ear flicks twice, quickly, every three seconds.
	const int frames = 90;
	std::vector<float> qz, qw;
	for (int i = 0; i < frames; ++i) {
		double a = 0;
		for (int start : {60, 68})
			if (i >= start && i < start + 6)
				a = 0.22 * std::sin(kPi * (i - start) / 6);
		qz.push_back(float(std::sin(a / 2)));
		qw.push_back(float(std::cos(a / 2)));
	}
	mask.AddResource("earTwitch",
			 Document::Animation(3.0, Json()
							  .Set("z", Document::LoopingChannel("earRightTwitch", "part-qrot-z", qz))
							  .Set("w", Document::LoopingChannel("earRightTwitch", "part-qrot-w", qw))));

	mask.AddPart("earLeft", Part("root").At(-2.45, -6.9, -4.3).Turned(-0.35, 0.3, -0.38).Scaled(1.35).Draw("earModel"));
	mask.AddPart("earRight", Part("root").At(2.45, -6.9, -4.3).Turned(-0.35, -0.3, 0.38));
	mask.AddPart("earRightTwitch", Part("earRight").Quaternion(0, 0, 0, 1).Scaled(1.35).Draw("earModel"));
	mask.AddPart("catNose", Part("root").At(0, 0.0, 0.15).Scaled(0.95).Draw("noseModel"));
	mask.AddPart("whiskers", Part("root").Draw("whiskerModel"));
	return mask;
}

} // namespace MaskGen
