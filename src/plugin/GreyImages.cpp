#include "plugin/GreyImages.h"

namespace Plugin {

void GreyImages::Clear()
{
	for (ImageWrapper &image : m_images)
		image = ImageWrapper();
}

uint8_t *GreyImages::Buffer(int i, GreySize size)
{
	if (!size.Usable())
		return nullptr;
	std::vector<uint8_t> &buffer = m_buffers[i];
	buffer.resize(size_t(size.width) * size_t(size.height));
	return buffer.data();
}

void GreyImages::Keep(int i, GreySize size)
{
	m_images[i] = ImageWrapper(size.width, size.height, size.width, ImageType::Gray, m_buffers[i].data());
}

template <class Convert> void GreyImages::Store(int i, GreySize size, Convert &&convert)
{
	uint8_t *buffer = Buffer(i, size);
	if (buffer && convert(buffer))
		Keep(i, size);
}

// The luma rows of a source's own frame, two at a time (a row and the one above it, all
// the resampling reads), handed to the detection and tracking conversions as they come.
class GreyImages::ScaledRows final : public TappedFrame::LumaRows {
public:
	ScaledRows(GreyImages &images, int32_t width, bool track) : m_images(images), m_width(width), m_track(track)
	{
		m_images.m_lumaRows.resize(2 * size_t(width));
	}
	uint8_t *Row(int32_t y) override { return m_images.m_lumaRows.data() + size_t(y & 1) * size_t(m_width); }
	void Done(int32_t y) override
	{
		const uint8_t *row = Row(y);
		const uint8_t *above = y > 0 ? Row(y - 1) : nullptr;
		m_images.m_detectLuma.AddRow(y, row, above);
		if (m_track)
			m_images.m_trackLuma.AddRow(y, row, above);
	}

private:
	GreyImages &m_images;
	int32_t m_width;
	bool m_track;
};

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
	// The intensity and the luma in one pass over the planes; the luma is resampled as a
	// colour frame's would be, row by row as it comes, so no full-size copy of it is made.
	const int32_t width = frame.Width(), height = frame.Height();
	const bool ownTrack = !(track == detect);
	uint8_t *detectOut = Buffer(DetectImage, detect);
	uint8_t *trackOut = ownTrack ? Buffer(TrackImage, track) : nullptr;
	const bool detecting = m_detectLuma.BeginRows(width, height, detect.width, detect.height, detectOut);
	const bool tracking = ownTrack && m_trackLuma.BeginRows(width, height, track.width, track.height, trackOut);
	ScaledRows rows(*this, width, tracking);
	Store(CaptureImage, GreySize{width, height}, [&](uint8_t *out) { return frame.Grey(out, rows); });
	if (Capture().Empty())
		return false;
	if (detecting)
		Keep(DetectImage, detect);
	if (tracking)
		Keep(TrackImage, track);
	else if (!ownTrack)
		m_images[TrackImage] = m_images[DetectImage];
	return true;
}

} // namespace Plugin
