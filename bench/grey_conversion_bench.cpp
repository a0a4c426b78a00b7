#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "face/GreyConversion.h"

// The grey images the detection thread makes of each 1280 x 720 RGBA frame: the full-size
// intensity copy, and the luma copies at the default detection and tracking widths (range:
// the copy's width; 0 = the intensity copy).

namespace {

void BM_GreyConversion(benchmark::State &state)
{
	const int32_t w = 1280, h = 720;
	std::vector<uint8_t> rgba(size_t(w) * h * 4);
	for (size_t i = 0; i < rgba.size(); i++)
		rgba[i] = uint8_t(i * 2654435761u >> 24);
	const Plugin::ImageWrapper frame(w, h, w * 4, Plugin::ImageType::RGBA, rgba.data());
	const int32_t width = static_cast<int32_t>(state.range(0));
	const int32_t outWidth = width ? width : w;
	const int32_t outHeight = width ? h * width / w : h;
	std::vector<uint8_t> out(size_t(outWidth) * outHeight);
	Plugin::GreyConversion conversion;
	for (auto _ : state) {
		if (width)
			conversion.Luma(frame, outWidth, outHeight, out.data());
		else
			Plugin::GreyConversion::Intensity(frame, out.data());
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * outWidth * outHeight);
}

} // namespace

BENCHMARK(BM_GreyConversion)->Arg(0)->Arg(500)->Arg(420)->Unit(benchmark::kMicrosecond);
