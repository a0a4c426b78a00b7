// "Masked Hero": a superhero's eye mask painted on the face, with a star on the brow. The
// paint is drawn on the built-in head mesh by an effect of the mask's own, which shapes it
// from the head's coordinates and gives it a satin sheen.
#pragma once

#include <string>

#include "../Document.h"
#include "../Payload.h"

namespace MaskGen {

namespace Hero {

// Works per pixel with signed distances that are negative inside a shape, so max intersects shapes
// and max with a negated distance cuts one out. At the centre of an eye hole, (1.66, -1.84),
// Ellipse gives -0.5, so paint is at least 0.5 and the pixel stays clear. Taking abs of x mirrors
// one hole to both eyes, and the dark rim follows the holes as well as the outer outline because
// it is measured from the combined distance.
inline const char *PaintEffect()
{
	// The shape is measured in model coordinates, passed through untransformed, so it stays fixed
	// to the face as the head moves; only the sheen uses World. Coverage fades from full at z =
	// -3.2 to nothing at z = -5, which keeps the same x and y on the back of the head unpainted.
	return R"(// Face paint on the head mesh, shaped in the head's own coordinates (nose tip at the
// origin, x to the right, y down): a band across the eyes with two eye holes, and a star on
// the brow, in "paintColour" with a darker "edgeColour" rim and a satin sheen.
uniform float4x4 ViewProj;
uniform float4x4 World;
uniform float4 paintColour = {0.9, 0.07, 0.12, 1.0};
uniform float4 edgeColour = {0.25, 0.0, 0.02, 1.0};
uniform float4 starColour = {1.0, 0.82, 0.2, 1.0};
uniform float alpha = 1.0;

struct VertIn {
	float4 pos : POSITION;
	float4 normal : NORMAL;
};

struct VertOut {
	float4 pos : POSITION;
	float4 model : TEXCOORD0;
	float4 normal : TEXCOORD1;
	float4 world : TEXCOORD2;
};

VertOut VSPaint(VertIn v_in)
{
	VertOut v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	v_out.model = float4(v_in.pos.xyz, 1.0);
	v_out.normal = float4(mul(float4(v_in.normal.xyz, 0.0), World).xyz, 0.0);
	v_out.world = mul(float4(v_in.pos.xyz, 1.0), World);
	return v_out;
}

// Signed distance to an ellipse (approximate), negative inside.
float Ellipse(float2 p, float2 centre, float2 radii)
{
	float2 q = (p - centre) / radii;
	return (length(q) - 1.0) * min(radii.x, radii.y);
}

// Signed distance to a five-pointed star of outer radius r, first point up (y down).
float Star(float2 p, float r)
{
	float angle = atan2(p.x, -p.y);
	float sector = 6.2831853 / 5.0;
	float a = abs(fmod(angle + sector * 10.5, sector) - sector * 0.5);
	float d = length(p);
	float2 q = float2(d * cos(a), d * sin(a));
	float2 tip = float2(r, 0.0);
	float2 valley = float2(r * 0.42 * cos(sector * 0.5), r * 0.42 * sin(sector * 0.5));
	float2 e = valley - tip;
	float2 w = q - tip;
	float t = clamp(dot(w, e) / dot(e, e), 0.0, 1.0);
	float dist = length(w - e * t);
	float side = e.x * w.y - e.y * w.x;
	return side > 0.0 ? -dist : dist;
}

float4 PSPaint(VertOut v_in) : TARGET
{
	float2 p = v_in.model.xy;
	float x = abs(p.x);
	// Only the front of the head.
	float front = smoothstep(-5.0, -3.2, v_in.model.z);
	// The band: its top arches up over the brows, its bottom dips over the nose and
	// sweeps up to a point at the temples.
	float top = -3.05 - 0.25 * x + 0.1 * x * x;
	float bottom = -1.15 - 0.05 * x - 0.06 * x * x + 0.12 * exp(-x * x * 4.0);
	float band = max(top - p.y, p.y - bottom);
	band = max(band, x - 3.55 - 0.8 * (p.y + 2.0));
	float holes = Ellipse(float2(x, p.y), float2(1.66, -1.84), float2(0.84, 0.5));
	float paint = max(band, -holes);
	float star = Star(p - float2(0.0, -4.4), 1.0);

	float soft = 0.05;
	float inPaint = 1.0 - smoothstep(-soft, soft, paint);
	float inStar = 1.0 - smoothstep(-soft, soft, star);
	float rim = 1.0 - smoothstep(0.0, 0.16, -paint);
	float4 colour = lerp(paintColour, edgeColour, rim * 0.8);
	colour = lerp(colour, starColour, inStar);

	// A satin sheen: light from the upper left, seen from the camera at the origin.
	float3 N = normalize(v_in.normal.xyz);
	float3 L = normalize(float3(-0.45, -0.65, 0.6));
	float3 V = normalize(-v_in.world.xyz);
	float3 H = normalize(L + V);
	float lit = 0.55 + 0.45 * max(dot(N, L), 0.0);
	float shine = pow(max(dot(N, H), 0.0), 24.0) * 0.5;
	float3 rgb = saturate(colour.rgb * lit + shine);
	return float4(rgb, max(inPaint, inStar) * front * alpha);
}

technique Draw
{
	pass
	{
		vertex_shader = VSPaint(v_in);
		pixel_shader  = PSPaint(v_in);
	}
}
)";
}

} // namespace Hero

// Adds no lights, since the effect works out its own shading. The resources refer to each other by
// name, so renaming one means changing the string that refers to it too.
inline Document HeroPaint()
{
	Document mask("Masked Hero", "A superhero's eye mask painted on the face, with a gold star on the brow.");
	mask.AddResource("paintEffect", Json().Set("type", "effect").Set("data", Packed(std::string(Hero::PaintEffect()))));
	// Must not be opaque: the effect returns alpha 0 wherever there is no paint, including the eye
	// holes. No parameters are set here, so the colours are the defaults in the effect's text.
	mask.AddResource("paintMaterial", Json().Set("type", "material").Set("effect", "paintEffect").Set("opaque", false));
	// The effect's numbers fit this mesh's coordinates; on another mesh the band and star would
	// land elsewhere.
	mask.AddModel("paintModel", "meshHead", "paintMaterial");
	// Left without offset, turn or scale, so the paint keeps the head's own place.
	mask.AddPart("facePaint", Part("root").Draw("paintModel"));
	return mask;
}

} // namespace MaskGen
