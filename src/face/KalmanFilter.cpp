#include "face/KalmanFilter.h"

namespace Plugin {

KalmanFilter::KalmanFilter(const Matrix3x3 &A_, const Matrix1x3 &C_, const Matrix3x3 &Q_,
			   const Matrix1x1 &R_, const Matrix3x3 &P0_)
	: A(A_), C(C_), Q(Q_), R(R_), P0(P0_)
{
	// dlib leaves fixed-size matrices uninitialised; nothing here may hold garbage before Init.
	P = dlib::zeros_matrix<double>(3, 3);
	K = dlib::zeros_matrix<double>(3, 1);
	I = dlib::identity_matrix<double, 3>();
	x_hat = dlib::zeros_matrix<double>(3, 1);
	x_hat_new = dlib::zeros_matrix<double>(3, 1);
}

void KalmanFilter::Init(const Matrix3x1 &x0)
{
	x_hat = x0;
	P = P0;
	initialized = true;
}

void KalmanFilter::Update(const Matrix1x1 &y)
{
	if (!initialized)
		return;

	x_hat_new = A * x_hat;
	P = A * P * dlib::trans(A) + Q;

	// The innovation covariance is 1x1; a zero one (never with R > 0) must not divide.
	const Matrix1x1 S = C * P * dlib::trans(C) + R;
	const double s = S(0, 0);
	const double sInverse = s != 0.0 ? 1.0 / s : 1.0;
	K = P * dlib::trans(C) * sInverse;

	const Matrix1x1 innovation = y - C * x_hat_new;
	x_hat_new = x_hat_new + K * innovation(0, 0);
	P = (I - K * C) * P;
	x_hat = x_hat_new;
}

} // namespace Plugin
