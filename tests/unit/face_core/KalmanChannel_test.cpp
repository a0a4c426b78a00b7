/*
 * Pins a one-value smoothing channel by running it beside a small hand-written filter and by
 * checking how it starts, restarts and idles. The hand-written filter predicts value, rate and
 * acceleration, then corrects all three from one measurement, so both sides must take the same
 * inputs in the same order. Init has to come before Filter for any smoothing to happen, and it
 * replaces state and covariance together. The comparisons without a tolerance rely on that: equal
 * starting conditions and equal inputs must give equal outputs.
 */
#include <array>
#include <cmath>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "face/KalmanChannel.h"
#include "face/KalmanFilter.h"

using Plugin::KalmanChannel;

static_assert(!std::is_copy_constructible_v<KalmanChannel> && !std::is_move_constructible_v<KalmanChannel>,
	      "a channel owns its filter and is never copied or moved");

namespace {

// The pipeline's model written out with plain arrays, independent of the matrix library, to
// pin every step of the filter.
class ReferenceFilter {
public:
	explicit ReferenceFilter(double value)
	{
		x = {value, 0, 0};
		P = {{{0.1, 0.1, 0.1}, {0.1, 10000, 10}, {0.1, 10, 100}}};
	}

	double Step(double y)
	{
		using M = std::array<std::array<double, 3>, 3>;
		// Each step moves the value by 0.1 × rate and the rate by 0.1 × acceleration, so
		// acceleration reaches the value one step later.
		const M A = {{{1, 0.1, 0}, {0, 1, 0.1}, {0, 0, 1}}};
		const M Q = {{{0.05, 0.05, 0}, {0.05, 0.05, 0}, {0, 0, 0}}};
		std::array<double, 3> xn{};
		for (int r = 0; r < 3; ++r)
			for (int c = 0; c < 3; ++c)
				xn[r] += A[r][c] * x[c];
		M AP{}, Pn{};
		for (int r = 0; r < 3; ++r)
			for (int c = 0; c < 3; ++c)
				for (int k = 0; k < 3; ++k)
					AP[r][c] += A[r][k] * P[k][c];
		for (int r = 0; r < 3; ++r)
			for (int c = 0; c < 3; ++c) {
				for (int k = 0; k < 3; ++k)
					Pn[r][c] += AP[r][k] * A[c][k];
				Pn[r][c] += Q[r][c];
			}
		// On the first step from 0, Pn[0][0] is 0.11 + 100.01 + 0.05 = 100.17, so the gain is
		// 100.17 / 105.17 and an input of 1 gives about 0.9525.
		const double s = Pn[0][0] + 5.0;
		const std::array<double, 3> K = {Pn[0][0] / s, Pn[1][0] / s, Pn[2][0] / s};
		const double innovation = y - xn[0];
		for (int r = 0; r < 3; ++r)
			xn[r] += K[r] * innovation;
		// A separate matrix is needed because every row subtracts a multiple of the predicted row
		// 0, which an in-place update would already have changed at r = 0.
		M Pc{};
		for (int r = 0; r < 3; ++r)
			for (int c = 0; c < 3; ++c)
				Pc[r][c] = Pn[r][c] - K[r] * Pn[0][c];
		P = Pc;
		x = xn;
		return x[0];
	}

private:
	std::array<double, 3> x{};
	std::array<std::array<double, 3>, 3> P{};
};

} // namespace

TEST(KalmanChannel, StepInputOvershootsThenSettlesSlowly)
{
	KalmanChannel channel;
	channel.Init(0.0);
	ReferenceFilter reference(0.0);

	std::vector<double> out;
	for (int i = 0; i < 100; ++i) {
		out.push_back(channel.Filter(1.0));
		ASSERT_NEAR(out.back(), reference.Step(1.0), 1e-12) << "step " << i + 1;
	}

	struct Expected {
		int step;
		double value;
		double tolerance;
	};
	const Expected expected[] = {{1, 0.9525, 0.0005}, {2, 1.187, 0.0015}, {3, 1.276, 0.0015},
				     {4, 1.319, 0.0015},  {5, 1.338, 0.0015},  {10, 1.139, 0.0015},
				     {27, 0.767, 0.0015}, {100, 0.93, 0.005}};
	for (const Expected &e : expected)
		EXPECT_NEAR(out[e.step - 1], e.value, e.tolerance) << "step " << e.step;

	// The acceleration term makes a long, damped swing rather than a monotone approach.
	EXPECT_GT(out[4], out[3]);
	EXPECT_LT(out[26], 1.0);
	EXPECT_LT(out[26], out[99]);
	EXPECT_LT(out[99], 1.0);
}

TEST(KalmanChannel, ConstantInputAfterInitStaysExact)
{
	for (double v : {0.0, 1.5, -37.25, 123.456789, 1e6, -1e-9}) {
		KalmanChannel channel;
		channel.Init(v);
		// With a zero rate the prediction equals v, the innovation is exactly 0 and no gain can
		// move the state, so equality needs no tolerance.
		for (int i = 0; i < 200; ++i)
			ASSERT_EQ(channel.Filter(v), v) << "value " << v << " step " << i + 1;
	}
}

TEST(KalmanChannel, InitDiscardsTheMotionBuiltUpSoFar)
{
	KalmanChannel channel;
	channel.Init(0.0);
	for (int i = 0; i < 10; ++i)
		channel.Filter(1.0);
	ASSERT_GT(std::abs(channel.GetFilter().State()(1)), 0.1) << "the step should have built up a rate";

	channel.Init(2.0);
	EXPECT_EQ(channel.GetFilter().State()(1), 0.0);
	EXPECT_EQ(channel.GetFilter().State()(2), 0.0);
	EXPECT_EQ(channel.Filter(2.0), 2.0);
	// A leftover acceleration would first alter the rate and only then the value, so it takes a
	// second call to show in the output.
	EXPECT_EQ(channel.Filter(2.0), 2.0);
}

TEST(KalmanChannel, RestartedChannelRepeatsTheSameSeries)
{
	KalmanChannel channel;
	std::vector<double> first, second;
	channel.Init(-4.0);
	for (int i = 0; i < 30; ++i)
		first.push_back(channel.Filter(i % 7 - 3.0));
	channel.Init(-4.0);
	for (int i = 0; i < 30; ++i)
		second.push_back(channel.Filter(i % 7 - 3.0));
	EXPECT_EQ(first, second);
}

TEST(KalmanChannel, StateIsZeroUntilInitAndAnUninitialisedChannelPassesValuesThrough)
{
	KalmanChannel channel;
	const Plugin::KalmanFilter &filter = channel.GetFilter();
	EXPECT_FALSE(filter.IsInitialized());
	for (long r = 0; r < 3; ++r) {
		EXPECT_EQ(filter.State()(r), 0.0);
		EXPECT_EQ(filter.Gain()(r), 0.0);
		for (long c = 0; c < 3; ++c)
			EXPECT_EQ(filter.Covariance()(r, c), 0.0);
	}

	EXPECT_EQ(channel.Filter(3.5), 3.5);
	EXPECT_EQ(filter.State()(0), 0.0) << "a filter that was never started must not step";

	channel.Init(7.0);
	EXPECT_TRUE(filter.IsInitialized());
	EXPECT_EQ(filter.State()(0), 7.0);
	EXPECT_EQ(filter.Covariance()(1, 1), 10000.0);
	EXPECT_EQ(filter.Covariance()(2, 1), 10.0);
}
