// One detector step against the obvious alternative: dlib's face search on the whole
// full-resolution frame plus landmarks on every face found, every frame. Both run on the
// same frames: the portrait scaled into a 720p or 1080p frame, moving a few pixels a frame.
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <dlib/image_io.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/image_transforms.h>

#include "TestHost.h"
#include "face/DlibImageWrapper.h"
#include "face/FaceDetector.h"
#include "face/LandmarkRegressor.h"
#include "platform/FreeMemory.h"

namespace {

const char *const kModel = MORVANE_BUILD_DATA_DIR "/shape_predictor_68_face_landmarks.dat";
constexpr int kDistinctFrames = 12;
constexpr int kShiftPerFrame = 3;
constexpr int kSteps = 120;

struct Frame {
	dlib::array2d<dlib::rgb_alpha_pixel> colour;
	dlib::array2d<unsigned char> grey; // full resolution
	dlib::array2d<unsigned char> detect, track;

	static Plugin::ImageWrapper View(const dlib::array2d<unsigned char> &g)
	{
		return {int32_t(g.nc()), int32_t(g.nr()), int32_t(dlib::width_step(g)),
			Plugin::ImageType::Gray, static_cast<const uint8_t *>(dlib::image_data(g))};
	}
	Plugin::ImageWrapper Colour() const
	{
		return {int32_t(colour.nc()), int32_t(colour.nr()), int32_t(dlib::width_step(colour)),
			Plugin::ImageType::RGBA,
			static_cast<const uint8_t *>(dlib::image_data(colour))};
	}
};

// The face of the portrait, scaled so that it spans a little over the 80 pixels dlib's
// search needs in the 500-pixel detection copy, on a grey frame.
std::vector<std::unique_ptr<Frame>> MakeFrames(long width, long height)
{
	dlib::array2d<dlib::rgb_pixel> full;
	dlib::load_image(full, TestHost::TestFile("photos/astronaut.png"));
	constexpr long side = 280;
	dlib::array2d<dlib::rgb_pixel> face(side, side);
	for (long y = 0; y < side; ++y)
		for (long x = 0; x < side; ++x)
			face[y][x] = full[y][110 + x];
	// The face box is about 88 pixels wide in the photograph; make it about 84 in the copy.
	const double factor = 84.0 * width / (88.0 * 500.0);
	dlib::array2d<dlib::rgb_pixel> scaled(long(side * factor), long(side * factor));
	dlib::resize_image(face, scaled, dlib::interpolate_bilinear());

	std::vector<std::unique_ptr<Frame>> frames;
	for (int i = 0; i < kDistinctFrames; ++i) {
		// Back and forth, so that the cycle of frames is one continuous movement.
		const int phase = i < kDistinctFrames / 2 ? i : kDistinctFrames - i;
		dlib::array2d<dlib::rgb_pixel> canvas(height, width);
		dlib::assign_all_pixels(canvas, dlib::rgb_pixel(110, 110, 120));
		const long left = (width - scaled.nc()) / 2 - 15 + phase * kShiftPerFrame;
		const long top = (height - scaled.nr()) / 2;
		for (long y = 0; y < scaled.nr(); ++y)
			for (long x = 0; x < scaled.nc(); ++x)
				canvas[top + y][left + x] = scaled[y][x];

		auto frame = std::make_unique<Frame>();
		dlib::assign_image(frame->colour, canvas);
		dlib::assign_image(frame->grey, canvas);
		frame->detect.set_size(height * 500 / width, 500);
		frame->track.set_size(height * 420 / width, 420);
		dlib::resize_image(frame->grey, frame->detect, dlib::interpolate_bilinear());
		dlib::resize_image(frame->grey, frame->track, dlib::interpolate_bilinear());
		frames.push_back(std::move(frame));
	}
	return frames;
}

void DetectorStep(benchmark::State &state, long width, long height)
{
	const auto frames = MakeFrames(width, height);
	Plugin::FaceDetector detector(kModel);
	std::vector<Plugin::ImageWrapper> colour, detect, track;
	for (const auto &f : frames) {
		colour.push_back(f->Colour());
		detect.push_back(Frame::View(f->detect));
		track.push_back(Frame::View(f->track));
	}
	int64_t frame = 0, faces = 0;
	for (auto _ : state) {
		const size_t i = size_t(frame % kDistinctFrames);
		detector.DetectFaces(colour[i], detect[i], track[i]);
		faces += detector.faceCount;
		++frame;
	}
	state.counters["faces_per_frame"] = double(faces) / double(frame);
}

void NaiveFullFrame(benchmark::State &state, long width, long height)
{
	const auto frames = MakeFrames(width, height);
	dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
	dlib::shape_predictor predictor;
	dlib::deserialize(kModel) >> predictor;
	int64_t frame = 0, faces = 0;
	for (auto _ : state) {
		const Frame &f = *frames[size_t(frame % kDistinctFrames)];
		const std::vector<dlib::rectangle> found = detector(f.grey);
		for (const dlib::rectangle &r : found) {
			dlib::full_object_detection shape = predictor(f.grey, r);
			benchmark::DoNotOptimize(shape);
		}
		faces += int64_t(found.size());
		++frame;
	}
	state.counters["faces_per_frame"] = double(faces) / double(frame);
}

// A detector made while another one holds the shared landmark model: what each further
// filter instance costs to set up.
void FaceDetectorCreate(benchmark::State &state)
{
	const Plugin::FaceDetector first(kModel);
	for (auto _ : state) {
		Plugin::FaceDetector detector(kModel);
		benchmark::DoNotOptimize(detector.faceCount);
	}
}

// One landmark fit alone, dlib's regressor against the flat one, on the colour frame (as the
// detector fits) of the 720p scene and the box dlib's search finds there. Warm: fit after
// fit, the leaves the fit visits (some 4 MB) stay in the caches. Cold: between two fits,
// 64 MB of other data pass through the caches, as the rest of a frame's work does.
struct FitScene {
	std::vector<std::unique_ptr<Frame>> frames = MakeFrames(1280, 720);
	dlib::rectangle box;
	std::vector<char> other = std::vector<char>(64 << 20, 1);

	FitScene()
	{
		const std::vector<dlib::rectangle> found =
			dlib::get_frontal_face_detector()(frames[0]->grey);
		if (!found.empty())
			box = found[0];
	}
	dlib::dlib_image_wrapper<dlib::rgb_alpha_pixel> Colour() const
	{
		const Frame &f = *frames[0];
		return {static_cast<const unsigned char *>(dlib::image_data(f.colour)),
			int32_t(dlib::width_step(f.colour)), int32_t(f.colour.nr()),
			int32_t(f.colour.nc())};
	}
	void Evict()
	{
		for (size_t i = 0; i < other.size(); i += 64)
			other[i] = char(other[i] + 1);
		benchmark::ClobberMemory();
	}
};

template <typename Regressor, typename FitOne>
void LandmarkFit(benchmark::State &state, const Regressor &regressor, FitOne fit, bool cold)
{
	static FitScene scene;
	if (scene.box.is_empty()) {
		state.SkipWithError("no face found in the scene");
		return;
	}
	const auto image = scene.Colour();
	for (auto _ : state) {
		if (cold) {
			state.PauseTiming();
			scene.Evict();
			state.ResumeTiming();
		}
		dlib::full_object_detection shape = fit(regressor, image, scene.box);
		benchmark::DoNotOptimize(shape);
	}
}

// The model file read once into a regressor of either form, kept for the whole run.
template <typename Model> const Model &LoadedModel()
{
	static const Model *model = [] {
		auto *m = new Model();
		dlib::deserialize(kModel) >> *m;
		return m;
	}();
	return *model;
}

void LandmarkFitDlib(benchmark::State &state, bool cold)
{
	LandmarkFit(
		state, LoadedModel<dlib::shape_predictor>(),
		[](const dlib::shape_predictor &p, const auto &image, const dlib::rectangle &box) {
			return p(image, box);
		},
		cold);
}

void LandmarkFitFlat(benchmark::State &state, bool cold)
{
	LandmarkFit(
		state, LoadedModel<Plugin::LandmarkRegressor>(),
		[](const Plugin::LandmarkRegressor &r, const auto &image,
		   const dlib::rectangle &box) { return r.Fit(image, box); },
		cold);
}

// Bytes the allocator hands out, for the counters of a model's load.
double HeapBytes()
{
	const struct mallinfo2 info = mallinfo2();
	return double(info.uordblks + info.hblkhd);
}

// Reading the landmark model file, in dlib's form and in the flat one, with what the model
// takes while held: heap_MB from the allocator, resident_MB from the kernel for the first
// load (freed memory is not always given back, so read it with one of these alone).
template <typename Model> void LandmarkModelLoad(benchmark::State &state)
{
	double heap = 0, resident = -1;
	for (auto _ : state) {
		const double heapBefore = HeapBytes(), residentBefore = double(Platform::ResidentBytes());
		auto model = std::make_unique<Model>();
		dlib::deserialize(kModel) >> *model;
		state.PauseTiming();
		heap += HeapBytes() - heapBefore;
		if (resident < 0)
			resident = double(Platform::ResidentBytes()) - residentBefore;
		model.reset();
		state.ResumeTiming();
	}
	state.counters["heap_MB"] = heap / double(state.iterations()) / 1e6;
	state.counters["resident_MB"] = resident / 1e6;
}

} // namespace

BENCHMARK_CAPTURE(LandmarkFitDlib, warm, false)
	->Name("LandmarkFit/dlib")
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LandmarkFitFlat, warm, false)
	->Name("LandmarkFit/flat")
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LandmarkFitDlib, cold, true)
	->Name("LandmarkFit/dlib/cold")
	->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LandmarkFitFlat, cold, true)
	->Name("LandmarkFit/flat/cold")
	->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(LandmarkModelLoad, dlib::shape_predictor)
	->Name("LandmarkModel/load/dlib")
	->Iterations(3)
	->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(LandmarkModelLoad, Plugin::LandmarkRegressor)
	->Name("LandmarkModel/load/flat")
	->Iterations(3)
	->Unit(benchmark::kMillisecond);
BENCHMARK(FaceDetectorCreate)->Name("FaceDetector/create")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DetectorStep, 720p, 1280, 720)
	->Iterations(kSteps)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DetectorStep, 1080p, 1920, 1080)
	->Iterations(kSteps)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NaiveFullFrame, 720p, 1280, 720)
	->Iterations(kSteps)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NaiveFullFrame, 1080p, 1920, 1080)
	->Iterations(kSteps)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);
