#pragma once

#include <cstdint>
#include <memory>

namespace Plugin {

class KalmanFilter;

// One smoothed value: a Kalman filter over (value, rate, acceleration) with the pipeline's
// fixed model, stepped once per video tick. The filter lives on the heap so that this header
// stays free of the matrix library.
class KalmanChannel {
public:
	KalmanChannel();
	~KalmanChannel();

	KalmanChannel(const KalmanChannel &) = delete;
	KalmanChannel &operator=(const KalmanChannel &) = delete;
	KalmanChannel(KalmanChannel &&) = delete;
	KalmanChannel &operator=(KalmanChannel &&) = delete;

	// The model's time between two filter steps: a video tick.
	static constexpr double Step = 0.1;

	// Restarts the filter at `value`, at rest (rate and acceleration 0).
	void Init(double value);

	// One filter step with `measurement`; returns the smoothed value. A channel that was never
	// initialised does not step and hands the measurement back unchanged.
	double Filter(double measurement);

	// The change of the smoothed value per filter step that the filter holds now; 0 before
	// the first Init.
	double Rate() const;
	// The rate less what the measurements' noise alone would make of it: 0 for a value that
	// stands still in noisy measurements, nearly the whole rate for one that moves.
	double RateAhead() const;

	const KalmanFilter &GetFilter() const { return *m_filter; }

private:
	std::unique_ptr<KalmanFilter> m_filter;
	// A running mean of the squared differences between the measurements and the filter's
	// predictions of them: the measurements' noise.
	double m_noise = 0.0;
	int32_t m_noiseSteps = 0;
};

} // namespace Plugin
