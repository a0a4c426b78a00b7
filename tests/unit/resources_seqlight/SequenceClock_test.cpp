#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <graphics/matrix4.h>

#include "mask/resources/Sequence.h"
#include "utils/Random.h"

namespace {

using Mask::Resource::Sequence;
using Mask::Resource::SequenceInstanceData;
using Mode = Sequence::Mode;
using Settings = Sequence::Settings;
using Address = Mask::Resource::MaterialWords::AddressMode;

constexpr Sequence::Addressing kWrap{Address::Wrap, Address::Wrap};

Settings Sheet(Mode mode, int32_t first, int32_t last, float rate = 4.0f, float delay = 0.0f)
{
	Settings s;
	s.rows = 2;
	s.cols = 4;
	s.first = first;
	s.last = last;
	s.rate = rate;
	s.delay = delay;
	s.mode = mode;
	return s;
}

// The frame after each of `count` updates of `dt` seconds, from a fresh clock.
std::vector<int> Frames(const Settings &s, double dt, int count)
{
	SequenceInstanceData clock;
	std::vector<int> frames;
	for (int i = 0; i < count; ++i) {
		Sequence::Advance(s, clock, dt);
		frames.push_back(clock.current);
	}
	return frames;
}

// Where the matrix sends the texture coordinate (u, v, 0, 1).
std::pair<float, float> Apply(const matrix4 &m, float u, float v)
{
	return {m.x.x * u + m.x.y * v + m.x.w, m.y.x * u + m.y.y * v + m.y.w};
}

void ExpectRow(const vec4 &row, float x, float y, float z, float w, const std::string &what)
{
	EXPECT_NEAR(row.x, x, 1e-5f) << what;
	EXPECT_NEAR(row.y, y, 1e-5f) << what;
	EXPECT_NEAR(row.z, z, 1e-5f) << what;
	EXPECT_NEAR(row.w, w, 1e-5f) << what;
}

bool IsIdentity(const matrix4 &m)
{
	matrix4 id;
	matrix4_identity(&id);
	return memcmp(&m, &id, sizeof(m)) == 0;
}

TEST(SequenceClock, FrameModesStepAsTheSheetSays)
{
	struct Case {
		const char *what;
		Settings settings;
		double dt;
		std::vector<int> frames;
	};
	const Case cases[] = {
		// A clock of exactly one frame time steps nothing yet: the first update gathers 0.25 s
		// and stays on frame 0, the second gathers 0.5 s and steps once.
		{"repeat 0..3", Sheet(Mode::Repeat, 0, 3), 0.25, {0, 1, 2, 3, 0, 1, 2, 3, 0}},
		// Half-frame updates: the frame changes on every second update.
		{"repeat at half frame times", Sheet(Mode::Repeat, 0, 3), 0.125, {0, 0, 1, 1, 2, 2, 3, 3, 0, 0}},
		{"once 0..2", Sheet(Mode::Once, 0, 2), 0.25, {0, 1, 2, 2, 2, 2, 2}},
		{"bounce 0..3", Sheet(Mode::Bounce, 0, 3), 0.25, {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1}},
		// The clock starts at frame 0, not at first; the first step lands on first (a clock of
		// one frame time is a step of no frames, which still turns at the low end).
		{"repeat 2..5", Sheet(Mode::Repeat, 2, 5), 0.125, {0, 2, 3, 3, 4, 4, 5, 5, 2}},
		{"once 2..5", Sheet(Mode::Once, 2, 5), 0.25, {2, 3, 4, 5, 5, 5}},
		// A bounce over one frame stays on it instead of turning outside the range.
		{"bounce 3..3", Sheet(Mode::Bounce, 3, 3), 0.25, {3, 3, 3, 3, 3}},
		// After 1, 0 the turn sets frame 0 and the pause: frame 0 is held for 1 s (four updates,
		// the fourth ends the pause), then one more update gathers exactly a frame time.
		{"bounce-delay 0..3", Sheet(Mode::BounceDelay, 0, 3, 4.0f, 1.0f), 0.25,
		 {0, 1, 2, 3, 2, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 2}},
		// The repeating delay mode pauses on first each time it starts over, and when the clock
		// first turns from frame 0 up to first.
		{"repeat-delay 0..2", Sheet(Mode::RepeatDelay, 0, 2, 4.0f, 0.5f), 0.25, {0, 1, 2, 0, 0, 0, 1, 2, 0, 0}},
		{"repeat-delay 1..2", Sheet(Mode::RepeatDelay, 1, 2, 4.0f, 0.5f), 0.25, {1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1}},
		{"delay modes without a delay", Sheet(Mode::BounceDelay, 0, 2, 4.0f, 0.0f), 0.25, {0, 1, 2, 1, 0, 0, 1, 2}},
		// A rate that is not a positive number stands still.
		{"rate 0", Sheet(Mode::Repeat, 0, 3, 0.0f), 10.0, {0, 0, 0}},
		{"negative rate", Sheet(Mode::Bounce, 0, 3, -4.0f), 10.0, {0, 0, 0}},
		{"NaN rate", Sheet(Mode::Repeat, 0, 3, std::numeric_limits<float>::quiet_NaN()), 10.0, {0, 0, 0}},
		{"infinite rate", Sheet(Mode::Repeat, 0, 3, std::numeric_limits<float>::infinity()), 10.0, {0, 0}},
		// A tick far beyond last takes one turn of the end rule, whatever the overshoot (the
		// first update starts the clock and steps at once).
		{"repeat long tick", Sheet(Mode::Repeat, 1, 3), 100.0, {1, 1, 1}},
		{"bounce long tick", Sheet(Mode::Bounce, 0, 3), 100.0, {2, 1, 2, 1}},
		// Time does not run backwards.
		{"negative time", Sheet(Mode::Repeat, 0, 3), -1.0, {0, 0, 0}},
		{"NaN time", Sheet(Mode::Repeat, 0, 3), std::nan(""), {0, 0, 0}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Frames(c.settings, c.dt, static_cast<int>(c.frames.size())), c.frames) << c.what;
}

TEST(SequenceClock, RemainderStaysWithinOneFrameTime)
{
	// Frame time 0.25 s: 0.125, 0.25 (no step yet), 0.375 (one step, 0.125 left).
	const Settings s = Sheet(Mode::Repeat, 0, 7);
	SequenceInstanceData clock;
	Sequence::Advance(s, clock, 0.125);
	EXPECT_EQ(clock.current, 0);
	Sequence::Advance(s, clock, 0.125);
	EXPECT_EQ(clock.current, 0);
	EXPECT_DOUBLE_EQ(clock.elapsed, 0.25);
	Sequence::Advance(s, clock, 0.125);
	EXPECT_EQ(clock.current, 1);
	EXPECT_DOUBLE_EQ(clock.elapsed, 0.125);

	// Several frames in one update: 1.0 s more is 1.125 s gathered, four steps, 0.125 left.
	Sequence::Advance(s, clock, 1.0);
	EXPECT_EQ(clock.current, 5);
	EXPECT_DOUBLE_EQ(clock.elapsed, 0.125);

	// Thousands of odd-sized ticks never let the remainder leave (0, frameTime].
	SequenceInstanceData odd;
	const Settings fast = Sheet(Mode::Repeat, 0, 1000000, 29.97f);
	const double frameTime = 1.0 / static_cast<double>(29.97f);
	double total = 0.0;
	for (int i = 0; i < 5000; ++i) {
		const double dt = 0.001 + 0.0137 * (i % 11);
		Sequence::Advance(fast, odd, dt);
		total += dt;
		ASSERT_GT(odd.elapsed, 0.0) << i;
		ASSERT_LE(odd.elapsed, frameTime) << i;
	}
	// Every frame time gathered is a step: frames plus the remainder add up to the total.
	EXPECT_NEAR(odd.current * frameTime + odd.elapsed, total, 1e-6);
}

TEST(SequenceClock, HugeRatesEndAtOnce)
{
	// Rates at which subtracting one frame time no longer changes the clock. Each update must
	// end in constant time and land on what the end rules say.
	struct Case {
		Mode mode;
		int expected;
	};
	const Case cases[] = {{Mode::Repeat, 2}, {Mode::Once, 9}, {Mode::Bounce, 8}, {Mode::BounceDelay, 8}};
	for (float rate : {1e30f, std::numeric_limits<float>::max()}) {
		for (const Case &c : cases) {
			const Settings s = Sheet(c.mode, 2, 9, rate);
			SequenceInstanceData clock;
			const auto start = std::chrono::steady_clock::now();
			Sequence::Advance(s, clock, 0.0);
			clock.current = 5;
			Sequence::Advance(s, clock, 0.016);
			EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
			EXPECT_EQ(clock.current, c.expected) << static_cast<int>(c.mode) << " at " << rate;
			EXPECT_GT(clock.elapsed, 0.0);
			EXPECT_LE(clock.elapsed, 1.0 / static_cast<double>(rate));
		}
	}
	// The extreme frame numbers survive a long bounce without overflowing.
	const Settings wide = Sheet(Mode::Bounce, INT32_MIN, INT32_MAX, 1e30f);
	SequenceInstanceData clock;
	clock.current = INT32_MAX - 1;
	Sequence::Advance(wide, clock, 1.0);
	EXPECT_EQ(clock.current, INT32_MAX - 1);
	EXPECT_EQ(clock.direction, -1);
	Sequence::Advance(wide, clock, 1.0);
	EXPECT_EQ(clock.current, INT32_MIN + 1);
	EXPECT_EQ(clock.direction, 1);
}

TEST(SequenceClock, RandomStartStaysInRangeAndDrawsOnce)
{
	const Settings one = [] {
		Settings s = Sheet(Mode::Repeat, 3, 3);
		s.randomStart = true;
		return s;
	}();
	for (int i = 0; i < 50; ++i) {
		SequenceInstanceData clock;
		Sequence::Advance(one, clock, 0.0);
		EXPECT_EQ(clock.current, 3);
	}

	Settings range = Sheet(Mode::Repeat, 2, 9);
	range.randomStart = true;
	Utils::Random::Seed(12345u);
	std::set<int> seen;
	for (int i = 0; i < 2000; ++i) {
		SequenceInstanceData clock;
		Sequence::Advance(range, clock, 0.0);
		ASSERT_GE(clock.current, 2);
		ASSERT_LE(clock.current, 9);
		seen.insert(clock.current);
	}
	// Truncation of (last - first) * r / 32767 + first reaches last only when r = 32767.
	EXPECT_GE(seen.size(), 7u);
	EXPECT_TRUE(seen.count(2));
	EXPECT_TRUE(seen.count(8));

	// The start is the shared generator's next draw; a started clock never draws again.
	Utils::Random::Seed(99u);
	const int r1 = Utils::Random::Next();
	const int r2 = Utils::Random::Next();
	Utils::Random::Seed(99u);
	SequenceInstanceData clock;
	Sequence::Advance(range, clock, 0.0);
	EXPECT_EQ(clock.current, static_cast<int>(7.0f * (static_cast<float>(r1) / 32767.0f) + 2.0f));
	Sequence::Advance(range, clock, 0.1);
	Sequence::Advance(range, clock, 0.1);
	EXPECT_EQ(Utils::Random::Next(), r2);

	// A range given backwards still starts inside it.
	Settings backwards = Sheet(Mode::Repeat, 9, 2);
	backwards.randomStart = true;
	for (int i = 0; i < 500; ++i) {
		SequenceInstanceData a;
		Sequence::Advance(backwards, a, 0.0);
		ASSERT_GE(a.current, 2);
		ASSERT_LE(a.current, 9);
	}
}

TEST(SequenceMatrix, FrameModesSelectTheCell)
{
	struct Case {
		int rows, cols, current;
		float u0, v0; // where (0, 0) lands: the cell's top-left corner
		float du, dv; // the cell's size
	};
	const Case cases[] = {
		{2, 4, 5, 0.25f, 0.5f, 0.25f, 0.5f},
		{2, 4, 0, 0.0f, 0.0f, 0.25f, 0.5f},
		// Not started yet: frame 0.
		{2, 4, -1, 0.0f, 0.0f, 0.25f, 0.5f},
		{3, 3, 8, 2.0f / 3, 2.0f / 3, 1.0f / 3, 1.0f / 3},
		{1, 1, 0, 0.0f, 0.0f, 1.0f, 1.0f},
		// Frames beyond the sheet lie below it.
		{2, 4, 9, 0.25f, 1.0f, 0.25f, 0.5f},
	};
	for (Mode mode : {Mode::Once, Mode::Repeat, Mode::Bounce, Mode::RepeatDelay, Mode::BounceDelay}) {
		for (const Case &c : cases) {
			Settings s = Sheet(mode, 0, 7);
			s.rows = c.rows;
			s.cols = c.cols;
			SequenceInstanceData clock;
			clock.current = c.current;
			matrix4 m;
			Sequence::GetTextureMatrix(s, clock, kWrap, &m);
			const std::string what = "frame " + std::to_string(c.current) + " of " + std::to_string(c.cols) +
						 "x" + std::to_string(c.rows);
			auto [u0, v0] = Apply(m, 0, 0);
			auto [u1, v1] = Apply(m, 1, 1);
			EXPECT_NEAR(u0, c.u0, 1e-6f) << what;
			EXPECT_NEAR(v0, c.v0, 1e-6f) << what;
			EXPECT_NEAR(u1 - u0, c.du, 1e-6f) << what;
			EXPECT_NEAR(v1 - v0, c.dv, 1e-6f) << what;
			ExpectRow(m.z, 0, 0, 1, 0, what);
			ExpectRow(m.t, 0, 0, 0, 1, what);
		}
	}
	// Frame 5 of a 4 x 2 sheet, row by row.
	Settings s = Sheet(Mode::Repeat, 0, 7);
	SequenceInstanceData clock;
	clock.current = 5;
	matrix4 m;
	Sequence::GetTextureMatrix(s, clock, kWrap, &m);
	ExpectRow(m.x, 0.25f, 0, 0, 0.25f, "x");
	ExpectRow(m.y, 0, 0.5f, 0, 0.5f, "y");
}

TEST(SequenceMatrix, SheetWithoutColumnsGivesTheIdentity)
{
	for (Mode mode : {Mode::Once, Mode::Repeat, Mode::Bounce, Mode::RepeatDelay, Mode::BounceDelay, Mode::ScrollLeft,
			  Mode::ScrollRight, Mode::ScrollUp, Mode::ScrollDown}) {
		Settings s = Sheet(mode, 0, 7);
		s.cols = 0;
		SequenceInstanceData clock;
		for (int current : {-1, 0, 5, INT32_MAX}) {
			clock.current = current;
			clock.elapsed = 1.3;
			matrix4 m;
			Sequence::GetTextureMatrix(s, clock, kWrap, &m);
			EXPECT_TRUE(IsIdentity(m)) << static_cast<int>(mode) << " frame " << current;
		}
	}
	// Negative columns do not fault either (the cell arithmetic stays in integers).
	Settings s = Sheet(Mode::Repeat, 0, 7);
	s.cols = -1;
	SequenceInstanceData clock;
	clock.current = INT32_MAX;
	matrix4 m;
	Sequence::GetTextureMatrix(s, clock, kWrap, &m);
	EXPECT_FLOAT_EQ(m.x.x, -1.0f);
}

TEST(SequenceMatrix, ScrollModesOffsetByRateAndTime)
{
	struct Case {
		Mode mode;
		float xw, yw; // offsets after `seconds`
	};
	// rate 0.5, 1 s: half a cycle; on a 2 x 4 sheet that is 0.5 / 4 across, 0.5 / 2 down.
	const Case cases[] = {
		{Mode::ScrollLeft, 0.125f, 0.0f},
		{Mode::ScrollRight, -0.125f, 0.0f},
		{Mode::ScrollUp, 0.0f, 0.25f},
		{Mode::ScrollDown, 0.0f, -0.25f},
	};
	for (const Case &c : cases) {
		const Settings s = Sheet(c.mode, 0, 0, 0.5f);
		SequenceInstanceData clock;
		for (int i = 0; i < 10; ++i)
			Sequence::Advance(s, clock, 0.1);
		matrix4 m;
		Sequence::GetTextureMatrix(s, clock, kWrap, &m);
		const std::string what = std::to_string(static_cast<int>(c.mode));
		ExpectRow(m.x, 0.25f, 0, 0, c.xw, what);
		ExpectRow(m.y, 0, 0.5f, 0, c.yw, what);
		ExpectRow(m.t, 0, 0, 0, 1, what);
	}

	// "scroll-left", rate 0.5, one column: x.w = 0.5 after 1 s.
	Settings one = Sheet(Mode::ScrollLeft, 0, 0, 0.5f);
	one.rows = one.cols = 1;
	SequenceInstanceData clock;
	Sequence::Advance(one, clock, 1.0);
	matrix4 m;
	Sequence::GetTextureMatrix(one, clock, kWrap, &m);
	EXPECT_NEAR(m.x.w, 0.5f, 1e-6f);

	// A scroll that stands still stays at offset 0 however long it runs.
	for (float rate : {0.0f, -2.0f}) {
		Settings still = Sheet(Mode::ScrollUp, 0, 0, rate);
		SequenceInstanceData c;
		Sequence::Advance(still, c, 1000.0);
		Sequence::GetTextureMatrix(still, c, kWrap, &m);
		EXPECT_EQ(m.y.w, 0.0f) << rate;
		EXPECT_EQ(m.x.w, 0.0f) << rate;
	}
}

TEST(SequenceMatrix, LongRunningClocksKeepTheirPrecision)
{
	// A year and a second at 0.25 cycles per second: a quarter past whole cycles. Only exact
	// if whole turns drop out before single precision.
	const double year = 365.0 * 24 * 3600;
	Settings spin = Sheet(Mode::SpinCCW, 0, 0, 0.25f);
	SequenceInstanceData clock;
	clock.current = 0;
	clock.elapsed = year;
	// A 60 Hz tick still moves a clock this old.
	Sequence::Advance(spin, clock, 1.0 / 60);
	EXPECT_NEAR(clock.elapsed - year, 1.0 / 60, 1e-8);
	clock.elapsed = year + 1.0;

	matrix4 m;
	Sequence::GetTextureMatrix(spin, clock, kWrap, &m);
	ExpectRow(m.x, 0, -1, 0, 1, "quarter turn, x");
	ExpectRow(m.y, 1, 0, 0, 0, "quarter turn, y");
}

// A scroll's offset repeats with the period of its axis's addressing: one sheet width under
// "wrap", two under "mirror"; under the others the sheet scrolls off once and stays off.
// Exact for a clock that has run for a year.
TEST(SequenceMatrix, ScrollOffsetsFollowTheAddressingOfTheirAxis)
{
	const double year = 365.0 * 24 * 3600;
	constexpr float kOff = 1e9f; // expected: every coordinate of the cell past the edge
	const struct {
		Address address;
		double seconds; // at 0.25 cycles per second, one column
		float offset;   // scroll-left; scroll-right is its negative
	} cases[] = {
		{Address::Wrap, 1, 0.25f},        {Address::Wrap, 5, 0.25f},
		{Address::Wrap, year + 5, 0.25f}, {Address::Mirror, 1, 0.25f},
		{Address::Mirror, 5, 1.25f},      {Address::Mirror, 9, 0.25f},
		{Address::Mirror, year + 5, 1.25f}, {Address::Clamp, 1, 0.25f},
		{Address::Clamp, 5, 1.25f},       {Address::Clamp, year + 5, kOff},
		{Address::Border, 5, 1.25f},      {Address::Border, year + 5, kOff},
		{Address::MirrorOnce, 5, 1.25f},  {Address::MirrorOnce, year + 5, kOff},
	};
	for (const auto &c : cases) {
		for (const bool left : {true, false}) {
			SCOPED_TRACE(testing::Message() << "address " << static_cast<int>(c.address) << ", " << c.seconds
							<< " s, " << (left ? "left" : "right"));
			Settings scroll = Sheet(left ? Mode::ScrollLeft : Mode::ScrollRight, 0, 0, 0.25f);
			scroll.cols = 1;
			SequenceInstanceData clock;
			clock.current = 0;
			clock.elapsed = c.seconds;
			matrix4 m;
			// The other axis's addressing must not matter.
			Sequence::GetTextureMatrix(scroll, clock, {c.address, Address::Wrap}, &m);
			const float sign = left ? 1.0f : -1.0f;
			if (c.offset == kOff) {
				// Past the edge by more than the cell's width: nothing of the sheet shows.
				EXPECT_GE(sign * m.x.w, 2.0f);
				EXPECT_TRUE(std::isfinite(m.x.w));
			} else {
				EXPECT_NEAR(m.x.w, sign * c.offset, 1e-6f);
			}
			EXPECT_EQ(m.y.w, 0.0f);
		}
	}

	// The vertical scrolls take the v addressing.
	Settings up = Sheet(Mode::ScrollUp, 0, 0, 0.25f);
	up.rows = 1;
	SequenceInstanceData clock;
	clock.current = 0;
	clock.elapsed = 5;
	matrix4 m;
	Sequence::GetTextureMatrix(up, clock, {Address::Wrap, Address::Mirror}, &m);
	EXPECT_NEAR(m.y.w, 1.25f, 1e-6f);
	Sequence::GetTextureMatrix(up, clock, {Address::Mirror, Address::Wrap}, &m);
	EXPECT_NEAR(m.y.w, 0.25f, 1e-6f);
}

TEST(SequenceMatrix, SpinTurnsAboutTheCentre)
{
	// "spin-ccw" at 0.25 turns per second: a quarter turn after 1 s.
	Settings ccw = Sheet(Mode::SpinCCW, 0, 0, 0.25f);
	SequenceInstanceData clock;
	for (int i = 0; i < 4; ++i)
		Sequence::Advance(ccw, clock, 0.25);
	matrix4 m;
	Sequence::GetTextureMatrix(ccw, clock, kWrap, &m);
	ExpectRow(m.x, 0, -1, 0, 1, "ccw x");
	ExpectRow(m.y, 1, 0, 0, 0, "ccw y");
	ExpectRow(m.t, 0, 0, 0, 1, "ccw t");

	// The same clock spun the other way is the inverse turn.
	Settings cw = ccw;
	cw.mode = Mode::SpinCW;
	Sequence::GetTextureMatrix(cw, clock, kWrap, &m);
	ExpectRow(m.x, 0, 1, 0, 0, "cw x");
	ExpectRow(m.y, -1, 0, 0, 1, "cw y");

	// At any angle the centre stays put and the distances from it are kept; rows and cols do
	// not matter.
	for (double t : {0.0, 0.1, 0.77, 1.9, 3.3}) {
		for (Mode mode : {Mode::SpinCW, Mode::SpinCCW}) {
			Settings s = Sheet(mode, 0, 0, 0.6f);
			s.rows = 0;
			s.cols = 0;
			SequenceInstanceData c;
			c.elapsed = t;
			Sequence::GetTextureMatrix(s, c, kWrap, &m);
			auto [cu, cv] = Apply(m, 0.5f, 0.5f);
			EXPECT_NEAR(cu, 0.5f, 1e-6f) << t;
			EXPECT_NEAR(cv, 0.5f, 1e-6f) << t;
			auto [u, v] = Apply(m, 1.0f, 0.5f);
			EXPECT_NEAR(std::hypot(u - 0.5f, v - 0.5f), 0.5f, 1e-6f) << t;
		}
	}
}

TEST(SequenceModeWords, AreWholeCaseSensitiveWords)
{
	const char *words[] = {"once",        "repeat",       "bounce",    "repeat-delay", "bounce-delay", "scroll-left",
			       "scroll-right", "scroll-up",    "scroll-down", "spin-cw",      "spin-ccw"};
	for (int value = 0; value < 11; ++value)
		EXPECT_EQ(Sequence::ParseMode(words[value]), static_cast<Mode>(value)) << words[value];
	for (const char *bad : {"", "Repeat", "repeat ", "repea", "repeatdelay", "spin", "SPIN-CW"})
		EXPECT_FALSE(Sequence::ParseMode(bad).has_value()) << bad;
}

} // namespace
