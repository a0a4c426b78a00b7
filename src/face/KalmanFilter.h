#pragma once

#include <dlib/matrix.h>

namespace Plugin {

// Linear Kalman filter with a three-value state and one scalar measurement. All matrices have
// fixed sizes, so a step allocates nothing.
class KalmanFilter {
public:
	using Matrix3x3 = dlib::matrix<double, 3, 3>;
	using Matrix1x3 = dlib::matrix<double, 1, 3>;
	using Matrix3x1 = dlib::matrix<double, 3, 1>;
	using Matrix1x1 = dlib::matrix<double, 1, 1>;

	KalmanFilter(const Matrix3x3 &A, const Matrix1x3 &C, const Matrix3x3 &Q, const Matrix1x1 &R,
		     const Matrix3x3 &P0);

	// Restarts at state `x0` with covariance P0.
	void Init(const Matrix3x1 &x0);

	// One predict-and-correct step with measurement `y`; does nothing before Init.
	void Update(const Matrix1x1 &y);

	bool IsInitialized() const { return initialized; }
	const Matrix3x1 &State() const { return x_hat; }
	const Matrix3x3 &Covariance() const { return P; }
	const Matrix3x1 &Gain() const { return K; }

private:
	Matrix3x3 A;
	Matrix1x3 C;
	Matrix3x3 Q;
	Matrix1x1 R;
	Matrix3x3 P;
	Matrix3x1 K;
	Matrix3x3 P0;
	bool initialized = false;
	Matrix3x3 I;
	Matrix3x1 x_hat;
	Matrix3x1 x_hat_new;
};

} // namespace Plugin
