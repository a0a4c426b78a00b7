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

} // namespace Plugin
