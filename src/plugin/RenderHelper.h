#pragma once

#include <memory>

#include "gs/Sprite.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <obs.h>

#include "face/DetectionResult.h"
#include "face/DetectionResults.h"
#include "face/FaceGeometry.h"

namespace Plugin {

// Graphics objects and drawing routines the filter's render path needs besides the mask: the
// grey, down-scaled copy of a frame for the face detector, a save and restore of the blend
// state, and the debug overlays (rectangles, landmark polylines, pose axes), all drawn with
// the host's solid effect.
//
// The constructor and destructor enter the graphics context themselves; every other call
// runs inside it, on the rendering thread. No lock of its own.
class RenderHelper {
public:
	using Landmarks = std::array<Point2i, DetectionResult::LandmarkCount>;

	// One vertex of the face-model shapes: texture coordinate on unit 0, then position.
	struct TexturedVertex {
		float u, v;
		float x, y, z;
	};
	// A landmark polyline: points first .. last, closed back to first or not.
	struct LandmarkRange {
		int32_t first;
		int32_t last;
		bool closed;
	};
	struct Point2f {
		float x, y;
	};

	// The jaw, both brows, nose bridge, lower nose, both eyes, outer and inner lips.
	static const std::array<LandmarkRange, 9> LandmarkRanges;

	// The geometry the drawing calls upload, without the host.
	// Six triangles: two facing the camera, one pair on each side of the head.
	static std::array<TexturedVertex, 18> HeadBoxVertices();
	// The face's front rectangle as a four-vertex strip.
	static std::array<TexturedVertex, 4> FaceQuadVertices();
	// Closed outline of a rectangle as a five-vertex line strip.
	static std::array<Point2f, 5> RectOutline(int32_t left, int32_t top, int32_t right, int32_t bottom);
	// Vertices of one landmark polyline, the first point repeated at the end when closed;
	// empty when the range is not inside the 68 points or runs backwards.
	static std::vector<Point2f> PolylineVertices(const Landmarks &points, int32_t first, int32_t last,
						     bool closed);
	// 8-bit RGBA as the solid effect's four float channels.
	static std::array<float, 4> ColorToFloats(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
	// Vertical field of view in degrees of the pose-axes projection for a frame size.
	static float AxesFieldOfView(int32_t width, int32_t height);

	// Buffer indices of the axis lines and the two face-model shapes built at construction.
	static constexpr int32_t AxisXBuffer = 0;
	static constexpr int32_t AxisYBuffer = 1;
	static constexpr int32_t AxisZBuffer = 2;
	static constexpr int32_t HeadBoxBuffer = 3;
	static constexpr int32_t FaceQuadBuffer = 4;

	RenderHelper();
	~RenderHelper();
	RenderHelper(const RenderHelper &) = delete;
	RenderHelper &operator=(const RenderHelper &) = delete;

	// Size of the frame being drawn; its aspect ratio shapes the pose-axes projection.
	void SetSize(int32_t width, int32_t height);

	// The frame's and the masks' rectangles, each drawn once a frame from a vertex buffer of
	// its own (see GS::Sprite).
	GS::Sprite &FrameSprite() { return *frameSprite; }
	GS::Sprite &MaskSprite() { return *maskSprite; }
	void PushState();
	// Restores the blend state and leaves the depth function at GS_NEVER, culling off.
	void PopState();

	// Colour of every following overlay, until the next call.
	void SetColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);

	// Renders `source` into `target` at width x height as one grey channel. The matrix,
	// projection and viewport are restored; the depth test is left off, culling off.
	void ConvertToLuma(gs_texture_t *source, gs_texrender_t *target, int32_t width, int32_t height);
	// Renders `source` into `target` at its own size as one channel holding, per pixel, the
	// intensity the landmark regressor computes from a colour pixel, (r + g + b) / 3 rounded
	// down: the regressor reads the same values from this copy as from the colour frame, at a
	// quarter of the bytes. Same state left behind as ConvertToLuma.
	void ConvertToIntensity(gs_texture_t *source, gs_texrender_t *target);

	// Outlines the rectangle in the current colour.
	void DrawRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
	// One polyline through points[first] .. points[last], back to points[first] when closed.
	void DrawLines(const Landmarks &points, int32_t first, int32_t last, bool closed);
	// The nine landmark polylines (jaw, brows, nose, eyes, lips) in the given colour.
	void DrawLandmarks(const Landmarks &points, uint8_t red, uint8_t green, uint8_t blue);
	// Bounds, landmarks and pose axes of every face of the set.
	void DrawFaces(const DetectionResults &faces);

	// Saves the vertex buffer being built in immediate mode and returns its index.
	int32_t AddVertexBuffer();
	// The buffer at `index`, or null outside the list.
	gs_vertbuffer_t *GetVertexBuffer(int32_t index) const;

	// Build the head box and face quad buffers from the face model; return their index.
	int32_t MakeHeadBox();
	int32_t MakeFaceQuad();

	int32_t Width() const { return width; }
	int32_t Height() const { return height; }
	bool HasColorConversion() const { return colorConversionEffect != nullptr; }

private:
	void Release();
	void Convert(const char *technique, gs_texture_t *source, gs_texrender_t *target,
		     int32_t width, int32_t height);
	// One line strip through the vertices in the current colour, from a temporary buffer.
	void DrawStrip(const Point2f *vertices, size_t count);

	int32_t width = 0;
	int32_t height = 0;
	gs_effect_t *phongEffect = nullptr;
	gs_samplerstate_t *sampler = nullptr;
	std::unique_ptr<GS::Sprite> frameSprite;
	std::unique_ptr<GS::Sprite> maskSprite;
	std::vector<gs_vertbuffer_t *> vertexBuffers;
	gs_effect_t *colorConversionEffect = nullptr;
	// The last colour set; the solid effect forgets it whenever a technique ends.
	std::array<float, 4> color{{1.0f, 1.0f, 1.0f, 1.0f}};
};

} // namespace Plugin
