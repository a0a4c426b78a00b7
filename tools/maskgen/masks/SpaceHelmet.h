// "Space Helmet": a glass bubble helmet with bright reflections, drawn on the built-in sphere
// by a glass effect of the mask's own, on a white collar ring (vertex and index arrays, lit)
// whose back passes behind the head's occluder, and an antenna whose beacon blinks (a
// keyframe animation of its scale).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "../Canvas.h"
#include "../Document.h"
#include "../Geometry.h"
#include "../Payload.h"

namespace MaskGen {

namespace Helmet {

// SpaceHelmet() packs this text into the glassEffect resource. The pixel shader normalises the
// normal again because World also carries the part's scale of 6.7. Where no reflection falls, a
// surface facing the camera has rim 0 and alpha 0.1, and the silhouette has rim 1, the full tint
// and alpha 0.7. At the window's centre, n = (-0.42, -0.45), light reaches 1 and gives opaque
// white.
inline const char *GlassEffect()
{
	return R"(// Glass: clear where it faces the camera, tinted towards its rim, with a bright window
// reflection at the upper left and a soft one at the lower right.
uniform float4x4 ViewProj;
uniform float4x4 World;
uniform float4 tint = {0.6, 0.8, 1.0, 1.0};
uniform float alpha = 1.0;

struct VertIn {
	float4 pos : POSITION;
	float4 normal : NORMAL;
};

struct VertOut {
	float4 pos : POSITION;
	float4 normal : TEXCOORD0;
	float4 world : TEXCOORD1;
};

VertOut VSGlass(VertIn v_in)
{
	VertOut v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	v_out.normal = float4(mul(float4(v_in.normal.xyz, 0.0), World).xyz, 0.0);
	v_out.world = mul(float4(v_in.pos.xyz, 1.0), World);
	return v_out;
}

float4 PSGlass(VertOut v_in) : TARGET
{
	float3 N = normalize(v_in.normal.xyz);
	float3 V = normalize(-v_in.world.xyz);
	float facing = saturate(dot(N, V));
	float rim = pow(1.0 - facing, 2.2);
	// Reflections by the direction of the normal as the camera sees it.
	float2 n = N.xy;
	float2 w = (n - float2(-0.42, -0.45)) / float2(0.16, 0.1);
	float window = exp(-dot(w, w) * dot(w, w));
	float2 s = (n - float2(0.5, 0.45)) / float2(0.22, 0.14);
	float soft = 0.5 * exp(-dot(s, s));
	float streak = 0.35 * exp(-pow((n.x + n.y * 0.8 + 0.15) / 0.05, 2.0)) * step(n.y, 0.1) * step(-0.75, n.y);
	float light = saturate(window + soft + streak);
	float3 rgb = lerp(tint.rgb * (0.55 + 0.45 * rim), float3(1.0, 1.0, 1.0), light);
	return float4(rgb, saturate(0.1 + 0.6 * rim + light) * alpha);
}

technique Draw
{
	pass
	{
		vertex_shader = VSGlass(v_in);
		pixel_shader  = PSGlass(v_in);
	}
}
)";
}

} // namespace Helmet

inline Document SpaceHelmet()
{
	Document mask("Space Helmet", "A glass bubble helmet on a white collar ring, with a blinking beacon on its antenna.");
	mask.AddStudioLights(0.9, 0.4);
	mask.AddHeadOccluder();

	// Entries refer to one another by name, from effect to material to model to part, so a rename
	// has to follow the whole chain.
	mask.AddResource("glassEffect",
			 Json().Set("type", "effect").Set("data", Packed(std::string(Helmet::GlassEffect()))));
	mask.AddResource("glassMaterial", Json().Set("type", "material").Set("effect", "glassEffect").Set("opaque", false));
	mask.AddResource("collarImage", Canvas(128, 64, [](double u, double v) {
						Rgba c = Colour(236, 238, 242);
						// u round the tube, v round the ring: a blue stripe and a row of rivets.
						c = Mix(c, Colour(40, 90, 200), Inside(std::fabs(u - 0.25) - 0.05, 0.02));
						// Centres dv within one of 24 cells round the ring: v = 1/48 gives 0.5 -
						// 0.5 = 0, the middle of the first rivet.
						const double dv = std::fmod(v * 24, 1.0) - 0.5;
						c = Over(c, Colour(150, 155, 165),
							 Inside(std::hypot(dv * 0.5, u - 0.4) - 0.04, 0.015));
						return c;
					}).RawImage());
	mask.AddResource("collarMaterial", Document::Material("effectPhong", "collarImage"));
	mask.AddResource("antennaMaterial", Document::Material("effectPhong", "imageWhite"));
	mask.AddResource("beaconImage", Canvas(8, 8, [](double, double) { return Colour(255, 40, 40); }).RawImage());
	mask.AddResource("beaconMaterial", Document::Material("effectPhong", "beaconImage"));
	mask.AddModel("glassModel", "meshSphere", "glassMaterial");
	// The path closes on itself, t = 0 and t = 1 both giving (0, 0, 3.6).
	mask.AddResource("collarMesh", Tube([](double t) {
						   return V3{3.6 * std::sin(2 * kPi * t), 0, 3.6 * std::cos(2 * kPi * t)};
					   }, [](double) { return 0.42; }, 96, 16).ArrayResource());
	mask.AddModel("collarModel", "collarMesh", "collarMaterial");
	mask.AddModel("antennaModel", "meshCylinder", "antennaMaterial");
	mask.AddModel("beaconModel", "meshSphere", "beaconMaterial");

	// Draws nothing itself: the four parts below hang from it, so their positions count from here.
	// The collar ends up at y = -2.3 + 6.1 = 3.8 from the root.
	mask.AddPart("helmet", Part("root").At(0, -2.3, -5.4));
	mask.AddPart("helmetGlass", Part("helmet").Scaled(6.7).Draw("glassModel"));
	mask.AddPart("helmetCollar", Part("helmet").At(0, 6.1, 0).Draw("collarModel"));
	mask.AddPart("helmetAntenna", Part("helmet").At(2.2, -7.0, -1.0).Turned(0, 0, 0.3).Scaled(0.09, 1.2, 0.09).Draw("antennaModel"));
	// Hangs from the helmet, not from the antenna, whose uneven scale would squash it. Its place,
	// 0.4 across and 1.2 up from the antenna's, follows the lean of 0.3 by hand, so move the two
	// together.
	mask.AddPart("helmetBeacon", Part("helmet").At(2.6, -8.2, -1.0).Scaled(0.28).Draw("beaconModel"));

	// On for half a second, off for half a second.
	std::vector<float> blink;
	// The lit value repeats the beacon part's Scaled(0.28); change both together.
	for (int i = 0; i < 30; ++i)
		blink.push_back(i < 15 ? 0.28f : 0.0f);
	Json channels;
	// The same samples drive the three axes, so the beacon keeps its round shape.
	for (const char *axis : {"x", "y", "z"})
		channels.Set(axis, Document::LoopingChannel("helmetBeacon", std::string("part-scl-") + axis, blink));
	mask.AddResource("beaconBlink", Document::Animation(1.0, channels));
	return mask;
}

} // namespace MaskGen
