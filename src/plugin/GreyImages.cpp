/*
 * Makes or copies a frame's grey images into buffers that are reused from frame to frame. Each
 * Make clears the previous state, settles its source (colour pixels, a tapped frame's planes or
 * premade images) and ends in Begin, which records the sizes and either makes the images at once
 * or leaves them to later MakeCapture, MakeDetect and MakeTrack calls. Those calls read the source
 * through m_frame when it is set and through m_colour otherwise. The m_made and m_premade flags
 * keep finished images from being made again.
 */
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

// Leaves the buffers and the on-demand setting alone; only the views, sizes and flags go, so the
// next frame can reuse the memory.
void GreyImages::Clear()
{
	for (int i = 0; i < ImageCount; i++) {
		m_images[i] = ImageWrapper();
		m_sizes[i] = GreySize{};
		m_made[i] = false;
		m_premade[i] = false;
	}
	m_colour = ImageWrapper();
	m_frame = nullptr;
}

uint8_t *GreyImages::Buffer(int i, GreySize size)
{
	if (!size.Usable())
		return nullptr;
	std::vector<uint8_t> &buffer = m_buffers[i];
	// For an unchanged size this neither moves nor clears the pixels, so on demand a second
	// MakeCapture of the same frame keeps what earlier regions wrote.
	buffer.resize(size_t(size.width) * size_t(size.height));
	return buffer.data();
}

void GreyImages::Announce(int i, GreySize size)
{
	m_sizes[i] = size;
	m_images[i] = size.Usable() ? ImageWrapper(size.width, size.height, size.width, ImageType::Gray, nullptr)
				    : ImageWrapper();
}

bool GreyImages::Begin(GreySize frame, GreySize detect, GreySize track)
{
	const GreySize sizes[ImageCount] = {frame, detect, track};
	for (int i = 0; i < ImageCount; i++) {
		// A premade image already has its pixels; announcing it would replace it with an empty
		// one.
		if (m_premade[i])
			m_sizes[i] = sizes[i];
		else
			Announce(i, sizes[i]);
	}
	if (m_onDemand)
		return true;
	// At once: every image now, and nothing kept of the caller's pixels.
	MakeCapture(CropWindow{0, 0, frame.width, frame.height});
	MakeDetect();
	MakeTrack();
	// The sources may point at the caller's memory, which need not outlive the call.
	m_colour = ImageWrapper();
	m_frame = nullptr;
	// An image that could not be made still carries its announced size without pixels; it becomes
	// a plain empty one.
	for (ImageWrapper &image : m_images)
		if (image.Empty())
			image = ImageWrapper();
	return !Capture().Empty() || !Detect().Empty() || !Track().Empty();
}

void GreyImages::TakeColour(const ImageWrapper &colour)
{
	m_colour = colour;
	// At once, a view is enough, because Begin makes every image before Make returns.
	if (!m_onDemand)
		return;
	// Packed rows: the copy keeps no padding of the caller's.
	const size_t rowBytes = size_t(colour.width) * size_t(colour.BytesPerPixel());
	m_colourCopy.resize(rowBytes * size_t(colour.height));
	for (int32_t y = 0; y < colour.height; y++)
		std::memcpy(m_colourCopy.data() + size_t(y) * rowBytes,
			    colour.pixels + size_t(y) * size_t(colour.RowBytes()), rowBytes);
	m_colour = ImageWrapper(colour.width, colour.height, int32_t(rowBytes), colour.type, m_colourCopy.data());
}

bool GreyImages::Make(const ImageWrapper &colour, GreySize detect, GreySize track)
{
	return Make(colour, Premade{}, detect, track);
}

bool GreyImages::Make(const ImageWrapper &colour, const Premade &premade, GreySize detect, GreySize track)
{
	Clear();
	const bool hasColour = !colour.Empty() && colour.BytesPerPixel() != 0;
	// Without colour pixels the premade intensity sets the frame size, so a call with neither
	// fails just below.
	const GreySize frame = hasColour ? GreySize{colour.width, colour.height}
					 : GreySize{premade.capture.width, premade.capture.height};
	if (!frame.Usable())
		return false;
	const ImageWrapper *given[ImageCount] = {&premade.capture, &premade.detect, &premade.track};
	const GreySize sizes[ImageCount] = {frame, detect, track};
	// At equal sizes the tracking copy is the detection copy (MakeTrack).
	const bool shared = track == detect && track.Usable();
	bool take[ImageCount] = {false, false, false};
	bool needColour = false;
	for (int i = 0; i < ImageCount; i++) {
		// A premade tracking image is ignored here, even one of the wrong size, since MakeTrack
		// will reuse the detection copy.
		if (i == TrackImage && shared)
			continue;
		const ImageWrapper &image = *given[i];
		if (image.Empty()) {
			// A missing image needs the colour only if its size is usable: a detection size of 0x0
			// asks for nothing.
			needColour = needColour || sizes[i].Usable();
			continue;
		}
		// All images are checked before the first is copied, so a refusal leaves the set empty
		// rather than half filled.
		if (image.type != ImageType::Gray || image.width != sizes[i].width || image.height != sizes[i].height)
			return false;
		take[i] = true;
	}
	if (needColour && !hasColour)
		return false;

	if (take[CaptureImage] || take[DetectImage] || take[TrackImage]) {
		const Profiled profiled;
		for (int i = 0; i < ImageCount; i++) {
			if (!take[i])
				continue;
			const ImageWrapper &image = *given[i];
			uint8_t *out = Buffer(i, sizes[i]);
			const size_t rowBytes = size_t(image.width);
			for (int32_t y = 0; y < image.height; y++)
				std::memcpy(out + size_t(y) * rowBytes,
					    image.pixels + size_t(y) * size_t(image.RowBytes()), rowBytes);
			m_images[i] = ImageWrapper(image.width, image.height, image.width, ImageType::Gray, out);
			// m_made stops MakeScaled and m_premade stops MakeCapture and Announce, so the copied
			// pixels are not overwritten.
			m_made[i] = true;
			m_premade[i] = true;
		}
	}
	if (needColour)
		TakeColour(colour);
	return Begin(frame, detect, track);
}

bool GreyImages::Make(const TappedFrame &frame, GreySize detect, GreySize track)
{
	// A frame that offers packed pixels takes the colour path; only the others are read by their
	// planes.
	const ImageWrapper packed = frame.Packed();
	if (!packed.Empty())
		return Make(packed, detect, track);
	Clear();
	if (frame.Empty())
		return false;
	if (m_onDemand) {
		// m_frame must outlive this call on demand, so it points at the member; otherwise it
		// points at the caller's frame and Begin resets it.
		m_frameCopy = frame;
		m_frame = &m_frameCopy;
	} else {
		m_frame = &frame;
	}
	// Filled before Begin, which may already run MakeScaled and its table lookup.
	m_frame->LumaLevels(m_levels);
	return Begin(GreySize{frame.Width(), frame.Height()}, detect, track);
}

void GreyImages::MakeCapture(const CropWindow &region)
{
	// No test of m_made here, unlike MakeScaled: the detector may ask for several regions of one
	// frame, and each has to be converted.
	if (m_premade[CaptureImage])
		return;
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
	// Set before the attempt, so a conversion that fails is not repeated for this frame; the image
	// then stays without pixels.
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
		// Both images now view the detection buffer. If the detection copy failed, tracking gets
		// the same empty image.
		m_images[TrackImage] = m_images[DetectImage];
		return;
	}
	MakeScaled(TrackImage, m_trackLuma);
}

} // namespace Plugin
