// The per-frame render: capture ring, pass-through, crop outlines, mask passes, probe.
#include "plugin/MorvaneFilterInstance.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include <graphics/quat.h>
#include <util/profiler.h>

#include "face/Config.h"
#include "gs/Rasterizer.h"
#include "mask/DocumentLimits.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "plugin/FilterChoices.h"
#include "plugin/FrameGeometry.h"
#include "plugin/RenderHelper.h"
#include "plugin/SourceRef.h"
#include "utils/TestHooks.h"
#include "plugin/TestServer.h"

namespace Plugin {

namespace {

// Scopes of the host's profiler (its names are compared by address: keep them constant).
const char *const kProfileRender = "morvane_render";
const char *const kProfileCapture = "capture";
const char *const kProfileFillSlot = "fill_slot";
const char *const kProfilePassThrough = "pass_through";
const char *const kProfileMaskPasses = "mask_passes";
const char *const kProfileComposite = "composite";

// The masks' camera: a horizontal field of view of 70 degrees (the vertical one is 70 /
// aspect), near and far planes.
constexpr float kFieldOfView = 70.0f;
// The documents' draw-time bounds take what lies nearer than their near distance as not drawn.
constexpr float kNear = float(Mask::DocumentLimits{}.nearDistance);
constexpr float kFar = 15000.0f;

// The furthest a pose is carried forward, in frames.
constexpr uint32_t kMostFramesAhead = 4;

float AspectOf(int32_t w, int32_t h)
{
	return float(w) / float(h);
}

class ProfileScope {
public:
	explicit ProfileScope(const char *name) : m_name(name) { profile_start(name); }
	~ProfileScope() { profile_end(m_name); }
	ProfileScope(const ProfileScope &) = delete;
	ProfileScope &operator=(const ProfileScope &) = delete;

private:
	const char *m_name;
};

// The part of the texture inside the rectangle, drawn where it lies in the full texture.
void DrawTextureRect(gs_effect_t *effect, gs_texture_t *texture, const GS::DrawBounds::Rect &rect,
		     GS::Sprite &sprite)
{
	gs_eparam_t *image = gs_effect_get_param_by_name(effect, "image");
	const float w = float(gs_texture_get_width(texture));
	const float h = float(gs_texture_get_height(texture));
	while (gs_effect_loop(effect, "Draw")) {
		gs_effect_set_texture(image, texture);
		sprite.Draw(float(rect.left), float(rect.top), float(rect.right), float(rect.bottom), w, h);
	}
}

void DrawTexture(gs_effect_t *effect, gs_texture_t *texture, int32_t width, int32_t height, GS::Sprite &sprite)
{
	DrawTextureRect(effect, texture, GS::DrawBounds::Rect{0, 0, width, height}, sprite);
}

} // namespace

// The host may clear this filter's parent and target at any moment while it removes the
// filter: it does so outside the parent's filter mutex, while the video thread's walk of the
// filters may be inside this render. So they are read once, held for the render, and the
// host is never handed this filter to find them again (its own skip call reads the parent
// without a check).
void MorvaneFilter::Instance::Render(gs_effect_t *effect)
{
	if (auto hook = Utils::TestHooks::Instance().renderStart.load())
		hook(source);
	const SourceRef parent(obs_source_get_ref(obs_filter_get_parent(source)));
	const SourceRef target(obs_source_get_ref(obs_filter_get_target(source)));
	if (!parent || !target) {
		// Being removed: nothing is drawn in this frame, as the host's own filters do.
		stagedSlot = -1;
		maskLayerDrawn = false;
		return;
	}
	if (!active || !visible || deactivated) {
		// What was staged before the pause is not handed over after it, nor are the masks
		// drawn before it shown after it.
		stagedSlot = -1;
		maskLayerDrawn = false;
		SkipFilter(parent.get(), target.get());
		return;
	}
	const int32_t w = static_cast<int32_t>(obs_source_get_base_width(target.get()));
	const int32_t h = static_cast<int32_t>(obs_source_get_base_height(target.get()));
	width = w;
	height = h;
	if (w <= 0 || h <= 0) {
		maskLayerDrawn = false;
		SkipFilter(parent.get(), target.get());
		return;
	}
	ProfileScope scope(kProfileRender);
	RenderFiltered(effect, parent.get(), target.get());
}

// What the host's skip call does, with the parent and target this render holds: a plain
// source through the default effect, any other through its own render (the host's walk of
// the filters is on, so the parent draws itself without them).
void MorvaneFilter::Instance::SkipFilter(obs_source_t *parent, obs_source_t *target)
{
	const uint32_t flags = obs_source_get_output_flags(parent);
	if (target == parent && !(flags & OBS_SOURCE_CUSTOM_DRAW) && !(flags & OBS_SOURCE_ASYNC))
		obs_source_default_render(target);
	else
		obs_source_video_render(target);
}

void MorvaneFilter::Instance::RenderFiltered(gs_effect_t *effect, obs_source_t *parent, obs_source_t *target)
{
	const int32_t w = width;
	const int32_t h = height;
	(void)effect;
	gs_effect_t *base = obs_get_base_effect(OBS_EFFECT_DEFAULT);

	// This frame's targets: the shared pair of its size, or a pair of the instance's own while
	// the shared one is in use further up (this source drawn inside another filtered
	// source's render).
	if (!frameTargets || frameTargets->Width() != w || frameTargets->Height() != h ||
	    frameTargets->Taken()) {
		std::shared_ptr<FrameTargets> pair = FrameTargets::Shared(w, h);
		if (pair->Taken())
			pair = FrameTargets::Private(w, h);
		frameTargets = std::move(pair);
	}
	frameTargets->Take();
	struct GiveBack {
		FrameTargets &pair;
		~GiveBack() { pair.Give(); }
	} giveBack{*frameTargets};
	captureRender = frameTargets->Capture();

	std::optional<ProfileScope> phase;
	gs_texture_t *frame = nullptr;
	const bool tapped = UseTappedFrames(parent, target);
	if (!tapped) {
		frame = CaptureFrame(parent, target);
		if (!frame) {
			maskLayerDrawn = false;
			SkipFilter(parent, target);
			return;
		}
		phase.emplace(kProfileFillSlot);
		FillSlot(frame);
	}
	renderHelper->SetSize(w, h);

	const bool lastFrames = CompositeLastFrameMasks();
	// The masks drawn now go over this frame, or over the next one.
	layerShownAt = obs_get_total_frames() + (lastFrames ? 1 : 0);
	if (!lastFrames) {
		phase.emplace(kProfileMaskPasses);
		DrawMaskLayer();
	}

	phase.emplace(kProfilePassThrough);
	// With the source's own frames at the detection thread, the source is drawn straight
	// into the output, as with no filter.
	if (tapped)
		SkipFilter(parent, target);
	renderHelper->PushState();
	if (frame) {
		gs_enable_depth_test(false);
		gs_set_cull_mode(GS_NEITHER);
		DrawTexture(base, frame, w, h, renderHelper->FrameSprite());
	}

	gs_enable_depth_test(true);
	gs_depth_function(GS_LESS);
	DrawCropRects(w, h);
	gs_enable_depth_test(false);

	phase.emplace(kProfileComposite);
	gs_texture_t *layer = maskLayerDrawn ? maskLayer->Texture() : nullptr;
	if (layer && gs_texture_get_width(layer) == uint32_t(w) && gs_texture_get_height(layer) == uint32_t(h) &&
	    !(maskLayerReach && maskLayerReach->Empty())) {
		gs_set_cull_mode(GS_NEITHER);
		gs_enable_blending(true);
		// The layer holds colour already weighted by its opacity.
		gs_blend_function_separate(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
		if (maskLayerReach)
			DrawTextureRect(base, layer, *maskLayerReach, renderHelper->MaskSprite());
		else
			DrawTexture(base, layer, w, h, renderHelper->MaskSprite());
	}
	renderHelper->PopState();

	if (lastFrames) {
		// This frame's masks, for the next frame.
		phase.emplace(kProfileMaskPasses);
		DrawMaskLayer();
	}
	if (maskLayerDrawn && Config::Instance().GetBool("inTestMode"))
		SendProbe(maskLayer->Texture());
}

// Which frame's masks go over this one. A hardware GPU draws the layer and composites it in
// the same frame at no cost to the video thread: the masks go over the frame whose faces they
// were drawn for. Mesa's software rasterizer draws on the CPU, and a composite of what was
// drawn just before it makes the video thread wait until the rasterizer's threads have drawn
// all the work queued before it: a 720p frame took 2 to 5 ms longer so, at the same processor
// time. There the layer drawn in the last frame, finished long ago, goes over this one
// instead; its poses are carried forward by the frame more it is shown later (layerShownAt),
// so the masks trail the faces by no more than on a GPU.
bool MorvaneFilter::Instance::CompositeLastFrameMasks() const
{
	switch (Utils::TestHooks::Instance().maskLayerFrame.load(std::memory_order_relaxed)) {
	case Utils::TestHooks::MaskLayerFrame::ThisFrame:
		return false;
	case Utils::TestHooks::MaskLayerFrame::LastFrame:
		return true;
	case Utils::TestHooks::MaskLayerFrame::ByRenderer:
		break;
	}
	return GS::SoftwareRasterizer();
}

void MorvaneFilter::Instance::DrawMaskLayer()
{
	if (trackedFaces.count <= 0 || (demoMode && demoPausing)) {
		maskLayerDrawn = false;
		return;
	}
	// The masks are read under the instance mutex, which the mask thread takes for a moment
	// to swap documents in or out; the video thread never waits for it. While it is taken,
	// the layer drawn last goes over the frame again: the masks a frame late, rather than a
	// frame with no mask on a face that is there.
	std::unique_lock<std::mutex> lock(instanceMutex, std::try_to_lock);
	if (!lock.owns_lock())
		return;
	maskLayerDrawn = false;
	const gs_cull_mode cull = gs_get_cull_mode();
	gs_blend_state_push();
	maskLayerDrawn = RenderMaskTarget(&maskLayerReach);
	// The mask passes leave the depth test on; nothing after them wants it.
	gs_enable_depth_test(false);
	gs_blend_state_pop();
	gs_set_cull_mode(cull);
}

// The source as it reaches this filter, drawn once, straight into the capture target: the
// host's process-filter calls would draw it into a target of their own first and copy that
// into this one, a full-frame pass and a frame's memory more.
gs_texture_t *MorvaneFilter::Instance::CaptureFrame(obs_source_t *parent, obs_source_t *target)
{
	ProfileScope phase(kProfileCapture);
	const int32_t w = width;
	const int32_t h = height;
	gs_texrender_reset(captureRender);
	if (target &&
	    gs_texrender_begin(captureRender, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
		gs_blend_state_push();
		gs_ortho(0.0f, float(w), 0.0f, float(h), -100.0f, 100.0f);
		gs_set_cull_mode(GS_NEITHER);
		gs_reset_blend_state();
		gs_blend_function_separate(GS_BLEND_ONE, GS_BLEND_ZERO, GS_BLEND_ONE, GS_BLEND_ZERO);
		gs_enable_depth_test(false);
		gs_enable_stencil_test(false);
		gs_enable_stencil_write(false);
		gs_enable_color(true, true, true, true);
		vec4 clear;
		vec4_zero(&clear);
		gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
		// As the host's own filter processing draws its parent.
		SkipFilter(parent, target);
		gs_blend_state_pop();
		gs_texrender_end(captureRender);
	}
	// Taken now, used only in this frame: the target replaces it when the size changes.
	return gs_texrender_get_texture(captureRender);
}

// The frame goes to the detection thread in two steps, a frame apart: this frame's colour
// copy (or the GPU's grey copies of it) is staged, and the one staged the frame before is
// mapped and handed over. The stage
// cannot wait: the capture target is redrawn every frame (by every instance of its size).
// The map a frame later works on a copy the GPU has long finished: a map right after the
// stage would wait for the GPU to finish all the work queued before it, and the video
// thread with it. The detection thread then takes the grey images from the mapped pixels,
// without the graphics context.
bool MorvaneFilter::Instance::HandOver(int32_t slot, uint64_t resets)
{
	std::lock_guard<std::mutex> lock(detection.detectionMutex);
	if (detection.resets != resets)
		return false;
	detection.captureIndex = (slot + 1) % RingSize;
	++detection.handedOver;
	detection.wake.notify_all();
	return true;
}

void MorvaneFilter::Instance::FillSlot(gs_texture_t *frame)
{
	const uint32_t hostFrame = obs_get_total_frames();
	const uint64_t resets = detection.resets;
	// Staged within the last second and with no ring reset since.
	auto fresh = [&](const CaptureSlot &slot) {
		return hostFrame - slot.stagedAtFrame <= StaleFrames && slot.stagedAtReset == resets;
	};

	int32_t newest = -1;
	if (stagedSlot >= 0) {
		CaptureSlot &slot = detection.captureSlots[stagedSlot];
		std::unique_lock<std::mutex> slotLock(slot.slotMutex, std::try_to_lock);
		if (slotLock.owns_lock() && fresh(slot)) {
			// A frame whose map failed goes over too: the detection thread publishes no
			// faces for it, so the faces drop after their misses instead of the last set
			// being merged on every frame, the mask frozen where it was.
			const bool mapped = slot.frame.Map();
			const bool failed = !mapped && slot.frame.MapFailed();
			slotLock.unlock();
			if (failed && !stageFailureLogged) {
				stageFailureLogged = true;
				blog(LOG_ERROR, "[Morvane] unable to stage texture!!! bad news!");
			}
			if ((mapped || failed) && HandOver(stagedSlot, resets))
				newest = stagedSlot;
		}
		stagedSlot = -1;
	}

	Config &config = Config::Instance();
	const GreySize detectSize = GreySizeFor(width, height, config.GetInt("faceDetectWidth"));
	const GreySize trackSize = GreySizeFor(width, height, config.GetInt("trackingWidth"));
	// The setting's share of the GPU, on this renderer (GreyWorkFor says why it matters); with
	// no conversion effect the GPU draws nothing, and the CPU makes every grey image.
	const GreyWork work = renderHelper->HasColorConversion()
				      ? GreyWorkFor(perfSetting.load(std::memory_order_relaxed), GS::SoftwareRasterizer())
				      : GreyWork::Cpu;
	// The first slot that is neither just handed over nor being read by the detection
	// thread: the detection thread holds a slot only while it makes its grey images, so two
	// slots, seldom three, ever hold a colour copy (a frame's memory each). The last one is
	// left to the source's own frames while they may come. The GPU's grey copies are drawn
	// only for a frame that has a slot to go to.
	const int32_t slots = tapWanted ? TapSlot : RingSize;
	for (int32_t k = 0; k < slots; k++) {
		if (k == newest)
			continue;
		CaptureSlot &slot = detection.captureSlots[k];
		std::unique_lock<std::mutex> slotLock(slot.slotMutex, std::try_to_lock);
		if (!slotLock.owns_lock())
			continue; // the detection thread is on it
		slot.frameId = frameCounter++;
		const FrameTextures textures = greyDraws.Draw(work, frame, detectSize, trackSize, *renderHelper);
		if (!slot.frame.Stage(textures, detectSize, trackSize))
			break;
		slot.stagedAtFrame = hostFrame;
		slot.stagedAtReset = resets;
		stagedSlot = k;
		break;
	}
}

Mask::MaskData *MorvaneFilter::Instance::MaskToDraw()
{
	const MaskSelection selection =
		DrawSelection(demoMode, demo, static_cast<int32_t>(demoMasks.size()));
	if (selection.kind == MaskSelection::Demo)
		return demoMasks[selection.demoIndex].get();
	if (selection.kind == MaskSelection::Current)
		return currentMask.get();
	return nullptr;
}

bool MorvaneFilter::Instance::RenderMaskTarget(std::optional<GS::DrawBounds::Rect> *reach)
{
	reach->reset();
	const int32_t w = width;
	const int32_t h = height;
	SetupOrtho(w, h);
	bool drawn = false;
	if (maskLayer->Begin(w, h, frameTargets->Depth(), frameTargets->DepthDrawn())) {
		drawn = true;
		// Mesa's software rasterizer clears every pixel of a target on the CPU, colour and
		// depth, 7 MB a 720p frame (about 1 ms of its threads' time a frame): there only what
		// the last draws reached is cleared, the rest holding its clear still. A GPU clears a
		// whole target at next to no cost, and faster than a part of it.
		maskLayer->Clear(GS::SoftwareRasterizer());
		// Nothing drawn reaches nowhere: no composite.
		*reach = GS::DrawBounds::Rect{};
		DrawnRegion depthReach = GS::DrawBounds::Rect{};
		if (drawMask) {
			// Every face's depth first, so the colour pass of one face is hidden behind
			// another face's mask where it lies in front.
			// The depth pass writes no colour, so the target needs no second clear before
			// the colour pass (a full-frame pass saved). Each pass's reach is its own: the
			// colour's is what goes over the frame; the depth buffer holds both passes'.
			for (bool depthOnly : {true, false}) {
				GS::DrawBounds::Begin(GS::DrawBounds::Perspective(kFieldOfView / AspectOf(w, h),
										  AspectOf(w, h), kNear, kFar),
						      w, h);
				for (int32_t i = 0; i < trackedFaces.count && i < DetectionResults::Capacity;
				     ++i)
					if (Mask::MaskData *mask = MaskToDraw())
						DrawMask(trackedFaces[i], mask, depthOnly);
				GS::DrawBounds::Rect rect;
				const DrawnRegion passReach = GS::DrawBounds::End(&rect) ? DrawnRegion(rect) : std::nullopt;
				if (depthOnly)
					depthReach = passReach;
				else
					*reach = passReach;
			}
			depthReach = Union(depthReach, *reach);
			gs_enable_color(true, true, true, true);
		}
		// Over the mask, where its lines leave no holes in the mask's depth (drawn without
		// the depth test, they write no depth).
		if (drawFaces) {
			reach->reset(); // the overlays are drawn anywhere
			gs_enable_depth_test(false);
			renderHelper->DrawFaces(trackedFaces);
		}
		maskLayer->End(*reach, depthReach);
	}
	gs_matrix_pop();
	gs_viewport_pop();
	gs_projection_pop();
	return drawn;
}

void MorvaneFilter::Instance::DrawMask(const DetectionResult &face, Mask::MaskData *mask,
				       bool depthOnly)
{
	gs_projection_push();
	const float aspect = AspectOf(width, height);
	gs_perspective(kFieldOfView / aspect, aspect, kNear, kFar);

	// The depth pass only lays down depth: its colour would be wiped before the colour pass.
	gs_enable_color(!depthOnly, !depthOnly, !depthOnly, !depthOnly);
	gs_enable_depth_test(true);
	gs_depth_function(GS_LESS);
	gs_set_cull_mode(GS_BACK);
	gs_enable_stencil_test(false);
	gs_enable_blending(!depthOnly);
	// Over the clear layer, each surface adds its colour weighted by its opacity and its
	// opacity to the layer's: the layer over the frame is then each surface over the frame.
	// (Weighting the opacity by itself too would lay half-opaque parts over the frame at a
	// quarter, and their colour at an eighth.)
	gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);

	// The pose was found in a frame drawn `age` frames before the one this mask goes over (one
	// for the source's own frames, two through the capture, one more where the masks go over
	// the next frame, more when the detection thread fell behind): it is carried forward by
	// that many ticks at the rates its smoothing holds, so the mask sits where the face is in
	// that frame rather than where it was. Only the drawing moves: the merge and the trackers
	// go on with the pose as it was found. A face that stopped being found is carried no
	// further than a few frames.
	const uint32_t age = layerShownAt - face.analysedAt;
	Vector3 translation;
	AxisAngle pose;
	face.PoseAhead(Utils::TestHooks::Instance().holdPoses.load(std::memory_order_relaxed)
			       ? 0.0
			       : double(std::min(age, kMostFramesAhead)),
		       &translation, &pose);
	vec3_set(&rootPart->position, static_cast<float>(translation.x), static_cast<float>(translation.y),
		 -static_cast<float>(translation.z));
	worldPart->position = rootPart->position;
	axisang rotation;
	axisang_set(&rotation, static_cast<float>(pose.x), static_cast<float>(pose.y), -static_cast<float>(pose.z),
		    -static_cast<float>(pose.angle));
	quat_from_axisang(&rootPart->qrotation, &rotation);
	rootPart->localDirty = true;
	worldPart->localDirty = true;

	gs_matrix_push();
	try {
		mask->UpdateTransforms();
		mask->Render(depthOnly);
	} catch (const std::exception &e) {
		renderErrors.Report("mask drawing", e.what());
	} catch (...) {
		renderErrors.Report("mask drawing", "unknown error");
	}
	gs_matrix_pop();
	gs_projection_pop();
}

void MorvaneFilter::Instance::SetupOrtho(int32_t frameWidth, int32_t frameHeight)
{
	gs_matrix_push();
	gs_projection_push();
	gs_viewport_push();
	gs_matrix_identity();
	gs_set_viewport(0, 0, frameWidth, frameHeight);
	gs_ortho(0.0f, float(frameWidth), 0.0f, float(frameHeight), 0.0f, 100.0f);
}

void MorvaneFilter::Instance::DrawCropRects(int32_t frameWidth, int32_t frameHeight)
{
	struct Crop {
		const std::atomic<bool> &on;
		const char *keys[4];
		uint8_t r, g, b;
	};
	const Crop crops[] = {
		{drawFDCropRect,
		 {"faceDetectCropX", "faceDetectCropY", "faceDetectCropWidth", "faceDetectCropHeight"},
		 255, 0, 255},
		{drawTRCropRect,
		 {"trackingCropX", "trackingCropY", "trackingCropWidth", "trackingCropHeight"},
		 0, 255, 255},
	};
	Config &config = Config::Instance();
	for (const Crop &crop : crops) {
		if (!crop.on)
			continue;
		const double x = config.GetDouble(crop.keys[0]);
		const double y = config.GetDouble(crop.keys[1]);
		const double cw = config.GetDouble(crop.keys[2]);
		const double ch = config.GetDouble(crop.keys[3]);
		const PixelRect rect = CropOutline(frameWidth, frameHeight, x, y, cw, ch);
		renderHelper->SetColor(crop.r, crop.g, crop.b, 255);
		renderHelper->DrawRect(rect.left, rect.top, rect.right, rect.bottom);
	}
}

void MorvaneFilter::Instance::SendProbe(gs_texture_t *maskTexture)
{
	const FaceBounds &bounds = trackedFaces[0].bounds;
	const int32_t x = (bounds.left + bounds.right) / 2;
	const int32_t y = (bounds.top + bounds.bottom) / 2;
	const uint32_t w = gs_texture_get_width(maskTexture);
	const uint32_t h = gs_texture_get_height(maskTexture);
	// The surface follows the target's size; staging into another size maps stale pixels.
	if (probeSurface &&
	    (gs_stagesurface_get_width(probeSurface) != w || gs_stagesurface_get_height(probeSurface) != h)) {
		gs_stagesurface_destroy(probeSurface);
		probeSurface = nullptr;
	}
	if (!probeSurface)
		probeSurface = gs_stagesurface_create(w, h, GS_RGBA);
	if (!probeSurface)
		return;
	gs_stage_texture(probeSurface, maskTexture);
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	if (!gs_stagesurface_map(probeSurface, &data, &linesize))
		return;
	if (x >= 0 && y >= 0 && static_cast<uint32_t>(x) < w && static_cast<uint32_t>(y) < h) {
		const uint8_t *pixel = data + size_t(y) * linesize + size_t(x) * 4;
		char text[128];
		std::snprintf(text, sizeof(text), "detected pixel %d,%d,%d,%d", pixel[0], pixel[1],
			      pixel[2], pixel[3]);
		TestServer::Instance().Send(text);
	}
	gs_stagesurface_unmap(probeSurface);
}

} // namespace Plugin
