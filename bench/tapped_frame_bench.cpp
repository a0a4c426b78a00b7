#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugin/GreyImages.h"
#include "plugin/TappedFrame.h"

// What is done with each 1280 x 720 frame of an asynchronous source (I420, 709, partial
// range): the copy of its planes (on the source's thread), the colour made of them, and the
// grey images (on the detection thread).

namespace {

struct Frame {
	std::vector<uint8_t> planes[3];
	obs_source_frame frame;
	Frame()
	{
		std::memset(&frame, 0, sizeof(frame));
		const uint32_t w = 1280, h = 720;
		const uint32_t sizes[3][2] = {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}};
		for (int p = 0; p < 3; p++) {
			planes[p].resize(size_t(sizes[p][0]) * sizes[p][1]);
			for (size_t i = 0; i < planes[p].size(); i++)
				planes[p][i] = uint8_t(16 + (i * 2654435761u >> 24) % 220);
			frame.data[p] = planes[p].data();
			frame.linesize[p] = sizes[p][0];
		}
		frame.width = w;
		frame.height = h;
		frame.format = VIDEO_FORMAT_I420;
		video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, VIDEO_FORMAT_I420,
						       frame.color_matrix, frame.color_range_min,
						       frame.color_range_max);
	}
};

void BM_TappedCopy(benchmark::State &state)
{
	Frame source;
	Plugin::TappedFrame tapped;
	for (auto _ : state) {
		benchmark::DoNotOptimize(tapped.Copy(source.frame));
		benchmark::ClobberMemory();
	}
}

void BM_TappedColour(benchmark::State &state)
{
	Frame source;
	Plugin::TappedFrame tapped;
	tapped.Copy(source.frame);
	std::vector<uint8_t> scratch;
	Plugin::ImageWrapper colour;
	for (auto _ : state) {
		benchmark::DoNotOptimize(tapped.Colour(scratch, colour));
		benchmark::ClobberMemory();
	}
}

// The three grey images the detector reads (full size, and at the default detection and
// tracking widths), made straight of the planes, and through a colour copy.
void BM_TappedGreyImages(benchmark::State &state)
{
	Frame source;
	Plugin::TappedFrame tapped;
	tapped.Copy(source.frame);
	Plugin::GreyImages images;
	std::vector<uint8_t> scratch;
	Plugin::ImageWrapper colour;
	const Plugin::GreySize detect{500, 281}, track{420, 236};
	const bool throughColour = state.range(0) != 0;
	for (auto _ : state) {
		if (throughColour) {
			tapped.Colour(scratch, colour);
			benchmark::DoNotOptimize(images.Make(colour, detect, track));
		} else {
			benchmark::DoNotOptimize(images.Make(tapped, detect, track));
		}
		benchmark::ClobberMemory();
	}
}

} // namespace

// What a detector step with one face takes of the frame when the images are made on demand:
// the copy of the planes kept, the luma copies resampled from the luma plane, and the
// intensity round a face 220 pixels wide (the landmark fit's region of it).
void BM_TappedGreyImagesOnDemand(benchmark::State &state)
{
	Frame source;
	Plugin::TappedFrame tapped;
	tapped.Copy(source.frame);
	Plugin::GreyImages images;
	images.SetOnDemand(true);
	const Plugin::GreySize detect{500, 281}, track{420, 236};
	const Plugin::CropWindow face{443, 210, 404, 398};
	for (auto _ : state) {
		benchmark::DoNotOptimize(images.Make(tapped, detect, track));
		images.MakeDetect();
		images.MakeTrack();
		images.MakeCapture(face);
		benchmark::ClobberMemory();
	}
}

BENCHMARK(BM_TappedGreyImagesOnDemand)->Name("TappedFrame/grey-images-on-demand/720p")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TappedGreyImages)->Name("TappedFrame/grey-images/720p")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TappedCopy)->Name("TappedFrame/copy/720p")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TappedColour)->Name("TappedFrame/colour/720p")->Unit(benchmark::kMicrosecond);
