/*
 * Converts textures to luma or intensity and draws the detection overlay: face rectangles,
 * landmark polylines and pose axes. The constructor loads the effects and saves the fixed geometry
 * in a list of vertex buffers, whose order matters because DrawFaces finds the axes by index.
 * Release frees all of it, both for the destructor and for a constructor that fails halfway.
 * Outlines and polylines go through DrawStrip, which builds a short-lived buffer and applies the
 * current colour kept by SetColor. SetSize has to come before DrawFaces, or the axes are left out.
 */
#include "plugin/RenderHelper.h"

#include <algorithm>
#include <memory>
#include <string>

#include <graphics/graphics.h>
#include <obs-module.h>

#include "face/FaceModel.h"
#include "gs/GraphicsContext.h"
#include "utils/Errors.h"

namespace Plugin {

namespace {

const char *const ColorConversionFile = "effects/color_conversion.effect";
const char *const PhongFile = "effects/phong.effect";
const char *const LumaTechnique = "RGBToLuma";
const char *const IntensityTechnique = "RGBToIntensity";
const char *const SolidTechnique = "Solid";

// Loads a module effect; null with `errorText` set when the file is missing or does not
// compile (the text is the host's, empty when it gave none).
gs_effect_t *LoadModuleEffect(const char *relative, std::string &errorText)
{
	errorText.clear();
	// The host allocates the path, so it goes back through bfree on every return.
	std::unique_ptr<char, decltype(&bfree)> path(obs_find_module_file(obs_current_module(), relative), &bfree);
	if (!path) {
		errorText = file_not_found_error(std::string("Module data file not found: ") + relative, relative).what();
		return nullptr;
	}
	char *error = nullptr;
	gs_effect_t *effect = gs_effect_create_from_file(path.get(), &error);
	// Text that comes with a usable effect is dropped: callers judge by the null pointer and read
	// errorText just for the log.
	if (!effect && error)
		errorText = error;
	bfree(error);
	return effect;
}

// Room for every landmark and the closing repeat of the first.
using PolylineBuffer = std::array<RenderHelper::Point2f, DetectionResult::LandmarkCount + 1>;

// Writes the vertices of one landmark polyline into `out` and returns how many; 0 when the
// range is not inside the landmarks or runs backwards.
size_t FillPolyline(const RenderHelper::Landmarks &points, int32_t first, int32_t last, bool closed,
		    PolylineBuffer &out)
{
	const int32_t count = static_cast<int32_t>(points.size());
	if (first < 0 || last >= count || last < first)
		return 0;
	size_t n = 0;
	for (int32_t i = first; i <= last; i++)
		out[n++] = {static_cast<float>(points[i].x), static_cast<float>(points[i].y)};
	// A line strip closes only if its first point comes again: 36 to 41 closed gives six points
	// and a seventh equal to point 36. The buffer's extra element leaves room for this even when
	// the range covers every landmark.
	if (closed)
		out[n++] = out[0];
	return n;
}

gs_effect_t *SolidEffect()
{
	return obs_get_base_effect(OBS_EFFECT_SOLID);
}

// Writes to the host's shared solid effect, not to one of our own. A missing effect or parameter
// leaves the colour as it was.
void SetSolidColor(const std::array<float, 4> &color)
{
	gs_effect_t *solid = SolidEffect();
	if (!solid)
		return;
	gs_eparam_t *param = gs_effect_get_param_by_name(solid, "color");
	if (!param)
		return;
	vec4 value;
	vec4_set(&value, color[0], color[1], color[2], color[3]);
	gs_effect_set_vec4(param, &value);
}

} // namespace

// Both ends of a range are inclusive indexes into the landmarks.
const std::array<RenderHelper::LandmarkRange, 9> RenderHelper::LandmarkRanges = {{
	{0, 16, false},  // jaw line
	{17, 21, false}, // one eyebrow
	{22, 26, false}, // the other eyebrow
	{27, 30, false}, // nose bridge
	{30, 35, true},  // lower nose, sharing point 30 with the bridge
	{36, 41, true},  // one eye
	{42, 47, true},  // the other eye
	{48, 59, true},  // outer lips
	{60, 67, true},  // inner lips
}};

// Builds three sides of a box as six separate triangles, sized from the face model. The front
// takes the upper half of the texture (v from 0 to 0.5), and both sides share the lower half. With
// point 0 at x = -60 and point 16 at x = 60, q is 30: the box is 120 wide, 60 high around point
// 27, and reaches 240 back from Z. It uses X and -X as its edges, so it counts on a model centred
// on x = 0.
std::array<RenderHelper::TexturedVertex, 18> RenderHelper::HeadBoxVertices()
{
	const cv::Point3d p0 = FaceModel::GetPoint(0);
	const cv::Point3d p16 = FaceModel::GetPoint(16);
	const cv::Point3d p27 = FaceModel::GetPoint(27);
	const float X = static_cast<float>(p16.x);
	const float q = static_cast<float>((p16.x - p0.x) * 0.25);
	const float Yt = static_cast<float>(p27.y) + q;
	const float Yb = static_cast<float>(p27.y) - q;
	const float Z = static_cast<float>(p27.z);
	const float Zb = Z + 4.0f * X;
	return {{
		// facing the camera
		{0.0f, 0.0f, X, Yt, Z},
		{1.0f, 0.0f, -X, Yt, Z},
		{0.0f, 0.5f, X, Yb, Z},
		{1.0f, 0.0f, -X, Yt, Z},
		{1.0f, 0.5f, -X, Yb, Z},
		{0.0f, 0.5f, X, Yb, Z},
		// side at +X
		{1.0f, 1.0f, X, Yb, Z},
		{0.0f, 1.0f, X, Yb, Zb},
		{1.0f, 0.5f, X, Yt, Z},
		{0.0f, 1.0f, X, Yb, Zb},
		{0.0f, 0.5f, X, Yt, Zb},
		{1.0f, 0.5f, X, Yt, Z},
		// side at -X
		{1.0f, 0.5f, -X, Yt, Z},
		{0.0f, 0.5f, -X, Yt, Zb},
		{1.0f, 1.0f, -X, Yb, Z},
		{0.0f, 0.5f, -X, Yt, Zb},
		{0.0f, 1.0f, -X, Yb, Zb},
		{1.0f, 1.0f, -X, Yb, Z},
	}};
}

// Four corners in triangle strip order, at the depth of point 27. The distance d keeps its sign:
// with point 27 at y = 10 and point 8 at y = 70, d is 60, so the v = 0 edge lies at 70, level with
// point 8, and the v = 1 edge at -50, its mirror image about point 27.
std::array<RenderHelper::TexturedVertex, 4> RenderHelper::FaceQuadVertices()
{
	const cv::Point3d p8 = FaceModel::GetPoint(8);
	const cv::Point3d p16 = FaceModel::GetPoint(16);
	const cv::Point3d p27 = FaceModel::GetPoint(27);
	const float X = static_cast<float>(p16.x);
	const float d = static_cast<float>(p8.y - p27.y);
	const float Y = static_cast<float>(p27.y);
	const float Z = static_cast<float>(p27.z);
	return {{
		{0.0f, 1.0f, -X, Y - d, Z},
		{1.0f, 1.0f, X, Y - d, Z},
		{0.0f, 0.0f, -X, Y + d, Z},
		{1.0f, 0.0f, X, Y + d, Z},
	}};
}

// The first corner is repeated as the fifth point, since a line strip does not close by itself.
std::array<RenderHelper::Point2f, 5> RenderHelper::RectOutline(int32_t left, int32_t top, int32_t right,
							       int32_t bottom)
{
	const float l = static_cast<float>(left), t = static_cast<float>(top);
	const float r = static_cast<float>(right), b = static_cast<float>(bottom);
	return {{{l, t}, {r, t}, {r, b}, {l, b}, {l, t}}};
}

// Gives the vertices DrawLines would draw, as a vector; a range that FillPolyline refuses gives an
// empty one.
std::vector<RenderHelper::Point2f> RenderHelper::PolylineVertices(const Landmarks &points, int32_t first,
								  int32_t last, bool closed)
{
	PolylineBuffer buffer;
	const size_t count = FillPolyline(points, first, last, closed, buffer);
	return std::vector<Point2f>(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(count));
}

std::array<float, 4> RenderHelper::ColorToFloats(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
	return {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
}

// Divides 70 degrees by the aspect ratio: 1920 by 1080 gives 70 / 1.778, about 39.4. The result 0
// means no usable size, and DrawFaces then skips the axes.
float RenderHelper::AxesFieldOfView(int32_t width, int32_t height)
{
	if (width <= 0 || height <= 0)
		return 0.0f;
	return 70.0f / (static_cast<float>(width) / static_cast<float>(height));
}

RenderHelper::RenderHelper()
{
	GS::GraphicsContext context;
	// The destructor does not run for an object whose constructor throws, so the raw handles made
	// so far are released here before the error goes on.
	try {
		gs_sampler_info info = {};
		info.filter = GS_FILTER_LINEAR;
		info.address_u = GS_ADDRESS_CLAMP;
		info.address_v = GS_ADDRESS_CLAMP;
		info.address_w = GS_ADDRESS_CLAMP;
		info.max_anisotropy = 0;
		info.border_color = 0;
		sampler = gs_samplerstate_create(&info);
		frameSprite = std::make_unique<GS::Sprite>();
		maskSprite = std::make_unique<GS::Sprite>();

		std::string error;
		// A missing effect is logged and does not stop construction. Convert checks for it before
		// drawing.
		colorConversionEffect = LoadModuleEffect(ColorConversionFile, error);
		if (!colorConversionEffect)
			blog(LOG_ERROR, "Cannot open color_conversion.effect. %s", error.c_str());
		phongEffect = LoadModuleEffect(PhongFile, error);
		if (!phongEffect)
			blog(LOG_ERROR, "Cannot load phong effect %s", error.c_str());

		vertexBuffers.reserve(5);
		// The axes must be saved first and in the order x, y, z: DrawFaces adds the axis number to
		// AxisXBuffer. Each is a line from the origin to 1000 units along its axis.
		for (int axis = 0; axis < 3; axis++) {
			gs_render_start(true);
			gs_vertex3f(0.0f, 0.0f, 0.0f);
			gs_vertex3f(axis == 0 ? 1000.0f : 0.0f, axis == 1 ? 1000.0f : 0.0f, axis == 2 ? 1000.0f : 0.0f);
			AddVertexBuffer();
		}
		MakeHeadBox();
		MakeFaceQuad();
	} catch (...) {
		Release();
		throw;
	}
}

RenderHelper::~RenderHelper()
{
	GS::GraphicsContext context;
	Release();
}

// The caller holds the graphics context. Every handle is cleared after it is destroyed, so a
// second call finds nothing to free.
void RenderHelper::Release()
{
	if (phongEffect)
		gs_effect_destroy(phongEffect);
	phongEffect = nullptr;
	if (sampler)
		gs_samplerstate_destroy(sampler);
	sampler = nullptr;
	frameSprite.reset();
	maskSprite.reset();
	for (gs_vertbuffer_t *buffer : vertexBuffers)
		if (buffer)
			gs_vertexbuffer_destroy(buffer);
	vertexBuffers.clear();
	if (colorConversionEffect)
		gs_effect_destroy(colorConversionEffect);
	colorConversionEffect = nullptr;
}

void RenderHelper::SetSize(int32_t w, int32_t h)
{
	width = w;
	height = h;
}

void RenderHelper::PushState()
{
	gs_blend_state_push();
}

// PushState saves the blend state alone. The depth function and cull mode get fixed values here
// instead of their earlier ones, so a caller that relies on others has to set them again.
void RenderHelper::PopState()
{
	gs_blend_state_pop();
	gs_depth_function(GS_NEVER);
	gs_set_cull_mode(GS_NEITHER);
}

// The colour is kept as well as applied, because DrawStrip has to set it anew for each strip.
void RenderHelper::SetColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
	color = ColorToFloats(red, green, blue, alpha);
	SetSolidColor(color);
}

void RenderHelper::ConvertToLuma(gs_texture_t *source, gs_texrender_t *target, int32_t w, int32_t h)
{
	Convert(LumaTechnique, source, target, w, h);
}

// Takes the size from the source. A null source counts as 0 by 0, which makes Convert return
// before it touches the target.
void RenderHelper::ConvertToIntensity(gs_texture_t *source, gs_texrender_t *target)
{
	const int32_t w = source ? static_cast<int32_t>(gs_texture_get_width(source)) : 0;
	const int32_t h = source ? static_cast<int32_t>(gs_texture_get_height(source)) : 0;
	Convert(IntensityTechnique, source, target, w, h);
}

// Draws the source, stretched to w by h, into the target through one technique of the conversion
// effect. Depth testing and culling are switched off before the arguments are checked and are not
// restored, so they stay off for the caller even when nothing is drawn.
void RenderHelper::Convert(const char *technique, gs_texture_t *source, gs_texrender_t *target,
			   int32_t w, int32_t h)
{
	gs_enable_depth_test(false);
	gs_set_cull_mode(GS_NEITHER);
	if (!target || w <= 0 || h <= 0)
		return;

	// The target's texture is (re)made by the begin call: hold the context around it.
	GS::GraphicsContext context;
	gs_matrix_push();
	gs_projection_push();
	gs_viewport_push();
	gs_matrix_identity();

	gs_set_viewport(0, 0, w, h);
	gs_ortho(0.0f, static_cast<float>(w), 0.0f, static_cast<float>(h), 0.0f, 100.0f);

	// A target that has been rendered refuses another begin until it is reset; without this, later
	// frames would keep the first picture.
	gs_texrender_reset(target);
	if (gs_texrender_begin(target, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
		vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		// Without the effect the target still ends up cleared to transparent black, not holding an
		// older picture.
		if (colorConversionEffect) {
			gs_eparam_t *image = gs_effect_get_param_by_name(colorConversionEffect, "image");
			while (gs_effect_loop(colorConversionEffect, technique)) {
				gs_effect_set_texture(image, source);
				gs_draw_sprite(source, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
			}
		}
		gs_texrender_end(target);
	}

	// Matrix, viewport and projection have separate stacks, so the order of the pops need not
	// mirror the pushes.
	gs_matrix_pop();
	gs_viewport_pop();
	gs_projection_pop();
}

// Uploads the points as a temporary vertex buffer, draws them as one connected line in the current
// colour and destroys the buffer again. An empty list draws nothing, which is how a refused
// landmark range ends.
void RenderHelper::DrawStrip(const Point2f *vertices, size_t count)
{
	gs_effect_t *solid = SolidEffect();
	if (!solid || count == 0)
		return;

	GS::GraphicsContext context;
	gs_render_start(true);
	for (size_t i = 0; i < count; i++)
		gs_vertex2f(vertices[i].x, vertices[i].y);
	gs_vertbuffer_t *buffer = gs_render_save();
	if (!buffer)
		return;

	// The host drops a parameter's value when a technique ends, so the current colour is
	// set again for every overlay.
	SetSolidColor(color);
	while (gs_effect_loop(solid, SolidTechnique)) {
		gs_load_vertexbuffer(buffer);
		gs_load_indexbuffer(nullptr);
		gs_draw(GS_LINESTRIP, 0, 0);
	}
	// Unbound before it is destroyed, so that the device is not left with a dead buffer as its
	// current one.
	gs_load_vertexbuffer(nullptr);
	gs_vertexbuffer_destroy(buffer);
}

void RenderHelper::DrawRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
	const auto outline = RectOutline(left, top, right, bottom);
	DrawStrip(outline.data(), outline.size());
}

void RenderHelper::DrawLines(const Landmarks &points, int32_t first, int32_t last, bool closed)
{
	// On the stack: the face overlay draws nine of these per face on every frame.
	PolylineBuffer buffer;
	DrawStrip(buffer.data(), FillPolyline(points, first, last, closed, buffer));
}

void RenderHelper::DrawLandmarks(const Landmarks &points, uint8_t red, uint8_t green, uint8_t blue)
{
	for (const LandmarkRange &range : LandmarkRanges) {
		SetColor(red, green, blue, 255);
		DrawLines(points, range.first, range.last, range.closed);
	}
}

// Draws a yellow rectangle, green landmarks and red, green and blue axes for x, y and z per face.
// The current colour is changed on the way and not put back.
void RenderHelper::DrawFaces(const DetectionResults &faces)
{
	gs_effect_t *solid = SolidEffect();
	const int32_t count = std::min(faces.count, DetectionResults::Capacity);
	const float fov = AxesFieldOfView(width, height);
	for (int32_t i = 0; i < count; i++) {
		const DetectionResult &face = faces[i];
		SetColor(255, 255, 0, 255);
		DrawRect(face.bounds.left, face.bounds.top, face.bounds.right, face.bounds.bottom);
		DrawLandmarks(face.landmarks, 0, 255, 0);

		// Without a frame size there is no projection for the axes.
		if (!solid || fov <= 0.0f)
			continue;
		const float aspect = static_cast<float>(width) / static_cast<float>(height);
		gs_projection_push();
		gs_perspective(fov, aspect, 0.1f, 20000.0f);
		gs_matrix_push();
		gs_matrix_identity();
		// The pose is mirrored along z to match the view. Mirroring turns a rotation by an angle
		// about (x, y, z) into one by the negative angle about (x, y, -z), so the axis's z and the
		// angle change sign together with the translation's z; flipping just one of them would
		// tilt the axes the wrong way. The host applies the later call to the vertices first: the
		// axes turn about their own origin and are then moved to the face.
		gs_matrix_translate3f(static_cast<float>(face.translation.x), static_cast<float>(face.translation.y),
				      -static_cast<float>(face.translation.z));
		gs_matrix_rotaa4f(static_cast<float>(face.rotation.x), static_cast<float>(face.rotation.y),
				  -static_cast<float>(face.rotation.z), -static_cast<float>(face.rotation.angle));
		while (gs_effect_loop(solid, SolidTechnique)) {
			static const uint8_t axisColors[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
			for (int32_t axis = 0; axis < 3; axis++) {
				gs_vertbuffer_t *buffer = GetVertexBuffer(AxisXBuffer + axis);
				if (!buffer)
					continue;
				// Set inside the pass, right before the draw, so that each axis gets its own
				// colour.
				SetColor(axisColors[axis][0], axisColors[axis][1], axisColors[axis][2], 255);
				gs_load_vertexbuffer(buffer);
				gs_load_indexbuffer(nullptr);
				gs_draw(GS_LINES, 0, 0);
			}
		}
		gs_load_vertexbuffer(nullptr);
		gs_matrix_pop();
		gs_projection_pop();
	}
}

// Ends the geometry the caller began with gs_render_start and returns its index in the list. A
// null buffer is stored too: leaving it out would shift the indexes of those after it.
int32_t RenderHelper::AddVertexBuffer()
{
	GS::GraphicsContext context;
	const int32_t index = static_cast<int32_t>(vertexBuffers.size());
	gs_vertbuffer_t *buffer = gs_render_save();
	try {
		vertexBuffers.push_back(buffer);
	} catch (...) {
		// The list did not take the buffer, so nothing else would free it.
		if (buffer)
			gs_vertexbuffer_destroy(buffer);
		throw;
	}
	return index;
}

// The list keeps ownership. Null means an index out of range or a buffer that could not be saved,
// and callers skip the draw.
gs_vertbuffer_t *RenderHelper::GetVertexBuffer(int32_t index) const
{
	if (index < 0 || static_cast<size_t>(index) >= vertexBuffers.size())
		return nullptr;
	return vertexBuffers[static_cast<size_t>(index)];
}

// Called after the three axes in the constructor, so the box gets index 3 and the face quad after
// it index 4.
int32_t RenderHelper::MakeHeadBox()
{
	GS::GraphicsContext context;
	gs_render_start(true);
	for (const TexturedVertex &v : HeadBoxVertices()) {
		gs_texcoord(v.u, v.v, 0);
		gs_vertex3f(v.x, v.y, v.z);
	}
	return AddVertexBuffer();
}

int32_t RenderHelper::MakeFaceQuad()
{
	GS::GraphicsContext context;
	gs_render_start(true);
	for (const TexturedVertex &v : FaceQuadVertices()) {
		gs_texcoord(v.u, v.v, 0);
		gs_vertex3f(v.x, v.y, v.z);
	}
	return AddVertexBuffer();
}

} // namespace Plugin
