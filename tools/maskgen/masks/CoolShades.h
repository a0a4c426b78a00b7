// "Cool Shades": glossy black sunglasses with tinted gradient lenses and a glint that flashes
// across a lens now and then. Frame and lenses are vertex and index arrays; the glint is a
// sprite sequence; lit by the phong effect; the arms run back into the head's occluder.
#pragma once

#include <cmath>
#include <vector>

#include "../Canvas.h"
#include "../Document.h"
#include "../Geometry.h"

namespace MaskGen {

namespace Shades {

// The lenses curve back towards the temples.
inline double LensZ(double x)
{
	return -0.85 - 0.11 * x * x;
}

inline V3 LensNormal(double x)
{
	return Normalized({0.22 * x, 0, 1});
}

struct Outline {
	std::vector<V3> points;  // on the lens surface, around the lens
	std::vector<V3> outward; // in the lens plane, away from the lens
	std::vector<double> top; // 1 along the top edge, 0 below
};

// The right lens (x > 0) or its mirror image: a rounded trapezoid, wider and raised at the
// outer top corner.
inline Outline LensOutline(double side, int count)
{
	const double cx = 1.82, cy = -1.74, a = 1.32, b = 0.88, power = 2.0 / 3.6;
	Outline o;
	for (int i = 0; i < count; ++i) {
		const double t = 2 * kPi * i / count;
		const double c = std::cos(t), s = std::sin(t);
		const double X = std::copysign(std::pow(std::fabs(c), power), c);
		const double Y = std::copysign(std::pow(std::fabs(s), power), s);
		double x = cx + a * X * (1 - 0.1 * Y);
		double y = cy + b * Y - 0.14 * std::max(0.0, X) * std::max(0.0, -Y);
		x *= side;
		o.points.push_back({x, y, LensZ(x)});
		o.top.push_back(std::max(0.0, -Y));
	}
	for (int i = 0; i < count; ++i) {
		const V3 prev = o.points[(i + count - 1) % count], next = o.points[(i + 1) % count];
		const V3 along = next - prev;
		V3 n = Normalized({along.y, -along.x, 0});
		const V3 centre = {1.82 * side, -1.74, 0};
		if (Dot(n, o.points[i] - centre) < 0)
			n = n * -1;
		o.outward.push_back(n);
	}
	return o;
}

inline void AddLens(Mesh &lens, double side)
{
	const int count = 64;
	const Outline o = LensOutline(side, count);
	double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
	for (const V3 &p : o.points) {
		minX = std::min(minX, p.x);
		maxX = std::max(maxX, p.x);
		minY = std::min(minY, p.y);
		maxY = std::max(maxY, p.y);
	}
	auto uv = [&](const V3 &p, double *u, double *v) {
		*u = (p.x - minX) / (maxX - minX);
		if (side < 0)
			*u = 1 - *u;
		*v = (p.y - minY) / (maxY - minY);
	};
	const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
	double u, v;
	const V3 centre = {cx, cy, LensZ(cx)};
	uv(centre, &u, &v);
	const int middle = lens.Add(centre, LensNormal(cx), u, v);
	std::vector<int> rim;
	for (const V3 &p : o.points) {
		uv(p, &u, &v);
		rim.push_back(lens.Add(p, LensNormal(p.x), u, v));
	}
	for (int i = 0; i < count; ++i)
		lens.AddTriangle(middle, rim[i], rim[(i + 1) % count]);
}

inline void AddRim(Mesh &frame, double side)
{
	const int count = 64;
	const Outline o = LensOutline(side, count);
	const double front = 0.07, back = 0.2;
	std::vector<int> innerFront, outerFront, outerBack, innerBack, wallOut, wallOutBack, wallIn, wallInBack;
	for (int i = 0; i < count; ++i) {
		const V3 p = o.points[i];
		const double width = 0.2 + 0.24 * o.top[i];
		V3 q = p + o.outward[i] * width;
		q.z = LensZ(q.x);
		const V3 n = LensNormal(p.x);
		const double u = double(i) / count;
		innerFront.push_back(frame.Add(p + V3{0, 0, front}, n, u, 0.3));
		outerFront.push_back(frame.Add(q + V3{0, 0, front}, n, u, 0.3));
		wallOut.push_back(frame.Add(q + V3{0, 0, front}, o.outward[i], u, 0.6));
		wallOutBack.push_back(frame.Add(q - V3{0, 0, back}, o.outward[i], u, 0.6));
		wallIn.push_back(frame.Add(p + V3{0, 0, front}, o.outward[i] * -1, u, 0.8));
		wallInBack.push_back(frame.Add(p - V3{0, 0, back}, o.outward[i] * -1, u, 0.8));
		outerBack.push_back(frame.Add(q - V3{0, 0, back}, n * -1, u, 0.9));
		innerBack.push_back(frame.Add(p - V3{0, 0, back}, n * -1, u, 0.9));
	}
	for (int i = 0; i < count; ++i) {
		const int j = (i + 1) % count;
		frame.AddQuad(innerFront[i], outerFront[i], outerFront[j], innerFront[j]);
		frame.AddQuad(wallOut[i], wallOutBack[i], wallOutBack[j], wallOut[j]);
		frame.AddQuad(wallIn[i], wallInBack[i], wallInBack[j], wallIn[j]);
		frame.AddQuad(outerBack[i], innerBack[i], innerBack[j], outerBack[j]);
	}
}

inline Mesh Frame()
{
	Mesh frame;
	AddRim(frame, 1);
	AddRim(frame, -1);
	// The bridge over the nose, arched up between the upper inner corners.
	frame.Append(Tube(
		[](double t) {
			const double x = -0.62 + 1.24 * t;
			return V3{x, -2.25 - 0.14 * std::sin(kPi * t), LensZ(x) + 0.02};
		},
		[](double) { return 0.13; }, 16, 10));
	// The arms, from the outer top corners back along the head (hidden by it).
	for (double side : {-1.0, 1.0})
		frame.Append(Tube(
			[side](double t) {
				const double x = side * (3.2 + 0.4 * t);
				return V3{x, -2.35 + 0.35 * t, LensZ(3.2) - 0.1 - 4.6 * t};
			},
			[](double) { return 0.12; }, 10, 8));
	return frame;
}

inline Mesh Lenses()
{
	Mesh lenses;
	AddLens(lenses, 1);
	AddLens(lenses, -1);
	return lenses;
}

// A square facing the camera, centred on the origin, side 2.
inline Mesh Card()
{
	Mesh card;
	const V3 n = {0, 0, 1};
	const int a = card.Add({-1, -1, 0}, n, 0, 0), b = card.Add({1, -1, 0}, n, 1, 0), c = card.Add({1, 1, 0}, n, 1, 1),
		  d = card.Add({-1, 1, 0}, n, 0, 1);
	card.AddQuad(a, b, c, d);
	return card;
}

// Frame k of 8 of the glint: nothing at frame 0, then a four-pointed flash that grows.
inline Rgba Glint(double u, double v)
{
	const int col = std::min(3, int(u * 4)), row = std::min(1, int(v * 2));
	const int frame = row * 4 + col;
	const double x = (u * 4 - col) * 2 - 1, y = (v * 2 - row) * 2 - 1;
	Rgba c = {1, 1, 1, 0};
	if (frame == 0)
		return c;
	const double size = std::sin(frame / 7.0 * kPi / 2);
	const double r = std::hypot(x, y);
	const double turn = 0.3 * frame / 7.0;
	const double rx = x * std::cos(turn) - y * std::sin(turn), ry = x * std::sin(turn) + y * std::cos(turn);
	const double spikes = std::exp(-std::fabs(rx) * 28 / size) * std::exp(-std::fabs(ry) * 2.2 / size) +
			      std::exp(-std::fabs(ry) * 28 / size) * std::exp(-std::fabs(rx) * 2.2 / size);
	const double glow = std::exp(-r * r * 18 / (size * size));
	const double a = Clamp01((spikes + glow) * size);
	return {1, 1, 0.92, a};
}

} // namespace Shades

inline Document CoolShades()
{
	using namespace Shades;
	Document mask("Cool Shades", "Glossy black sunglasses with tinted gradient lenses and a glint that flashes now "
				     "and then.");
	mask.AddStudioLights();
	mask.AddHeadOccluder();

	mask.AddResource("frameImage", Canvas(32, 32, [](double, double v) {
					       return Mix(Colour(34, 34, 40), Colour(14, 14, 17), v);
				       }).RawImage());
	mask.AddResource("lensImage", Canvas(128, 128, [](double u, double v) {
					      Rgba c = Mix(Colour(12, 14, 30, 0.95), Colour(84, 44, 96, 0.86), std::pow(v, 1.4));
					      // Two soft streaks of reflected sky across the lens.
					      const double d = u * 0.8 + v;
					      const double streak = std::exp(-std::pow((d - 0.55) / 0.06, 2)) * 0.35 +
								    std::exp(-std::pow((d - 0.78) / 0.025, 2)) * 0.25;
					      return Over(c, Rgba{1, 1, 1, 1}, streak * (1 - v * 0.5));
				      }).RawImage());
	mask.AddResource("glintSheet", Canvas(256, 128, Glint).PngImage());
	mask.AddResource("glintSequence", Json()
						  .Set("type", "sequence")
						  .Set("image", "glintSheet")
						  .Set("rows", 2)
						  .Set("cols", 4)
						  .Set("first", 0)
						  .Set("last", 7)
						  .Set("rate", 18.0)
						  .Set("mode", "bounce-delay")
						  .Set("delay", 2.2));

	mask.AddResource("frameMesh", Frame().ArrayResource());
	mask.AddResource("lensMesh", Lenses().ArrayResource());
	mask.AddResource("glintMesh", Card().ArrayResource());

	mask.AddResource("frameMaterial", Document::Material("effectPhong", "frameImage"));
	// Unlit: the lenses show their own painted reflections, which a flat lit surface would wash out.
	mask.AddResource("lensMaterial", Document::Material("effectDefault", "lensImage", false));
	mask.AddResource("glintMaterial", Document::Material("effectDefault", "glintSequence", false, "neither"));
	mask.AddResource("studMaterial", Document::Material("effectPhong", "imageWhite"));

	mask.AddModel("frameModel", "frameMesh", "frameMaterial");
	mask.AddModel("lensModel", "lensMesh", "lensMaterial");
	mask.AddModel("glintModel", "glintMesh", "glintMaterial");
	mask.AddModel("studModel", "meshSphere", "studMaterial");

	mask.AddPart("shades", Part("root").Draw("frameModel").Draw("lensModel"));
	// Named to sort after "shades": the non-opaque glint must be drawn after the lenses it covers.
	mask.AddPart("shadesGlint", Part("root").At(-2.5, -2.25, LensZ(2.5) + 0.15).Scaled(0.8).Draw("glintModel"));
	for (double side : {-1.0, 1.0}) {
		const double x = side * 3.12;
		mask.AddPart(side < 0 ? "studLeft" : "studRight",
			     Part("root").At(x, -2.32, LensZ(x) + 0.1).Scaled(0.11).Draw("studModel"));
	}
	return mask;
}

} // namespace MaskGen
