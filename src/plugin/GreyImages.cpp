#include "plugin/GreyImages.h"

namespace Plugin {

void GreyImages::Clear()
{
	for (ImageWrapper &image : m_images)
		image = ImageWrapper();
}

bool GreyImages::Make(const ImageWrapper &colour, GreySize detect, GreySize track)
{
	Clear();
	if (colour.Empty())
		return false;
	// Each image into its own buffer, packed rows; the buffers keep their memory when the
	// next frame is no larger.
	const auto make = [&](int i, GreySize size, auto convert) {
		if (!size.Usable())
			return;
		std::vector<uint8_t> &buffer = m_buffers[i];
		buffer.resize(size_t(size.width) * size_t(size.height));
		if (convert(buffer.data()))
			m_images[i] = ImageWrapper(size.width, size.height, size.width, ImageType::Gray,
						   buffer.data());
	};
	make(CaptureImage, GreySize{colour.width, colour.height},
	     [&](uint8_t *out) { return GreyConversion::Intensity(colour, out); });
	make(DetectImage, detect,
	     [&](uint8_t *out) { return m_detectLuma.Luma(colour, detect.width, detect.height, out); });
	if (track == detect)
		m_images[TrackImage] = m_images[DetectImage];
	else
		make(TrackImage, track,
		     [&](uint8_t *out) { return m_trackLuma.Luma(colour, track.width, track.height, out); });
	return !Capture().Empty() || !Detect().Empty() || !Track().Empty();
}

bool GreyImages::Make(const TappedFrame &frame, GreySize detect, GreySize track)
{
	const ImageWrapper packed = frame.Packed();
	if (!packed.Empty())
		return Make(packed, detect, track);
	Clear();
	if (frame.Empty())
		return false;
	const size_t pixels = size_t(frame.Width()) * size_t(frame.Height());
	std::vector<uint8_t> &intensity = m_buffers[CaptureImage];
	intensity.resize(pixels);
	m_fullLuma.resize(pixels);
	if (!frame.Grey(intensity.data(), m_fullLuma.data()))
		return false;
	m_images[CaptureImage] =
		ImageWrapper(frame.Width(), frame.Height(), frame.Width(), ImageType::Gray, intensity.data());
	const ImageWrapper luma(frame.Width(), frame.Height(), frame.Width(), ImageType::Gray, m_fullLuma.data());
	const auto make = [&](int i, GreySize size, GreyConversion &conversion) {
		if (!size.Usable())
			return;
		std::vector<uint8_t> &buffer = m_buffers[i];
		buffer.resize(size_t(size.width) * size_t(size.height));
		if (conversion.Luma(luma, size.width, size.height, buffer.data()))
			m_images[i] = ImageWrapper(size.width, size.height, size.width, ImageType::Gray, buffer.data());
	};
	make(DetectImage, detect, m_detectLuma);
	if (track == detect)
		m_images[TrackImage] = m_images[DetectImage];
	else
		make(TrackImage, track, m_trackLuma);
	return true;
}

} // namespace Plugin
