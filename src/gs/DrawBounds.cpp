#include "gs/DrawBounds.h"

#include <algorithm>
#include <cmath>

#include <graphics/graphics.h>
#include <graphics/vec4.h>

namespace GS {

namespace {

struct Collection {
	bool on = false;
	bool unknown = false;
	bool any = false;
	matrix4 projection;
	int32_t width = 0, height = 0;
	float minX = 0, minY = 0, maxX = 0, maxY = 0; // normalised device coordinates
};

thread_local Collection collection;

// Row-vector product of a point (w = 1) and a matrix, as the host's shaders compute it.
vec4 Transform(const vec3 &p, const matrix4 &m)
{
	vec4 in;
	vec4_set(&in, p.x, p.y, p.z, 1.0f);
	vec4 out;
	vec4_transform(&out, &in, &m);
	return out;
}

} // namespace

void DrawBounds::Begin(const matrix4 &projection, int32_t width, int32_t height)
{
	collection = Collection();
	collection.on = true;
	collection.projection = projection;
	collection.width = width;
	collection.height = height;
}

bool DrawBounds::Collecting()
{
	return collection.on;
}

void DrawBounds::AddUnknown()
{
	if (collection.on)
		collection.unknown = true;
}

void DrawBounds::AddBox(const vec3 &low, const vec3 &high)
{
	Collection &c = collection;
	if (!c.on || c.unknown)
		return;
	matrix4 view;
	gs_matrix_get(&view);
	matrix4 viewProjection;
	matrix4_mul(&viewProjection, &view, &c.projection);
	for (int corner = 0; corner < 8; ++corner) {
		vec3 p;
		vec3_set(&p, (corner & 1) ? high.x : low.x, (corner & 2) ? high.y : low.y,
			 (corner & 4) ? high.z : low.z);
		const vec4 clip = Transform(p, viewProjection);
		// A corner at or behind the eye: the projection of the box is unbounded on screen.
		// Non-finite coordinates fail this test too.
		if (!(clip.w > 1e-6f) || !std::isfinite(clip.x) || !std::isfinite(clip.y)) {
			c.unknown = true;
			return;
		}
		const float x = clip.x / clip.w;
		const float y = clip.y / clip.w;
		if (!c.any) {
			c.minX = c.maxX = x;
			c.minY = c.maxY = y;
			c.any = true;
		} else {
			c.minX = std::min(c.minX, x);
			c.maxX = std::max(c.maxX, x);
			c.minY = std::min(c.minY, y);
			c.maxY = std::max(c.maxY, y);
		}
	}
}

bool DrawBounds::End(Rect *rect)
{
	Collection c = collection;
	collection = Collection();
	if (!c.on || c.unknown)
		return false;
	*rect = Rect();
	if (!c.any)
		return true;
	// Device x and y run from -1 to 1 across the target, y along its rows.
	auto pixel = [](float ndc, int32_t size) {
		const double p = (double(ndc) + 1.0) * 0.5 * double(size);
		return std::clamp(p, -1.0, double(size) + 1.0);
	};
	const int32_t margin = 1;
	rect->left = std::max(0, int32_t(std::floor(pixel(c.minX, c.width))) - margin);
	rect->right = std::min(c.width, int32_t(std::ceil(pixel(c.maxX, c.width))) + margin);
	rect->top = std::max(0, int32_t(std::floor(pixel(c.minY, c.height))) - margin);
	rect->bottom = std::min(c.height, int32_t(std::ceil(pixel(c.maxY, c.height))) + margin);
	if (rect->Empty())
		*rect = Rect();
	return true;
}

matrix4 DrawBounds::Perspective(float fovy, float aspect, float znear, float zfar)
{
	// gs_perspective hands the host's frustum left = -ymax * aspect, right = ymax * aspect,
	// top = -ymax and bottom = ymax.
	const float ymax = znear * std::tan(fovy * float(M_PI) / 360.0f);
	const float left = -ymax * aspect, right = ymax * aspect;
	const float top = -ymax, bottom = ymax;
	matrix4 m;
	matrix4_identity(&m);
	vec4_zero(&m.x);
	vec4_zero(&m.y);
	vec4_zero(&m.z);
	vec4_zero(&m.t);
	m.x.x = 2.0f * znear / (right - left);
	m.z.x = (left + right) / (right - left);
	m.y.y = 2.0f * znear / (bottom - top);
	m.z.y = (bottom + top) / (bottom - top);
	m.z.z = -(zfar + znear) / (zfar - znear);
	m.z.w = -1.0f;
	m.t.z = -(2.0f * zfar * znear) / (zfar - znear);
	return m;
}

} // namespace GS
