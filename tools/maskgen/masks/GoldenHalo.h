// "Golden Halo": a gleaming gold ring floating over the head, turning and gently bobbing (a
// keyframe animation), in a soft glow drawn by an effect of its own. The ring is the built-in
// torus; its far side passes behind the head's occluder.
#pragma once

#include <cmath>
#include <vector>

#include "../Canvas.h"
#include "../Document.h"
#include "../Geometry.h"
#include "../Payload.h"

namespace MaskGen {

namespace Halo {

// A glow round a ring of radius 0.7 of the square (texture coordinates 0 to 1), in "glowColour".
inline const char *GlowEffect()
{
	return R"(// A soft glow round a ring: "glowColour" fading with the distance from the ring.
uniform float4x4 ViewProj;
uniform float4 glowColour = {1.0, 0.85, 0.4, 0.8};
uniform float ringRadius = 0.7;
uniform float glowWidth = 0.14;
uniform float alpha = 1.0;

struct VertIn {
	float4 pos : POSITION;
	float4 uv : TEXCOORD0;
};

struct VertOut {
	float4 pos : POSITION;
	float2 uv : TEXCOORD0;
};

VertOut VSGlow(VertIn v_in)
{
	VertOut v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	v_out.uv = v_in.uv.xy;
	return v_out;
}

float4 PSGlow(VertOut v_in) : TARGET
{
	float r = length(v_in.uv * 2.0 - 1.0);
	float d = (r - ringRadius) / glowWidth;
	// Faded out before the square's edges, so the square itself never shows.
	float glow = (exp(-d * d) + 0.6 * exp(-d * d / 12.0)) * (1.0 - smoothstep(0.82, 0.98, r));
	return float4(glowColour.rgb, glowColour.a * glow * alpha);
}

technique Draw
{
	pass
	{
		vertex_shader = VSGlow(v_in);
		pixel_shader  = PSGlow(v_in);
	}
}
)";
}

// A flat square in the plane y = 0, side 2, both sides drawn by its material.
inline Mesh FlatSquare()
{
	Mesh square;
	const V3 up = {0, -1, 0};
	const int a = square.Add({-1, 0, -1}, up, 0, 0), b = square.Add({1, 0, -1}, up, 1, 0),
		  c = square.Add({1, 0, 1}, up, 1, 1), d = square.Add({-1, 0, 1}, up, 0, 1);
	square.AddQuad(a, b, c, d);
	return square;
}

// The ring: radius 1, tube radius `tube`, round the y axis.
inline Mesh Ring(double tube)
{
	return Tube([](double t) { return V3{std::cos(2 * kPi * t), 0, std::sin(2 * kPi * t)}; },
		    [tube](double) { return tube; }, 96, 16);
}

inline Rgba Gold(double u, double v)
{
	// v runs round the ring, u round the tube. Bright bands and twelve gleaming studs, so
	// the turn can be seen.
	Rgba c = Mix(Colour(190, 132, 26), Colour(255, 224, 120), 0.5 + 0.5 * std::cos(u * 2 * kPi));
	const double stud = std::fmod(v * 16, 1.0) - 0.5;
	c = Over(c, Colour(255, 250, 225), Inside(std::hypot(stud * 0.8, (u - 0.25) * 0.5) - 0.1, 0.03));
	c = Over(c, Colour(140, 88, 14), Inside(std::fabs(std::fmod(v * 16 + 0.5, 1.0) - 0.5) - 0.025, 0.02) * 0.7);
	return c;
}

} // namespace Halo

inline Document GoldenHalo()
{
	using namespace Halo;
	Document mask("Golden Halo", "A gleaming gold halo turning and bobbing over the head in a soft glow.");
	mask.AddStudioLights(0.9, 0.4);
	mask.AddHeadOccluder();

	mask.AddResource("goldImage", Canvas(64, 256, Gold).RawImage());
	mask.AddResource("ringMesh", Ring(0.085).ArrayResource());
	mask.AddResource("glowEffect", Json().Set("type", "effect").Set("data", Packed(std::string(GlowEffect()))));
	mask.AddResource("glowMesh", FlatSquare().ArrayResource());
	mask.AddResource("ringMaterial", Document::Material("effectPhong", "goldImage"));
	mask.AddResource("glowMaterial", Json()
						 .Set("type", "material")
						 .Set("effect", "glowEffect")
						 .Set("opaque", false)
						 .Set("culling", "neither")
						 .Set("parameters", Json().Set("glowColour", Json()
											     .Set("type", "float4")
											     .Set("value", Vec4(1.0, 0.9, 0.5, 0.9)))));
	mask.AddModel("ringModel", "ringMesh", "ringMaterial");
	mask.AddModel("glowModel", "glowMesh", "glowMaterial");

	// One turn every four seconds, and a bob of a third of a unit every two.
	const int frames = 120;
	std::vector<float> qy, qw, bob;
	for (int i = 0; i < frames; ++i) {
		const double a = 2 * kPi * i / frames;
		qy.push_back(float(std::sin(a / 2)));
		qw.push_back(float(std::cos(a / 2)));
		bob.push_back(float(-9.4 - 0.2 * std::sin(2 * a)));
	}
	mask.AddResource("haloFloat",
			 Document::Animation(4.0, Json()
							  .Set("bob", Document::LoopingChannel("halo", "part-pos-y", bob))
							  .Set("spinY", Document::LoopingChannel("haloSpin", "part-qrot-y", qy))
							  .Set("spinW", Document::LoopingChannel("haloSpin", "part-qrot-w", qw))));

	mask.AddPart("halo", Part("root").At(0, -9.4, -5.8).Turned(0.2, 0, 0));
	mask.AddPart("haloSpin", Part("halo").Quaternion(0, 0, 0, 1));
	mask.AddPart("haloRing", Part("haloSpin").Scaled(2.7).Draw("ringModel"));
	mask.AddPart("haloRingGlow", Part("halo").Scaled(3.9).Draw("glowModel"));
	return mask;
}

} // namespace MaskGen
