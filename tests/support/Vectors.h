#pragma once

// Vectors and matrices of the host's math library written out by hand in test tables.

#include <graphics/matrix4.h>
#include <graphics/vec3.h>

namespace TestHost {

inline vec3 V(float x, float y, float z)
{
	vec3 v;
	vec3_set(&v, x, y, z);
	return v;
}

// A row-vector matrix: rows x, y, z map the axes, row t translates.
inline matrix4 Rows(vec3 x, vec3 y, vec3 z, vec3 t)
{
	matrix4 m;
	vec4_set(&m.x, x.x, x.y, x.z, 0.0f);
	vec4_set(&m.y, y.x, y.y, y.z, 0.0f);
	vec4_set(&m.z, z.x, z.y, z.z, 0.0f);
	vec4_set(&m.t, t.x, t.y, t.z, 1.0f);
	return m;
}

} // namespace TestHost
