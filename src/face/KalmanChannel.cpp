#include "face/KalmanChannel.h"

#include <algorithm>
#include <cmath>

#include "face/KalmanFilter.h"

namespace Plugin {

namespace {

// Constant-acceleration model at a fixed step of 0.1 per tick. The acceleration reaches the
// value only through the rate (no half-step-squared term), which stored tuning relies on.
KalmanFilter MakeFilter()
{
	KalmanFilter::Matrix3x3 A;
	A = 1, KalmanChannel::Step, 0, //
		0, 1, KalmanChannel::Step, //
		0, 0, 1;
	KalmanFilter::Matrix1x3 C;
	C = 1, 0, 0;
	KalmanFilter::Matrix3x3 Q;
	Q = 0.05, 0.05, 0, //
		0.05, 0.05, 0, //
		0, 0, 0;
	KalmanFilter::Matrix1x1 R;
	R = 5;
	KalmanFilter::Matrix3x3 P0;
	P0 = 0.1, 0.1, 0.1, //
		0.1, 10000, 10, //
		0.1, 10, 100;
	return KalmanFilter(A, C, Q, R, P0);
}

// The running mean of the measurements' noise weighs the last 16 steps or so (all of them
// equally over the first 16, so that a channel just restarted knows its noise soon).
constexpr int32_t kNoiseSteps = 16;
// Fed a still value in white noise, this filter's rate spreads by about a sixtieth of the
// noise's spread; a rate within four times that is taken as noise.
constexpr double kRateNoise = 4.0 / 60.0;

} // namespace

KalmanChannel::KalmanChannel() : m_filter(std::make_unique<KalmanFilter>(MakeFilter())) {}

KalmanChannel::~KalmanChannel() = default;

void KalmanChannel::Init(double value)
{
	KalmanFilter::Matrix3x1 x0;
	x0 = value, 0, 0;
	m_filter->Init(x0);
	m_noise = 0.0;
	m_noiseSteps = 0;
}

double KalmanChannel::Rate() const
{
	return m_filter->IsInitialized() ? Step * m_filter->State()(1) : 0.0;
}

// A still face's pose wanders with the noise of its measurements, and so does its rate: carried
// forward at that rate, the mask would shake more than the pose it is drawn at. So the rate is
// cut by a margin above the spread such noise gives it; a moving face's rate stands far above.
double KalmanChannel::RateAhead() const
{
	const double rate = Rate();
	const double margin = kRateNoise * std::sqrt(m_noise);
	if (!std::isfinite(rate) || !std::isfinite(margin) || std::abs(rate) <= margin)
		return 0.0;
	return rate > 0.0 ? rate - margin : rate + margin;
}

double KalmanChannel::Filter(double measurement)
{
	if (!m_filter->IsInitialized())
		return measurement;
	const double predicted = m_filter->State()(0) + Step * m_filter->State()(1);
	const double innovation = measurement - predicted;
	if (std::isfinite(innovation)) {
		m_noiseSteps = std::min(m_noiseSteps + 1, kNoiseSteps);
		m_noise += (innovation * innovation - m_noise) / double(m_noiseSteps);
	}
	KalmanFilter::Matrix1x1 y;
	y = measurement;
	m_filter->Update(y);
	return m_filter->State()(0);
}

} // namespace Plugin
