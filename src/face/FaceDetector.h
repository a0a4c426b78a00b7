#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <dlib/image_processing/correlation_tracker.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <opencv2/core.hpp>

#include "face/DetectorSchedule.h"
#include "face/FaceGeometry.h"
#include "face/HeadPose.h"
#include "face/ImageWrapper.h"
#include "face/LandmarkModel.h"
#include "face/SizedTexture.h"
#include "face/StepImages.h"

struct MemcpyPool;
struct gs_stage_surface;
typedef struct gs_stage_surface gs_stagesurf_t;

namespace Plugin {

// The face pipeline of one filter instance: up to 16 faces found on a grey copy of the
// frame, followed by correlation trackers on a second grey copy, fitted with 68 landmarks
// on the colour frame and given a head pose. Used by one thread at a time.
class FaceDetector : private DetectorStages {
public:
	static constexpr int32_t MaxFaces = 16;
	static constexpr int32_t LandmarkCount = 68;
	static constexpr const char *LandmarkModelFile = "shape_predictor_68_face_landmarks.dat";

	enum class TextureKind : int32_t { None = 0, Capture = 1, Detect = 2, Track = 3 };

	class Face {
	public:
		Face();
		// The pose guess for the next solve: unrotated, 40 model units ahead.
		void ResetPose();
		FaceBounds Bounds() const;

		dlib::rectangle bounds; // colour-frame pixels, right and bottom inclusive
		int32_t trackCropX = 0; // tracking crop origin when the tracker was started
		int32_t trackCropY = 0;
		double trackScale = 1.0; // colour-frame pixels per tracking pixel at that start
		std::array<Point2i, LandmarkCount> landmarks{};
		dlib::correlation_tracker tracker;
		bool usePreviousPose = false;
		cv::Mat translationVector; // 3 × 1 doubles; z is the depth
		cv::Mat rotationVector;    // 3 × 1 doubles, axis times angle
	};

	// A staged image that stays readable while this lives. For a texture read in place it
	// holds the host's graphics context and the mapped stage surface, and hands both back
	// when it ends, on every path out.
	class StagedImage {
	public:
		StagedImage() = default;
		StagedImage(StagedImage &&other) noexcept;
		StagedImage &operator=(StagedImage &&other) noexcept;
		StagedImage(const StagedImage &) = delete;
		StagedImage &operator=(const StagedImage &) = delete;
		~StagedImage() { Release(); }

		void Release();
		bool HoldsGraphics() const { return m_inGraphics; }
		bool Mapped() const { return m_surface != nullptr; }

	private:
		friend class FaceDetector;
		gs_stagesurf_t *m_surface = nullptr;
		bool m_inGraphics = false;
	};

	// Takes the landmark model of `landmarkModelPath`, shared with every other detector of
	// the process that uses the same file (dlib::serialization_error when it cannot be read;
	// a null path is an empty one).
	explicit FaceDetector(const char *landmarkModelPath);
	// With the landmark model from the module's data files; file_not_found_error when the
	// host finds no such file.
	static std::unique_ptr<FaceDetector> CreateWithModuleModel();
	~FaceDetector() override;

	FaceDetector(const FaceDetector &) = delete;
	FaceDetector &operator=(const FaceDetector &) = delete;

	// One detector step on a frame's textures (colour, grey at the detection width, grey at
	// the tracking width). Afterwards the first `faceCount` slots hold the frame's faces.
	// An error is logged and leaves no faces; the result is then false.
	bool DetectFaces(const SizedTexture &capture, const SizedTexture &detect,
			 const SizedTexture &track);
	// The same step on images already in memory (they must stay valid during the call).
	bool DetectFaces(const ImageWrapper &capture, const ImageWrapper &detect,
			 const ImageWrapper &track);
	// The same step on images made as it reads them: the luma copies it searches or tracks
	// on, and the intensity round each face it fits (LandmarkReadRegion).
	bool DetectFaces(StepImages &images);

	// The part of the colour frame the landmark fit of a face in `bounds` reads, clipped to
	// a frame of the given size.
	static CropWindow LandmarkReadRegion(const dlib::rectangle &bounds, int32_t frameWidth,
					     int32_t frameHeight);
	// Whether a fit that ended in `shape` read inside LandmarkReadRegion(bounds) only.
	static bool FitReadInsideRegion(const dlib::full_object_detection &shape,
					const dlib::rectangle &bounds);

	// Staging. By copy: the pixels land in the copy buffer and the graphics context is left
	// again; a texture already copied in this step is not copied twice. In place: the
	// pixels stay in the mapped surface while the returned lease lives. Either way the
	// result is described by `currentImage` (empty when staging failed).
	void StageAndCopyTexture(TextureKind kind);
	StagedImage StageTexture(TextureKind kind);

	void ResetPoses();

	// The face work of a step; each stages the image it reads.
	void RunFaceDetection() override;
	void StartTracking() override;
	void UpdateTracking();
	void DetectLandmarks() override;
	void EstimatePoses();

	// Makes staging hand out these images in place of the textures' pixels, until called
	// with nulls. For driving the stages from images in memory.
	void UseImages(const ImageWrapper *capture, const ImageWrapper *detect,
		       const ImageWrapper *track);

	// The landmark model this detector holds (the process-wide one of its file).
	const LandmarkModel::Model &SharedLandmarkModel() const { return m_predictor; }
	StepKind LastStep() const { return m_lastStep; }
	uint64_t FailedSteps() const { return m_failedSteps; }
	// How often a texture was staged, by copy and in place (for tests and diagnostics).
	uint64_t CopiedStages() const { return m_copiedStages; }
	uint64_t InPlaceStages() const { return m_inPlaceStages; }
	// Landmark fits that read past their face's region and were done again on the whole
	// frame (on-demand images only).
	uint64_t WholeFrameRefits() const { return m_wholeFrameRefits; }
	// Whether the copy pool's threads are running (they start with the first copy that
	// they share).
	bool CopyPoolStarted() const { return m_copyPool != nullptr; }

	std::array<Face, MaxFaces> faces;
	int32_t faceCount = 0;
	SizedTexture capture;
	SizedTexture detect;
	SizedTexture track;
	DetectorSchedule schedule;
	TextureKind copiedKind = TextureKind::None;
	ImageWrapper copiedImage;
	ImageWrapper currentImage;

private:
	// DetectorStages
	int32_t FaceCount() const override { return faceCount; }
	void ClearFaces() override { faceCount = 0; }
	void AcceptFrame() override;
	void UpdateTracking(int32_t trackIndex) override;
	void ResetPoses(int32_t count) override;
	void PlaceFixedSquare(const FaceBounds &bounds) override;

	bool RunStep(FrameSize captureSize, FrameSize detectSize, FrameSize trackSize);
	void LogStepError(const char *what);

	// Stages `kind` by copy or in place as `copy` says.
	StagedImage Acquire(TextureKind kind, bool copy);
	// Enters the graphics context (held by `lease`) and maps `kind`'s texture into its stage
	// surface; false when it cannot be staged.
	bool MapTexture(TextureKind kind, StagedImage &lease);
	const SizedTexture &TextureOf(TextureKind kind) const;
	gs_stagesurf_t *&StageOf(TextureKind kind);
	const ImageWrapper *UsedImageOf(TextureKind kind) const;
	dlib::full_object_detection FitLandmarks(const dlib::rectangle &bounds);
	// Makes `kind`'s image when the step's images are made on demand.
	void MakeUsedImage(TextureKind kind);
	// The landmarks of each face, on the intensity made round it.
	void FitFacesOnDemand();

	gs_stagesurf_t *m_captureStage = nullptr;
	gs_stagesurf_t *m_detectStage = nullptr;
	gs_stagesurf_t *m_trackStage = nullptr;
	std::unique_ptr<uint8_t[]> m_copyBuffer;
	size_t m_copyCapacity = 0;
	MemcpyPool *m_copyPool = nullptr;

	dlib::frontal_face_detector m_detector;
	LandmarkModel::Model m_predictor; // never null once constructed
	HeadPoseSolver m_poseSolver;
	std::vector<dlib::rect_detection> m_detections;

	SizedTexture m_incoming[3];
	const ImageWrapper *m_usedImages[3] = {nullptr, nullptr, nullptr};
	StepImages *m_stepImages = nullptr;
	uint64_t m_wholeFrameRefits = 0;

	StepKind m_lastStep = StepKind::Skipped;
	uint64_t m_failedSteps = 0;
	std::string m_lastError;
	uint64_t m_copiedStages = 0;
	uint64_t m_inPlaceStages = 0;
};

} // namespace Plugin
