#include "plugin/GreyImages.h"

namespace Plugin {

void GreyImages::Clear()
{
	for (ImageWrapper &image : m_images)
		image = ImageWrapper();
}

template <class Convert> void GreyImages::Store(int i, GreySize size, Convert &&convert)
{
	if (!size.Usable())
		return;
	std::vector<uint8_t> &buffer = m_buffers[i];
	buffer.resize(size_t(size.width) * size_t(size.height));
	if (convert(buffer.data()))
		m_images[i] = ImageWrapper(size.width, size.height, size.width, ImageType::Gray, buffer.data());
}

void GreyImages::StoreScaled(const ImageWrapper &luma, GreySize detect, GreySize track)
{
	Store(DetectImage, detect,
	      [&](uint8_t *out) { return m_detectLuma.Luma(luma, detect.width, detect.height, out); });
	if (track == detect)
		m_images[TrackImage] = m_images[DetectImage];
	else
		Store(TrackImage, track,
		      [&](uint8_t *out) { return m_trackLuma.Luma(luma, track.width, track.height, out); });
}

bool GreyImages::Make(const ImageWrapper &colour, GreySize detect, GreySize track)
{
	Clear();
	if (colour.Empty())
		return false;
	Store(CaptureImage, GreySize{colour.width, colour.height},
	      [&](uint8_t *out) { return GreyConversion::Intensity(colour, out); });
	StoreScaled(colour, detect, track);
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
	// The intensity and the full-size luma in one pass over the planes; the luma is then
	// resampled as a colour frame would be.
	m_fullLuma.resize(size_t(frame.Width()) * size_t(frame.Height()));
	Store(CaptureImage, GreySize{frame.Width(), frame.Height()},
	      [&](uint8_t *out) { return frame.Grey(out, m_fullLuma.data()); });
	if (Capture().Empty())
		return false;
	StoreScaled(ImageWrapper(frame.Width(), frame.Height(), frame.Width(), ImageType::Gray, m_fullLuma.data()),
		    detect, track);
	return true;
}

} // namespace Plugin
