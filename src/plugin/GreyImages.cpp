#include "plugin/GreyImages.h"

#include <cstring>

#include <util/profiler.h>

namespace Plugin {

const char *const GreyImages::ProfileName = "grey_images";

namespace {

// One scope of the host's profiler, closed on every path out.
class Profiled {
public:
	Profiled() { profile_start(GreyImages::ProfileName); }
	~Profiled() { profile_end(GreyImages::ProfileName); }
	Profiled(const Profiled &) = delete;
	Profiled &operator=(const Profiled &) = delete;
};

} // namespace

void GreyImages::Clear()
{
	for (int i = 0; i < ImageCount; i++) {
		m_images[i] = ImageWrapper();
		m_sizes[i] = GreySize{};
		m_made[i] = false;
	}
	m_colour = ImageWrapper();
	m_frame = nullptr;
}

uint8_t *GreyImages::Buffer(int i, GreySize size)
{
	if (!size.Usable())
		return nullptr;
	std::vector<uint8_t> &buffer = m_buffers[i];
	buffer.resize(size_t(size.width) * size_t(size.height));
	return buffer.data();
}

void GreyImages::Announce(int i, GreySize size)
{
	m_sizes[i] = size;
	m_images[i] = size.Usable() ? ImageWrapper(size.width, size.height, size.width, ImageType::Gray, nullptr)
				    : ImageWrapper();
}

bool GreyImages::Begin(GreySize detect, GreySize track)
{
	const int32_t width = m_frame ? m_frame->Width() : m_colour.width;
	const int32_t height = m_frame ? m_frame->Height() : m_colour.height;
	Announce(CaptureImage, GreySize{width, height});
	Announce(DetectImage, detect);
	Announce(TrackImage, track);
	if (m_onDemand)
		return true;
	// At once: every image now, and nothing kept of the caller's pixels.
	MakeCapture(CropWindow{0, 0, width, height});
	MakeDetect();
	MakeTrack();
	m_colour = ImageWrapper();
	m_frame = nullptr;
	for (ImageWrapper &image : m_images)
		if (image.Empty())
			image = ImageWrapper();
	return !Capture().Empty() || !Detect().Empty() || !Track().Empty();
}

bool GreyImages::Make(const ImageWrapper &colour, GreySize detect, GreySize track)
{
	Clear();
	if (colour.Empty() || colour.BytesPerPixel() == 0)
		return false;
	m_colour = colour;
	if (m_onDemand) {
		// Packed rows: the copy keeps no padding of the caller's.
		const size_t rowBytes = size_t(colour.width) * size_t(colour.BytesPerPixel());
		m_colourCopy.resize(rowBytes * size_t(colour.height));
		for (int32_t y = 0; y < colour.height; y++)
			std::memcpy(m_colourCopy.data() + size_t(y) * rowBytes,
				    colour.pixels + size_t(y) * size_t(colour.RowBytes()), rowBytes);
		m_colour = ImageWrapper(colour.width, colour.height, int32_t(rowBytes), colour.type, m_colourCopy.data());
	}
	return Begin(detect, track);
}

bool GreyImages::Make(const TappedFrame &frame, GreySize detect, GreySize track)
{
	const ImageWrapper packed = frame.Packed();
	if (!packed.Empty())
		return Make(packed, detect, track);
	Clear();
	if (frame.Empty())
		return false;
	if (m_onDemand) {
		m_frameCopy = frame;
		m_frame = &m_frameCopy;
	} else {
		m_frame = &frame;
	}
	m_frame->LumaLevels(m_levels);
	return Begin(detect, track);
}

void GreyImages::MakeCapture(const CropWindow &region)
{
	const Profiled profiled;
	const GreySize size = m_sizes[CaptureImage];
	uint8_t *out = Buffer(CaptureImage, size);
	if (!out)
		return;
	const bool made = m_frame ? m_frame->Intensity(region, out) : GreyConversion::Intensity(m_colour, region, out);
	if (made) {
		m_made[CaptureImage] = true;
		m_images[CaptureImage] = ImageWrapper(size.width, size.height, size.width, ImageType::Gray, out);
	}
}

void GreyImages::MakeScaled(int i, GreyConversion &conversion)
{
	if (m_made[i])
		return;
	m_made[i] = true;
	const Profiled profiled;
	const GreySize size = m_sizes[i];
	uint8_t *out = Buffer(i, size);
	if (!out)
		return;
	bool made = false;
	if (m_frame) {
		// The luma plane resampled, then stretched: the stretch on the small copy only.
		made = conversion.Luma(m_frame->LumaPlane(), size.width, size.height, out);
		if (made)
			for (size_t p = 0, n = size_t(size.width) * size_t(size.height); p < n; p++)
				out[p] = m_levels[out[p]];
	} else {
		made = conversion.Luma(m_colour, size.width, size.height, out);
	}
	if (made)
		m_images[i] = ImageWrapper(size.width, size.height, size.width, ImageType::Gray, out);
}

void GreyImages::MakeDetect()
{
	MakeScaled(DetectImage, m_detectLuma);
}

void GreyImages::MakeTrack()
{
	if (m_sizes[TrackImage] == m_sizes[DetectImage] && m_sizes[TrackImage].Usable()) {
		// One copy serves both.
		MakeDetect();
		m_made[TrackImage] = true;
		m_images[TrackImage] = m_images[DetectImage];
		return;
	}
	MakeScaled(TrackImage, m_trackLuma);
}

} // namespace Plugin
