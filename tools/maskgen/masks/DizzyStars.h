// "Dizzy Stars": five glossy cartoon stars circling round the head (a keyframe animation turns
// their ring), hidden by the head's occluder while they pass behind it. The star is vertex
// and index arrays, lit.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "../Canvas.h"
#include "../Document.h"
#include "../Geometry.h"
#include "../Payload.h"

namespace MaskGen {

namespace Stars {

// A puffy five-pointed star facing +z, radius 1, faceted from its raised middle to each edge;
// the back is its mirror image.
inline Mesh Star()
{
	Mesh star;
	const int tips = 5;
	std::vector<V3> rim;
	for (int i = 0; i < 2 * tips; ++i) {
		const double a = kPi * i / tips;
		const double r = i % 2 == 0 ? 1.0 : 0.47;
		rim.push_back({r * std::sin(a), -r * std::cos(a), 0});
	}
	for (double side : {1.0, -1.0}) {
		const V3 middle = {0, 0, 0.42 * side};
		for (size_t i = 0; i < rim.size(); ++i) {
			const V3 a = rim[i], b = rim[(i + 1) % rim.size()];
			V3 n = Normalized(Cross(a - middle, b - middle));
			if (n.z * side < 0)
				n = n * -1;
			const int m = star.Add(middle, n, 0.5, 0.5), pa = star.Add(a, n, 0.5 + a.x / 2, 0.5 + a.y / 2),
				  pb = star.Add(b, n, 0.5 + b.x / 2, 0.5 + b.y / 2);
			star.AddTriangle(m, pa, pb, n);
		}
	}
	return star;
}

} // namespace Stars

inline Document DizzyStars()
{
	using namespace Stars;
	Document mask("Dizzy Stars", "Five glossy cartoon stars circling round the head.");
	mask.AddStudioLights(0.85, 0.42);
	mask.AddHeadOccluder();

	mask.AddResource("starImage", Canvas(64, 64, [](double u, double v) {
					      const double r = std::hypot(u - 0.5, v - 0.5);
					      return Mix(Colour(255, 240, 120), Colour(255, 178, 0), Smooth(0.05, 0.5, r));
				      }).RawImage());
	mask.AddResource("starMesh", Star().ArrayResource());
	mask.AddResource("starMaterial", Document::Material("effectPhong", "starImage"));
	mask.AddModel("starModel", "starMesh", "starMaterial");

	// The ring turns once every 2.4 seconds; each star rocks as it goes.
	const int frames = 72;
	std::vector<float> qy, qw, rz, rw;
	for (int i = 0; i < frames; ++i) {
		const double a = -2 * kPi * i / frames;
		qy.push_back(float(std::sin(a / 2)));
		qw.push_back(float(std::cos(a / 2)));
		const double rock = 0.35 * std::sin(4 * kPi * i / frames);
		rz.push_back(float(std::sin(rock / 2)));
		rw.push_back(float(std::cos(rock / 2)));
	}
	Json channels;
	channels.Set("orbitY", Document::LoopingChannel("starRing", "part-qrot-y", qy))
		.Set("orbitW", Document::LoopingChannel("starRing", "part-qrot-w", qw));

	mask.AddPart("starTilt", Part("root").At(0, -7.2, -6.0).Turned(0.18, 0, 0.06));
	mask.AddPart("starRing", Part("starTilt").Quaternion(0, 0, 0, 1));
	const int count = 5;
	for (int k = 0; k < count; ++k) {
		const double a = 2 * kPi * k / count;
		const std::string name = "star" + std::to_string(k + 1);
		// Each star faces out of the ring, so it turns towards the camera as it comes round.
		mask.AddPart(name, Part("starRing").At(5.4 * std::sin(a), 0, 5.4 * std::cos(a)).Turned(0, a, 0));
		mask.AddPart(name + "Rock", Part(name).Quaternion(0, 0, 0, 1).Scaled(1.15).Draw("starModel"));
		channels.Set(name + "Z", Document::LoopingChannel(name + "Rock", "part-qrot-z", rz))
			.Set(name + "W", Document::LoopingChannel(name + "Rock", "part-qrot-w", rw));
	}
	mask.AddResource("starOrbit", Document::Animation(2.4, channels));
	return mask;
}

} // namespace MaskGen
