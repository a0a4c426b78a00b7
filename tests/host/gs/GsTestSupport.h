#pragma once
// Drawing and reading back inside the live host, for the graphics wrapper tests.

#include <cstdint>
#include <string>
#include <vector>

#include <graphics/graphics.h>
#include <obs.h>

#include "DrawBuffers.h"
#include "ReadBack.h"
#include "gs/Effect.h"
#include "gs/Vertex.h"

namespace GsTest {

using Picture = TestHost::Image;
using TestHost::DrawBuffers;
using TestHost::ReadBack;

// Effect source with a parameter of every kind and techniques that show what a vertex
// carries: "Solid" paints `color`, "Uv7" paints texture coordinate set 7 and "VertexColor"
// paints the vertex colour.
inline const char *const ProbeEffect = R"(
uniform float4x4 ViewProj;
uniform float4 color = {1.0, 1.0, 1.0, 1.0};
uniform float f1;
uniform float2 f2;
uniform float3 f3;
uniform int i1;
uniform int2 i2;
uniform int3 i3;
uniform int4 i4;
uniform bool flag;
uniform texture2d image;
uniform float4x4 World;

sampler_state def_sampler {
	Filter   = Point;
	AddressU = Clamp;
	AddressV = Clamp;
};

struct VertPos {
	float4 pos : POSITION;
};

struct VertUv {
	float4 pos : POSITION;
	float4 uv7 : TEXCOORD7;
};

struct VertColor {
	float4 pos : POSITION;
	float4 col : COLOR;
};

VertPos VSPos(VertPos v_in)
{
	VertPos v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	return v_out;
}

VertUv VSUv(VertUv v_in)
{
	VertUv v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	v_out.uv7 = v_in.uv7;
	return v_out;
}

VertColor VSColor(VertColor v_in)
{
	VertColor v_out;
	v_out.pos = mul(float4(v_in.pos.xyz, 1.0), ViewProj);
	v_out.col = v_in.col;
	return v_out;
}

float4 PSSolid(VertPos v_in) : TARGET
{
	return color;
}

float4 PSUv(VertUv v_in) : TARGET
{
	return v_in.uv7;
}

float4 PSColor(VertColor v_in) : TARGET
{
	return v_in.col;
}

float4 PSAll(VertPos v_in) : TARGET
{
	float4 t = image.Sample(def_sampler, float2(0.5, 0.5));
	float s = f1 + f2.x + f3.x + float(i1 + i2.x + i3.x + i4.x);
	if (flag)
		s = s + 1.0;
	return mul(t * s, World);
}

technique Solid
{
	pass
	{
		vertex_shader = VSPos(v_in);
		pixel_shader  = PSSolid(v_in);
	}
}

technique Uv7
{
	pass
	{
		vertex_shader = VSUv(v_in);
		pixel_shader  = PSUv(v_in);
	}
}

technique VertexColor
{
	pass
	{
		vertex_shader = VSColor(v_in);
		pixel_shader  = PSColor(v_in);
	}
}

technique All
{
	pass
	{
		vertex_shader = VSPos(v_in);
		pixel_shader  = PSAll(v_in);
	}
}
)";

inline GS::Vertex At(float x, float y)
{
	GS::Vertex v;
	vec3_set(&v.position, x, y, 0.0f);
	return v;
}

// The four corners of an axis-aligned rectangle, drawn as two triangles with QuadIndices.
inline std::vector<GS::Vertex> Quad(float x0, float y0, float x1, float y1)
{
	return {At(x0, y0), At(x1, y0), At(x0, y1), At(x1, y1)};
}

inline const std::vector<uint32_t> QuadIndices = {0, 1, 2, 2, 1, 3};

} // namespace GsTest
