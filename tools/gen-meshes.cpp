// Writes the nine built-in meshes (OBJ files with positions, normals and texture coordinates)
// into data/resources, or into the folder given as the first argument.
//
// Coordinates are those of the OBJ file: x to the right, y up, z towards the camera that masks
// are drawn for (the import negates y, which gives the frame masks are drawn in: y down). Every face is wound so that
// (b - a) x (c - a) points out of the solid, or for the flat ones towards the camera that
// masks are drawn for (+z, as the front of the head).
// Texture coordinates have v up; u grows to the right as the viewer sees the front.
// Primitives fit the cube from -1 to 1; the head is in face-model units around the nose tip,
// in the frame that masks are drawn in (z towards the camera, see MakeHead).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct V3 {
	double x = 0, y = 0, z = 0;
};

V3 operator+(V3 a, V3 b)
{
	return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b)
{
	return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, double s)
{
	return {a.x * s, a.y * s, a.z * s};
}
double Dot(V3 a, V3 b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 Cross(V3 a, V3 b)
{
	return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 Normalized(V3 a)
{
	const double length = std::sqrt(Dot(a, a));
	return length > 0 ? a * (1.0 / length) : V3{};
}

std::string Number(double value)
{
	char text[32];
	std::snprintf(text, sizeof(text), "%.6f", value);
	std::string s = text;
	if (s == "-0.000000")
		s = "0.000000";
	return s;
}

// An OBJ file being built: 0-based indices here, written 1-based.
struct Obj {
	struct Corner {
		int v, vt, vn;
	};

	std::string name;
	std::vector<V3> v;
	std::vector<std::array<double, 2>> vt;
	std::vector<V3> vn;
	std::vector<std::array<Corner, 3>> faces;
	std::map<std::string, int> uvIndex;
	std::map<std::string, int> normalIndex;

	int Position(V3 p)
	{
		v.push_back(p);
		return int(v.size()) - 1;
	}
	// Texture coordinates and normals that print alike are written once and shared, so that
	// corners meant to be one vertex carry the same index triple.
	int Uv(double s, double t)
	{
		const auto known = uvIndex.emplace(Number(s) + " " + Number(t), int(vt.size()));
		if (known.second)
			vt.push_back({s, t});
		return known.first->second;
	}
	int Normal(V3 n)
	{
		n = Normalized(n);
		const auto known =
			normalIndex.emplace(Number(n.x) + " " + Number(n.y) + " " + Number(n.z), int(vn.size()));
		if (known.second)
			vn.push_back(n);
		return known.first->second;
	}

	// Adds a triangle wound so that its face normal points along `outward`.
	void Triangle(Corner a, Corner b, Corner c, V3 outward)
	{
		const V3 n = Cross(v[b.v] - v[a.v], v[c.v] - v[a.v]);
		if (Dot(n, outward) < 0)
			std::swap(b, c);
		faces.push_back({a, b, c});
	}
	// Adds a triangle wound so that its face normal agrees with its corners' normals.
	void Triangle(Corner a, Corner b, Corner c) { Triangle(a, b, c, vn[a.vn] + vn[b.vn] + vn[c.vn]); }
	// Two triangles over the quad a b c d (in order around it).
	void Quad(Corner a, Corner b, Corner c, Corner d)
	{
		Triangle(a, b, c);
		Triangle(a, c, d);
	}

	double SignedVolume() const
	{
		double volume = 0;
		for (const auto &f : faces)
			volume += Dot(v[f[0].v], Cross(v[f[1].v], v[f[2].v])) / 6.0;
		return volume;
	}
};

// A direction around the y axis: angle 0 faces the viewer (-z) and the angle grows towards +x.
// Walking the angle from -pi to pi puts the texture seam at the back and u = 0.5 in front.
V3 Around(double angle)
{
	return {std::sin(angle), 0, -std::cos(angle)};
}

Obj MakeTriangle()
{
	Obj obj;
	obj.name = "triangle";
	const int n = obj.Normal({0, 0, 1});
	const Obj::Corner a{obj.Position({-1, -1, 0}), obj.Uv(0, 0), n};
	const Obj::Corner b{obj.Position({1, -1, 0}), obj.Uv(1, 0), n};
	const Obj::Corner c{obj.Position({0, 1, 0}), obj.Uv(0.5, 1), n};
	obj.Triangle(a, b, c);
	return obj;
}

Obj MakeQuad()
{
	Obj obj;
	obj.name = "quad";
	const int n = obj.Normal({0, 0, 1});
	const Obj::Corner a{obj.Position({-1, -1, 0}), obj.Uv(0, 0), n};
	const Obj::Corner b{obj.Position({1, -1, 0}), obj.Uv(1, 0), n};
	const Obj::Corner c{obj.Position({1, 1, 0}), obj.Uv(1, 1), n};
	const Obj::Corner d{obj.Position({-1, 1, 0}), obj.Uv(0, 1), n};
	obj.Quad(a, b, c, d);
	return obj;
}

Obj MakeCube()
{
	Obj obj;
	obj.name = "cube";
	int corner[2][2][2];
	for (int i = 0; i < 2; ++i)
		for (int j = 0; j < 2; ++j)
			for (int k = 0; k < 2; ++k)
				corner[i][j][k] = obj.Position({i ? 1.0 : -1.0, j ? 1.0 : -1.0, k ? 1.0 : -1.0});
	const int uv[4] = {obj.Uv(0, 0), obj.Uv(1, 0), obj.Uv(1, 1), obj.Uv(0, 1)};
	// Each face: its normal axis and sign; its corners go around it in the order that the
	// texture expects (bottom left, bottom right, top right, top left as seen from outside).
	for (int axis = 0; axis < 3; ++axis) {
		for (int side = 0; side < 2; ++side) {
			V3 normal;
			(axis == 0 ? normal.x : axis == 1 ? normal.y : normal.z) = side ? 1 : -1;
			const int n = obj.Normal(normal);
			// Two in-face directions, right and up as seen from outside.
			V3 up = axis == 1 ? V3{0, 0, side ? 1.0 : -1.0} : V3{0, 1, 0};
			V3 right = Cross(normal, up);
			auto at = [&](double r, double u) {
				const V3 p = normal + right * r + up * u;
				return corner[p.x > 0][p.y > 0][p.z > 0];
			};
			obj.Quad({at(-1, -1), uv[0], n}, {at(1, -1), uv[1], n}, {at(1, 1), uv[2], n},
				 {at(-1, 1), uv[3], n});
		}
	}
	return obj;
}

Obj MakeSphere()
{
	Obj obj;
	obj.name = "sphere";
	const int segments = 32, rings = 16;
	const int south = obj.Position({0, -1, 0});
	const int north = obj.Position({0, 1, 0});
	const int southNormal = obj.Normal({0, -1, 0});
	const int northNormal = obj.Normal({0, 1, 0});
	// Ring r (1 to rings - 1) at latitude -90 + 180 r / rings degrees; position index of
	// segment s, with the seam's column shared.
	std::vector<int> ringStart(rings + 1);
	for (int r = 1; r < rings; ++r) {
		const double latitude = -kPi / 2 + kPi * r / rings;
		ringStart[r] = int(obj.v.size());
		for (int s = 0; s < segments; ++s) {
			const V3 dir = Around(-kPi + 2 * kPi * s / segments) * std::cos(latitude);
			obj.Position({dir.x, std::sin(latitude), dir.z});
		}
	}
	auto corner = [&](int r, int s) -> Obj::Corner {
		const int p = ringStart[r] + s % segments;
		return {p, obj.Uv(double(s) / segments, double(r) / rings), obj.Normal(obj.v[p])};
	};
	for (int s = 0; s < segments; ++s) {
		const double u = (s + 0.5) / segments;
		obj.Triangle({south, obj.Uv(u, 0), southNormal}, corner(1, s), corner(1, s + 1));
		obj.Triangle({north, obj.Uv(u, 1), northNormal}, corner(rings - 1, s), corner(rings - 1, s + 1));
		for (int r = 1; r + 1 < rings; ++r)
			obj.Quad(corner(r, s), corner(r, s + 1), corner(r + 1, s + 1), corner(r + 1, s));
	}
	return obj;
}

// A flat disc closing a ring of positions at height y (normal up or down).
void Cap(Obj &obj, const std::vector<int> &ring, double y, bool up)
{
	const int centre = obj.Position({0, y, 0});
	const int n = obj.Normal({0, up ? 1.0 : -1.0, 0});
	auto uvOf = [&](int p) { return obj.Uv(0.5 + obj.v[p].x / 2, 0.5 + (up ? -1 : 1) * obj.v[p].z / 2); };
	const int centreUv = obj.Uv(0.5, 0.5);
	for (size_t s = 0; s < ring.size(); ++s) {
		const int a = ring[s], b = ring[(s + 1) % ring.size()];
		obj.Triangle({centre, centreUv, n}, {a, uvOf(a), n}, {b, uvOf(b), n});
	}
}

Obj MakeCylinder()
{
	Obj obj;
	obj.name = "cylinder";
	const int segments = 32;
	std::vector<int> bottom, top;
	for (int s = 0; s < segments; ++s) {
		const V3 dir = Around(-kPi + 2 * kPi * s / segments);
		bottom.push_back(obj.Position({dir.x, -1, dir.z}));
		top.push_back(obj.Position({dir.x, 1, dir.z}));
	}
	for (int s = 0; s < segments; ++s) {
		auto corner = [&](const std::vector<int> &ring, int i, double v) -> Obj::Corner {
			const int p = ring[i % segments];
			return {p, obj.Uv(double(i) / segments, v), obj.Normal({obj.v[p].x, 0, obj.v[p].z})};
		};
		obj.Quad(corner(bottom, s, 0), corner(bottom, s + 1, 0), corner(top, s + 1, 1), corner(top, s, 1));
	}
	Cap(obj, bottom, -1, false);
	Cap(obj, top, 1, true);
	return obj;
}

Obj MakeCone()
{
	Obj obj;
	obj.name = "cone";
	const int segments = 32;
	// Radius 1, height 2: the side's normal leans up by atan(1 / 2).
	auto sideNormal = [](double angle) {
		const V3 dir = Around(angle);
		return V3{2 * dir.x, 1, 2 * dir.z};
	};
	const int apex = obj.Position({0, 1, 0});
	std::vector<int> base;
	for (int s = 0; s < segments; ++s) {
		const V3 dir = Around(-kPi + 2 * kPi * s / segments);
		base.push_back(obj.Position({dir.x, -1, dir.z}));
	}
	for (int s = 0; s < segments; ++s) {
		const double a0 = -kPi + 2 * kPi * s / segments, a1 = -kPi + 2 * kPi * (s + 1) / segments;
		obj.Triangle({apex, obj.Uv((s + 0.5) / segments, 1), obj.Normal(sideNormal((a0 + a1) / 2))},
			     {base[s], obj.Uv(double(s) / segments, 0), obj.Normal(sideNormal(a0))},
			     {base[(s + 1) % segments], obj.Uv(double(s + 1) / segments, 0), obj.Normal(sideNormal(a1))});
	}
	Cap(obj, base, -1, false);
	return obj;
}

Obj MakePyramid()
{
	Obj obj;
	obj.name = "pyramid";
	const int apex = obj.Position({0, 1, 0});
	// Base corners counter-clockwise seen from above, starting front left.
	const int base[4] = {obj.Position({-1, -1, -1}), obj.Position({1, -1, -1}), obj.Position({1, -1, 1}),
			     obj.Position({-1, -1, 1})};
	const int uvLeft = obj.Uv(0, 0), uvRight = obj.Uv(1, 0), uvTop = obj.Uv(0.5, 1);
	for (int side = 0; side < 4; ++side) {
		const int a = base[side], b = base[(side + 1) % 4];
		const V3 n = Cross(obj.v[b] - obj.v[a], obj.v[apex] - obj.v[a]);
		const V3 outward = (obj.v[a] + obj.v[b]) * 0.5 + V3{0, 1, 0};
		const int normal = obj.Normal(Dot(n, outward) < 0 ? n * -1 : n);
		obj.Triangle({a, uvLeft, normal}, {b, uvRight, normal}, {apex, uvTop, normal});
	}
	const int down = obj.Normal({0, -1, 0});
	const int uv[4] = {obj.Uv(0, 1), obj.Uv(1, 1), obj.Uv(1, 0), obj.Uv(0, 0)};
	obj.Quad({base[0], uv[0], down}, {base[1], uv[1], down}, {base[2], uv[2], down}, {base[3], uv[3], down});
	return obj;
}

Obj MakeTorus()
{
	Obj obj;
	obj.name = "torus";
	const int segments = 48, sides = 24;
	const double major = 0.75, minor = 0.25;
	// Position (i, j): angle i around the y axis, angle j around the tube (0 outermost).
	std::vector<int> grid(size_t(segments) * sides);
	std::vector<V3> normals(grid.size());
	for (int i = 0; i < segments; ++i) {
		const V3 dir = Around(-kPi + 2 * kPi * i / segments);
		for (int j = 0; j < sides; ++j) {
			const double tube = 2 * kPi * j / sides;
			const V3 n = dir * std::cos(tube) + V3{0, std::sin(tube), 0};
			grid[size_t(i) * sides + j] = obj.Position(dir * major + n * minor);
			normals[size_t(i) * sides + j] = n;
		}
	}
	auto corner = [&](int i, int j) -> Obj::Corner {
		const size_t k = size_t(i % segments) * sides + j % sides;
		return {grid[k], obj.Uv(double(i) / segments, double(j) / sides), obj.Normal(normals[k])};
	};
	for (int i = 0; i < segments; ++i)
		for (int j = 0; j < sides; ++j)
			obj.Quad(corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1));
	return obj;
}

// The head: horizontal cross-sections from the crown to a short neck, in the face model's frame
// (nose tip at the origin, y down, z away from the camera, face-model units) and turned into
// OBJ coordinates (y up) at the end. Each section is a superellipse in front of its widest
// point (flat across the face, turning sharply at the cheeks) and an ellipse behind it. The
// front stays a little behind the landmarks of the eyes, brows, lips and chin, so things
// placed on the face are not hidden, while the jaw line and the ears lie inside.
struct Section {
	double y;     // height, model frame (down)
	double half;  // half width
	double front; // z of the face at the middle
	double mid;   // z of the widest point
	double back;  // z of the back of the head at the middle
};

constexpr Section kSections[] = {
	{-8.0, 1.5, 4.8, 6.4, 8.0},   {-7.3, 2.8, 3.2, 6.3, 9.6},   {-6.2, 3.6, 2.3, 6.3, 10.6},
	{-4.8, 4.0, 2.0, 6.3, 11.2},  {-3.4, 4.1, 1.95, 6.3, 11.4}, {-2.2, 4.1, 2.15, 6.3, 11.3},
	{-1.2, 4.0, 2.5, 6.3, 11.0},  {0.0, 3.8, 2.3, 6.2, 10.4},   {1.0, 3.5, 2.0, 6.0, 9.6},
	{2.0, 3.1, 1.95, 5.6, 8.6},   {2.8, 2.6, 2.0, 5.2, 7.8},    {3.5, 2.1, 2.1, 4.8, 7.4},
	{4.0, 1.9, 2.6, 5.0, 7.4},    {4.4, 2.2, 4.3, 5.9, 7.6},    {5.5, 2.25, 4.4, 6.2, 8.2},
	{7.5, 2.25, 4.4, 6.2, 8.2},
};
constexpr double kCrownY = -8.3;
constexpr double kCrownZ = 6.4;

// Monotone cubic interpolation (Fritsch-Carlson) of one field of the sections over y, so the
// profile is smooth and never overshoots its key values.
double Profile(double y, double Section::*field)
{
	constexpr int n = int(sizeof(kSections) / sizeof(kSections[0]));
	std::vector<double> slope(n - 1), tangent(n);
	for (int i = 0; i + 1 < n; ++i)
		slope[i] = (kSections[i + 1].*field - kSections[i].*field) / (kSections[i + 1].y - kSections[i].y);
	tangent[0] = slope[0];
	tangent[n - 1] = slope[n - 2];
	for (int i = 1; i + 1 < n; ++i)
		tangent[i] = slope[i - 1] * slope[i] <= 0 ? 0 : (slope[i - 1] + slope[i]) / 2;
	for (int i = 0; i + 1 < n; ++i) {
		if (slope[i] == 0) {
			tangent[i] = tangent[i + 1] = 0;
			continue;
		}
		const double a = tangent[i] / slope[i], b = tangent[i + 1] / slope[i];
		const double s = a * a + b * b;
		if (s > 9) {
			tangent[i] = 3 * a / std::sqrt(s) * slope[i];
			tangent[i + 1] = 3 * b / std::sqrt(s) * slope[i];
		}
	}
	int i = 0;
	while (i + 2 < n && y > kSections[i + 1].y)
		++i;
	const double h = kSections[i + 1].y - kSections[i].y;
	const double t = std::min(1.0, std::max(0.0, (y - kSections[i].y) / h));
	const double t2 = t * t, t3 = t2 * t;
	return (2 * t3 - 3 * t2 + 1) * (kSections[i].*field) + (t3 - 2 * t2 + t) * h * tangent[i] +
	       (-2 * t3 + 3 * t2) * (kSections[i + 1].*field) + (t3 - t2) * h * tangent[i + 1];
}

// Point of the section at height y, angle 0 at the front (middle of the face), growing
// towards +x.
V3 SectionPoint(double y, double angle)
{
	const double half = Profile(y, &Section::half);
	const double front = Profile(y, &Section::front);
	const double mid = Profile(y, &Section::mid);
	const double back = Profile(y, &Section::back);
	const double s = std::sin(angle), c = std::cos(angle);
	if (c >= 0) {
		constexpr double power = 2.0 / 3.0; // superellipse of exponent 3
		const double x = half * std::copysign(std::pow(std::fabs(s), power), s);
		return {x, y, mid - (mid - front) * std::pow(c, power)};
	}
	return {half * s, y, mid - (back - mid) * c};
}

Obj MakeHead()
{
	Obj obj;
	obj.name = "head";
	const int segments = 32;
	const double top = kSections[0].y;
	const double bottom = kSections[sizeof(kSections) / sizeof(kSections[0]) - 1].y;
	const int rings = 40;
	// Face-model frame to the frame masks are drawn in, z towards the camera (the pose puts
	// the face model's z, away from the camera, through a mirror in z), then to OBJ
	// coordinates (y up). Both flips together are a half turn about x.
	auto toObj = [](V3 p) { return V3{p.x, -p.y, -p.z}; };

	std::vector<std::vector<int>> ring(rings);
	for (int r = 0; r < rings; ++r) {
		// Denser near the crown and the chin, where the profile bends most.
		const double t = double(r) / (rings - 1);
		const double y = top + (bottom - top) * (0.5 - 0.5 * std::cos(kPi * t));
		for (int s = 0; s < segments; ++s)
			ring[r].push_back(obj.Position(toObj(SectionPoint(y, -kPi + 2 * kPi * s / segments))));
	}
	const int crown = obj.Position(toObj({0, kCrownY, kCrownZ}));
	const int neck = obj.Position(toObj({0, bottom, Profile(bottom, &Section::mid)}));

	// Faces by position, wound outwards; texture coordinates wrap around once (seam at the
	// back), v from the neck (0) to the crown (1).
	struct Face {
		int p[3];
		double u[3], v[3];
	};
	std::vector<Face> faces;
	auto vOf = [&](int r) { return 1.0 - (double(r) + 1) / (rings + 1); };
	auto add = [&](Face f) {
		const V3 a = obj.v[f.p[0]], b = obj.v[f.p[1]], c = obj.v[f.p[2]];
		const V3 centroid = (a + b + c) * (1.0 / 3);
		const V3 axis = {0, centroid.y, -Profile(-centroid.y, &Section::mid)};
		if (Dot(Cross(b - a, c - a), centroid - axis) < 0) {
			std::swap(f.p[1], f.p[2]);
			std::swap(f.u[1], f.u[2]);
			std::swap(f.v[1], f.v[2]);
		}
		faces.push_back(f);
	};
	for (int s = 0; s < segments; ++s) {
		const int s1 = (s + 1) % segments;
		const double u0 = double(s) / segments, u1 = double(s + 1) / segments, um = (s + 0.5) / segments;
		add({{crown, ring[0][s], ring[0][s1]}, {um, u0, u1}, {1, vOf(0), vOf(0)}});
		for (int r = 0; r + 1 < rings; ++r) {
			add({{ring[r][s], ring[r][s1], ring[r + 1][s1]}, {u0, u1, u1}, {vOf(r), vOf(r), vOf(r + 1)}});
			add({{ring[r][s], ring[r + 1][s1], ring[r + 1][s]}, {u0, u1, u0}, {vOf(r), vOf(r + 1), vOf(r + 1)}});
		}
	}

	// Smooth normals: area-weighted face normals gathered at each position. The neck's cut
	// is flat and keeps its own normal.
	std::vector<V3> smooth(obj.v.size());
	for (const Face &f : faces) {
		const V3 n = Cross(obj.v[f.p[1]] - obj.v[f.p[0]], obj.v[f.p[2]] - obj.v[f.p[0]]);
		for (int p : f.p)
			smooth[p] = smooth[p] + n;
	}
	for (const Face &f : faces) {
		Obj::Corner c[3];
		for (int k = 0; k < 3; ++k)
			c[k] = {f.p[k], obj.Uv(f.u[k], f.v[k]), obj.Normal(smooth[f.p[k]])};
		obj.faces.push_back({c[0], c[1], c[2]});
	}
	const int down = obj.Normal({0, -1, 0});
	const int neckUv = obj.Uv(0.5, 0);
	for (int s = 0; s < segments; ++s) {
		const int a = ring[rings - 1][s], b = ring[rings - 1][(s + 1) % segments];
		obj.Triangle({neck, neckUv, down}, {a, obj.Uv(double(s) / segments, 0), down},
			     {b, obj.Uv(double(s + 1) / segments, 0), down}, {0, -1, 0});
	}
	return obj;
}

bool Write(const Obj &obj, const std::string &folder)
{
	const std::string path = folder + "/" + obj.name + ".obj";
	FILE *file = std::fopen(path.c_str(), "w");
	if (!file) {
		std::fprintf(stderr, "cannot write %s\n", path.c_str());
		return false;
	}
	std::fprintf(file, "# Built-in mesh \"%s\", written by tools/gen-meshes.cpp.\n", obj.name.c_str());
	std::fprintf(file, "o %s\n", obj.name.c_str());
	for (const V3 &p : obj.v)
		std::fprintf(file, "v %s %s %s\n", Number(p.x).c_str(), Number(p.y).c_str(), Number(p.z).c_str());
	for (const auto &t : obj.vt)
		std::fprintf(file, "vt %s %s\n", Number(t[0]).c_str(), Number(t[1]).c_str());
	for (const V3 &n : obj.vn)
		std::fprintf(file, "vn %s %s %s\n", Number(n.x).c_str(), Number(n.y).c_str(), Number(n.z).c_str());
	for (const auto &f : obj.faces)
		std::fprintf(file, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", f[0].v + 1, f[0].vt + 1, f[0].vn + 1, f[1].v + 1,
			     f[1].vt + 1, f[1].vn + 1, f[2].v + 1, f[2].vt + 1, f[2].vn + 1);
	const bool ok = std::fclose(file) == 0;
	std::printf("%s: %zu positions, %zu triangles, volume %.4f\n", path.c_str(), obj.v.size(), obj.faces.size(),
		    obj.SignedVolume());
	return ok;
}

} // namespace

int main(int argc, char **argv)
{
	const std::string folder = argc > 1 ? argv[1] : std::string(MORVANE_SOURCE_DIR) + "/data/resources";
	const Obj meshes[] = {MakeTriangle(), MakeQuad(),  MakeCube(),  MakeSphere(), MakeCylinder(),
			      MakePyramid(),  MakeTorus(), MakeCone(), MakeHead()};
	bool ok = true;
	for (const Obj &obj : meshes)
		ok = Write(obj, folder) && ok;
	return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
