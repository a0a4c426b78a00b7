#include "face/FaceDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <obs-module.h>
#include <obs.h>
#include <util/profiler.h>

#include "face/Config.h"
#include "face/DlibImageWrapper.h"
#include "face/MemcpyPool.h"
#include "utils/Errors.h"

namespace Plugin {

namespace {

const char *const kStageFailed = "unable to stage texture!!! bad news!";
// Scopes of the host's profiler: waiting for the graphics context, and holding it.
const char *const kProfileEnterGraphics = "enter_graphics";
const char *const kProfileHoldGraphics = "graphics_held";

int32_t KindIndex(FaceDetector::TextureKind kind)
{
	switch (kind) {
	case FaceDetector::TextureKind::Capture:
		return 0;
	case FaceDetector::TextureKind::Detect:
		return 1;
	case FaceDetector::TextureKind::Track:
		return 2;
	default:
		return -1;
	}
}

// The part of a grey image that the search or the trackers read. A staged image that is
// not grey is read as an empty view, like a failed staging.
dlib::dlib_image_wrapper<unsigned char> GreyCropView(const ImageWrapper &image,
						     const CropWindow &window)
{
	if (image.Empty() || image.type != ImageType::Gray || window.width <= 0 ||
	    window.height <= 0)
		return {};
	const int32_t stride = image.RowBytes();
	return {image.pixels + window.x + static_cast<ptrdiff_t>(window.y) * stride, stride,
		window.height, window.width};
}

CropWindow CropFor(const ImageWrapper &image, const char *width, const char *height,
		   const char *x, const char *y)
{
	Config &config = Config::Instance();
	return ComputeCropWindow(image.width, image.height, config.GetDouble(width),
				 config.GetDouble(height), config.GetDouble(x), config.GetDouble(y));
}

} // namespace

// ---- Face ----

FaceDetector::Face::Face()
{
	ResetPose();
}

void FaceDetector::Face::ResetPose()
{
	usePreviousPose = true;
	rotationVector.create(3, 1, CV_64F);
	translationVector.create(3, 1, CV_64F);
	rotationVector.setTo(0.0);
	translationVector.at<double>(0) = 0.0;
	translationVector.at<double>(1) = 0.0;
	translationVector.at<double>(2) = 40.0;
}

FaceBounds FaceDetector::Face::Bounds() const
{
	return {static_cast<int32_t>(bounds.left()), static_cast<int32_t>(bounds.top()),
		static_cast<int32_t>(bounds.right()), static_cast<int32_t>(bounds.bottom())};
}

// ---- StagedImage ----

FaceDetector::StagedImage::StagedImage(StagedImage &&other) noexcept
	: m_surface(other.m_surface), m_inGraphics(other.m_inGraphics)
{
	other.m_surface = nullptr;
	other.m_inGraphics = false;
}

FaceDetector::StagedImage &FaceDetector::StagedImage::operator=(StagedImage &&other) noexcept
{
	if (this != &other) {
		Release();
		m_surface = other.m_surface;
		m_inGraphics = other.m_inGraphics;
		other.m_surface = nullptr;
		other.m_inGraphics = false;
	}
	return *this;
}

void FaceDetector::StagedImage::Release()
{
	if (m_surface) {
		gs_stagesurface_unmap(m_surface);
		m_surface = nullptr;
	}
	if (m_inGraphics) {
		obs_leave_graphics();
		profile_end(kProfileHoldGraphics);
		m_inGraphics = false;
	}
}

// ---- construction ----

namespace {

// The face detector's model, unpacked once for the process: each detector starts as a copy
// of it (the scanning state is each one's own), so no instance decompresses and parses the
// model again, a few MB of short-lived memory and some milliseconds each.
const dlib::frontal_face_detector &FrontalFaceModel()
{
	static const dlib::frontal_face_detector model = dlib::get_frontal_face_detector();
	return model;
}

} // namespace

FaceDetector::FaceDetector(const char *landmarkModelPath)
	: m_detector(FrontalFaceModel()),
	  m_predictor(LandmarkModel::Acquire(landmarkModelPath ? landmarkModelPath : ""))
{
	m_detections.reserve(MaxFaces * 2);
}

std::unique_ptr<FaceDetector> FaceDetector::CreateWithModuleModel()
{
	char *path = obs_find_module_file(obs_current_module(), LandmarkModelFile);
	if (!path)
		throw file_not_found_error(std::string("Module data file not found: ") +
						   LandmarkModelFile,
					   LandmarkModelFile);
	std::unique_ptr<char, decltype(&bfree)> owned(path, &bfree);
	return std::make_unique<FaceDetector>(owned.get());
}

FaceDetector::~FaceDetector()
{
	if (m_captureStage || m_detectStage || m_trackStage) {
		obs_enter_graphics();
		for (gs_stagesurf_t *surface : {m_captureStage, m_detectStage, m_trackStage})
			if (surface)
				gs_stagesurface_destroy(surface);
		obs_leave_graphics();
	}
	if (m_copyPool)
		memcpy_pool_destroy(m_copyPool);
}

// ---- the step ----

bool FaceDetector::DetectFaces(const SizedTexture &newCapture, const SizedTexture &newDetect,
			       const SizedTexture &newTrack)
{
	m_incoming[0] = newCapture;
	m_incoming[1] = newDetect;
	m_incoming[2] = newTrack;
	return RunStep({newCapture.width, newCapture.height}, {newDetect.width, newDetect.height},
		       {newTrack.width, newTrack.height});
}

bool FaceDetector::DetectFaces(const ImageWrapper &newCapture, const ImageWrapper &newDetect,
			       const ImageWrapper &newTrack)
{
	const ImageWrapper *previous[3] = {m_usedImages[0], m_usedImages[1], m_usedImages[2]};
	UseImages(&newCapture, &newDetect, &newTrack);
	m_incoming[0] = {newCapture.width, newCapture.height, nullptr};
	m_incoming[1] = {newDetect.width, newDetect.height, nullptr};
	m_incoming[2] = {newTrack.width, newTrack.height, nullptr};
	const bool ok = RunStep({newCapture.width, newCapture.height},
				{newDetect.width, newDetect.height},
				{newTrack.width, newTrack.height});
	UseImages(previous[0], previous[1], previous[2]);
	return ok;
}

bool FaceDetector::DetectFaces(StepImages &images)
{
	StepImages *previous = m_stepImages;
	m_stepImages = &images;
	// The images are the set's own: each is made in place as the step reads it.
	const bool ok = DetectFaces(images.Capture(), images.Detect(), images.Track());
	m_stepImages = previous;
	return ok;
}

bool FaceDetector::RunStep(FrameSize captureSize, FrameSize detectSize, FrameSize trackSize)
{
	copiedKind = TextureKind::None;
	try {
		m_lastStep = schedule.Step(captureSize, detectSize, trackSize,
					   ScheduleSettings::FromConfig(), *this);
		return true;
	} catch (const std::exception &e) {
		faceCount = 0;
		LogStepError(e.what());
	} catch (...) {
		faceCount = 0;
		LogStepError("unknown error");
	}
	return false;
}

void FaceDetector::LogStepError(const char *what)
{
	++m_failedSteps;
	// One line per kind of failure, not one per frame.
	if (m_lastError == what)
		return;
	m_lastError = what;
	blog(LOG_WARNING, "[Morvane] Face detection step failed: %s", what);
}

void FaceDetector::AcceptFrame()
{
	capture = m_incoming[0];
	detect = m_incoming[1];
	track = m_incoming[2];
}

void FaceDetector::UseImages(const ImageWrapper *newCapture, const ImageWrapper *newDetect,
			     const ImageWrapper *newTrack)
{
	m_usedImages[0] = newCapture;
	m_usedImages[1] = newDetect;
	m_usedImages[2] = newTrack;
}

void FaceDetector::ResetPoses()
{
	ResetPoses(faceCount);
}

void FaceDetector::ResetPoses(int32_t count)
{
	for (int32_t i = 0; i < std::min(count, MaxFaces); ++i)
		faces[i].ResetPose();
}

void FaceDetector::PlaceFixedSquare(const FaceBounds &bounds)
{
	faceCount = 1;
	faces[0].bounds = dlib::rectangle(bounds.left, bounds.top, bounds.right, bounds.bottom);
}

// ---- staging ----

const SizedTexture &FaceDetector::TextureOf(TextureKind kind) const
{
	static const SizedTexture none;
	const int32_t index = KindIndex(kind);
	if (index < 0)
		return none;
	const SizedTexture *textures[3] = {&capture, &detect, &track};
	return *textures[index];
}

gs_stagesurf_t *&FaceDetector::StageOf(TextureKind kind)
{
	switch (kind) {
	case TextureKind::Capture:
		return m_captureStage;
	case TextureKind::Detect:
		return m_detectStage;
	default:
		return m_trackStage;
	}
}

const ImageWrapper *FaceDetector::UsedImageOf(TextureKind kind) const
{
	const int32_t index = KindIndex(kind);
	return index < 0 ? nullptr : m_usedImages[index];
}

bool FaceDetector::MapTexture(TextureKind kind, StagedImage &lease)
{
	profile_start(kProfileEnterGraphics);
	obs_enter_graphics();
	profile_end(kProfileEnterGraphics);
	profile_start(kProfileHoldGraphics);
	lease.m_inGraphics = true;

	const SizedTexture &sized = TextureOf(kind);
	if (!sized.texture || sized.width <= 0 || sized.height <= 0) {
		blog(LOG_DEBUG, "%s", kStageFailed);
		return false;
	}

	// The host stages nothing and still maps stale pixels when sizes or formats differ, so
	// check them here.
	const uint32_t width = gs_texture_get_width(sized.texture);
	const uint32_t height = gs_texture_get_height(sized.texture);
	const gs_color_format format = gs_texture_get_color_format(sized.texture);
	if (width != static_cast<uint32_t>(sized.width) ||
	    height != static_cast<uint32_t>(sized.height)) {
		blog(LOG_DEBUG, "[Morvane] texture is %ux%u, expected %dx%d; not staged", width,
		     height, sized.width, sized.height);
		return false;
	}

	gs_stagesurf_t *&surface = StageOf(kind);
	if (surface && (gs_stagesurface_get_width(surface) != width ||
			gs_stagesurface_get_height(surface) != height ||
			gs_stagesurface_get_color_format(surface) != format)) {
		gs_stagesurface_destroy(surface);
		surface = nullptr;
	}
	if (!surface)
		surface = gs_stagesurface_create(width, height, format);
	if (!surface) {
		blog(LOG_DEBUG, "%s", kStageFailed);
		return false;
	}

	gs_stage_texture(surface, sized.texture);
	uint8_t *data = nullptr;
	uint32_t linesize = 0;
	if (!gs_stagesurface_map(surface, &data, &linesize)) {
		blog(LOG_DEBUG, "%s", kStageFailed);
		return false;
	}
	lease.m_surface = surface;

	currentImage = ImageWrapper(sized.width, sized.height, StagedRowBytes(width, format, linesize),
				    ImageTypeFromColorFormat(format), data);
	return true;
}

void FaceDetector::MakeUsedImage(TextureKind kind)
{
	if (!m_stepImages)
		return;
	// The colour frame's intensity is made face by face (FitFacesOnDemand).
	if (kind == TextureKind::Detect)
		m_stepImages->MakeDetect();
	else if (kind == TextureKind::Track)
		m_stepImages->MakeTrack();
}

void FaceDetector::StageAndCopyTexture(TextureKind kind)
{
	if (const ImageWrapper *used = UsedImageOf(kind)) {
		MakeUsedImage(kind);
		currentImage = *used;
		return;
	}

	currentImage = copiedImage;
	if (kind == copiedKind || KindIndex(kind) < 0)
		return;
	// Detect and track may be one texture; its copy serves both.
	if (copiedKind != TextureKind::None && TextureOf(copiedKind).texture &&
	    TextureOf(copiedKind).texture == TextureOf(kind).texture)
		return;

	StagedImage lease;
	if (!MapTexture(kind, lease)) {
		currentImage = ImageWrapper();
		return;
	}
	const size_t size = static_cast<size_t>(currentImage.height) *
			    static_cast<size_t>(currentImage.stride);
	if (m_copyCapacity < size) {
		m_copyBuffer.reset();
		m_copyBuffer.reset(new uint8_t[size]);
		m_copyCapacity = size;
	}
	// The pool's threads start with the first copy large enough to be shared out: a
	// detector that never copies (one fed from memory) runs none.
	const bool shared = Config::Instance().GetBool("useThreadedMemcpy") && size > MemcpyPoolPlainCopyLimit;
	if (shared && !m_copyPool)
		m_copyPool = memcpy_pool_create(0);
	if (shared && m_copyPool)
		memcpy_pool_copy(m_copyBuffer.get(), currentImage.pixels, size, m_copyPool);
	else
		std::memcpy(m_copyBuffer.get(), currentImage.pixels, size);
	++m_copiedStages;

	copiedKind = kind;
	copiedImage = currentImage;
	copiedImage.pixels = m_copyBuffer.get();
	currentImage = copiedImage;
	// `lease` unmaps and leaves the graphics context here.
}

FaceDetector::StagedImage FaceDetector::StageTexture(TextureKind kind)
{
	StagedImage lease;
	if (const ImageWrapper *used = UsedImageOf(kind)) {
		MakeUsedImage(kind);
		currentImage = *used;
		return lease;
	}
	if (KindIndex(kind) < 0)
		return lease;
	if (!MapTexture(kind, lease))
		currentImage = ImageWrapper();
	else
		++m_inPlaceStages;
	return lease;
}

FaceDetector::StagedImage FaceDetector::Acquire(TextureKind kind, bool copy)
{
	if (copy) {
		StageAndCopyTexture(kind);
		return StagedImage();
	}
	return StageTexture(kind);
}

// ---- search ----

void FaceDetector::RunFaceDetection()
{
	Config &config = Config::Instance();
	StagedImage lease = Acquire(TextureKind::Detect, config.GetBool("makeDetectTexCopy"));
	const CropWindow window = CropFor(currentImage, "faceDetectCropWidth",
					  "faceDetectCropHeight", "faceDetectCropX",
					  "faceDetectCropY");
	const float scale = FrameScale(capture.width, detect.width);

	m_detections.clear();
	const auto view = GreyCropView(currentImage, window);
	if (view.rows > 0 && view.columns > 0)
		m_detector(view, m_detections, 0.0);
	lease.Release();

	if (config.GetBool("trackingEnable") && faceCount != 0 && m_detections.empty())
		return;

	faceCount = static_cast<int32_t>(std::min<size_t>(m_detections.size(), MaxFaces));
	for (int32_t i = 0; i < faceCount; ++i) {
		const dlib::rectangle &r = m_detections[i].rect;
		const FaceBounds b = ScaleDetection(
			window, static_cast<int32_t>(r.left()), static_cast<int32_t>(r.top()),
			static_cast<int32_t>(r.right()), static_cast<int32_t>(r.bottom()), scale);
		faces[i].bounds = dlib::rectangle(b.left, b.top, b.right, b.bottom);
	}
}

// ---- tracking ----

void FaceDetector::StartTracking()
{
	// No face, no tracker to start: an image made on demand need not be made for none.
	if (m_stepImages && faceCount == 0)
		return;
	StagedImage lease =
		Acquire(TextureKind::Track, Config::Instance().GetBool("makeTrackTexCopy"));
	const CropWindow window = CropFor(currentImage, "trackingCropWidth", "trackingCropHeight",
					  "trackingCropX", "trackingCropY");
	const float scale = FrameScale(capture.width, track.width);
	const double inverse = 1.0 / static_cast<double>(scale);
	const auto view = GreyCropView(currentImage, window);

	for (int32_t i = 0; i < faceCount; ++i) {
		Face &face = faces[i];
		face.trackScale = scale;
		face.trackCropX = window.x;
		face.trackCropY = window.y;
		const TrackRect r = TrackerStartRect(face.Bounds(), window.x, window.y, inverse);
		face.tracker.start_track(view, dlib::drectangle(r.left, r.top, r.right, r.bottom));
	}
}

void FaceDetector::UpdateTracking()
{
	UpdateTracking(schedule.trackIndex);
}

void FaceDetector::UpdateTracking(int32_t trackIndex)
{
	Config &config = Config::Instance();
	StagedImage lease = Acquire(TextureKind::Track, config.GetBool("makeTrackTexCopy"));
	const CropWindow window = CropFor(currentImage, "trackingCropWidth", "trackingCropHeight",
					  "trackingCropX", "trackingCropY");
	const auto view = GreyCropView(currentImage, window);

	if (trackIndex < 0 || trackIndex >= faceCount)
		return;
	Face &face = faces[trackIndex];
	const dlib::drectangle guess = face.tracker.get_position();
	const double confidence = face.tracker.update(view, guess);
	lease.Release();

	const dlib::drectangle p = face.tracker.get_position();
	const FaceBounds b = TrackerBounds({p.left(), p.top(), p.right(), p.bottom()},
					   face.trackCropX, face.trackCropY, face.trackScale);
	face.bounds = dlib::rectangle(b.left, b.top, b.right, b.bottom);
	// A tracker that has lost everything (an all-black window, say) reports NaN.
	if (!std::isfinite(confidence) || confidence < config.GetDouble("trackingThreshold"))
		faceCount = 0;
}

// ---- landmarks and poses ----

dlib::full_object_detection FaceDetector::FitLandmarks(const dlib::rectangle &bounds)
{
	switch (currentImage.type) {
	case ImageType::Gray:
		if (!currentImage.Empty())
			return m_predictor->Fit(WholeImageView<unsigned char>(currentImage), bounds);
		break;
	case ImageType::Color24A:
	case ImageType::Color24B:
		if (!currentImage.Empty())
			return m_predictor->Fit(WholeImageView<dlib::rgb_pixel>(currentImage), bounds);
		break;
	case ImageType::RGBA:
		if (!currentImage.Empty())
			return m_predictor->Fit(WholeImageView<dlib::rgb_alpha_pixel>(currentImage),
						bounds);
		break;
	default:
		break;
	}
	throw std::invalid_argument("bad image type for face detection - handle better");
}

namespace {

// Where the landmark fit reads, in the face box's own coordinates (0 to 1 from its left to
// right and top to bottom edge). The regressor reads each of its feature pixels at an offset
// from a landmark of the shape it has fitted so far; the offsets reach at most 0.19 of the
// box, and the model's mean shape, where each fit starts, lies in [0.03, 0.97] × [0.16, 1.07].
// A fit whose landmarks stay within a further 0.25 of that (a jaw reaches some 0.16 past
// it on a face turned a little) read inside the region, which takes the offsets (with room
// for a shape up to 5 % larger than the mean) on top.
constexpr double kShapeLeft = 0.03 - 0.25, kShapeRight = 0.97 + 0.25;
constexpr double kShapeTop = 0.16 - 0.25, kShapeBottom = 1.07 + 0.25;
constexpr double kReach = 0.2;

} // namespace

CropWindow FaceDetector::LandmarkReadRegion(const dlib::rectangle &bounds, int32_t frameWidth,
					    int32_t frameHeight)
{
	const double w = double(bounds.right() - bounds.left());
	const double h = double(bounds.bottom() - bounds.top());
	// One pixel more on each side: the regressor rounds a position to the nearest pixel.
	const double left = std::floor(bounds.left() + (kShapeLeft - kReach) * w) - 1.0;
	const double top = std::floor(bounds.top() + (kShapeTop - kReach) * h) - 1.0;
	const double right = std::ceil(bounds.left() + (kShapeRight + kReach) * w) + 2.0;
	const double bottom = std::ceil(bounds.top() + (kShapeBottom + kReach) * h) + 2.0;
	const auto clamp = [](double v) { return int32_t(std::clamp(v, -1.0e9, 1.0e9)); };
	CropWindow region{clamp(left), clamp(top), 0, 0};
	region.width = clamp(right - left);
	region.height = clamp(bottom - top);
	return ClipToImage(region, frameWidth, frameHeight);
}

bool FaceDetector::FitReadInsideRegion(const dlib::full_object_detection &shape,
				       const dlib::rectangle &bounds)
{
	const double w = double(bounds.right() - bounds.left());
	const double h = double(bounds.bottom() - bounds.top());
	for (unsigned long i = 0; i < shape.num_parts(); ++i) {
		const double u = w > 0.0 ? (shape.part(i).x() - bounds.left()) / w : 0.0;
		const double v = h > 0.0 ? (shape.part(i).y() - bounds.top()) / h : 0.0;
		if (!(u >= kShapeLeft && u <= kShapeRight && v >= kShapeTop && v <= kShapeBottom))
			return false;
	}
	return true;
}

void FaceDetector::FitFacesOnDemand()
{
	const ImageWrapper &intensity = *m_usedImages[0];
	currentImage = intensity;
	for (int32_t i = 0; i < faceCount; ++i) {
		Face &face = faces[i];
		m_stepImages->MakeCapture(LandmarkReadRegion(face.bounds, intensity.width, intensity.height));
		currentImage = intensity;
		dlib::full_object_detection shape = FitLandmarks(face.bounds);
		if (shape.num_parts() == LandmarkCount && !FitReadInsideRegion(shape, face.bounds)) {
			// A fit that wandered off its face may have read past what was made: the
			// whole frame, and the fit again, as it would have been on it.
			++m_wholeFrameRefits;
			m_stepImages->MakeCapture(CropWindow{0, 0, intensity.width, intensity.height});
			currentImage = intensity;
			shape = FitLandmarks(face.bounds);
		}
		if (shape.num_parts() != LandmarkCount)
			throw std::invalid_argument("shape predictor got wrong number of landmarks");
		for (int32_t j = 0; j < LandmarkCount; ++j) {
			const dlib::point &p = shape.part(j);
			face.landmarks[j] = {static_cast<int32_t>(p.x()), static_cast<int32_t>(p.y())};
		}
	}
}

void FaceDetector::DetectLandmarks()
{
	Config &config = Config::Instance();
	if (m_stepImages && m_usedImages[0]) {
		if (!config.GetBool("landmarksEnable"))
			return;
		FitFacesOnDemand();
		if (config.GetBool("posesEnable"))
			EstimatePoses();
		return;
	}
	const bool copy = config.GetBool("makeCaptureTexCopy");
	if (copy)
		StageAndCopyTexture(TextureKind::Capture);
	if (!config.GetBool("landmarksEnable"))
		return;

	for (int32_t i = 0; i < faceCount; ++i) {
		Face &face = faces[i];
		StagedImage lease;
		if (!copy)
			lease = StageTexture(TextureKind::Capture);
		const dlib::full_object_detection shape = FitLandmarks(face.bounds);
		lease.Release();
		if (shape.num_parts() != LandmarkCount)
			throw std::invalid_argument("shape predictor got wrong number of landmarks");
		for (int32_t j = 0; j < LandmarkCount; ++j) {
			const dlib::point &p = shape.part(j);
			face.landmarks[j] = {static_cast<int32_t>(p.x()), static_cast<int32_t>(p.y())};
		}
	}

	if (config.GetBool("posesEnable"))
		EstimatePoses();
}

void FaceDetector::EstimatePoses()
{
	Config &config = Config::Instance();
	const int32_t method = config.GetInt("solvePNPmethod");
	const int32_t iterations = config.GetInt("solvePNPiterations");

	for (int32_t i = 0; i < faceCount; ++i) {
		Face &face = faces[i];
		m_poseSolver.Solve(method, iterations, face.landmarks, currentImage.width,
				   currentImage.height, face.usePreviousPose, face.rotationVector,
				   face.translationVector);
		face.usePreviousPose = true;
		if (face.translationVector.at<double>(2) < 0.0)
			ResetPoses(faceCount);
	}
}

} // namespace Plugin
