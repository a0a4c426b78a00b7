#include "face/KalmanChannel.h"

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

} // namespace

KalmanChannel::KalmanChannel() : m_filter(std::make_unique<KalmanFilter>(MakeFilter())) {}

KalmanChannel::~KalmanChannel() = default;

void KalmanChannel::Init(double value)
{
	KalmanFilter::Matrix3x1 x0;
	x0 = value, 0, 0;
	m_filter->Init(x0);
}

double KalmanChannel::Rate() const
{
	return m_filter->IsInitialized() ? Step * m_filter->State()(1) : 0.0;
}

double KalmanChannel::Filter(double measurement)
{
	if (!m_filter->IsInitialized())
		return measurement;
	KalmanFilter::Matrix1x1 y;
	y = measurement;
	m_filter->Update(y);
	return m_filter->State()(0);
}

} // namespace Plugin
