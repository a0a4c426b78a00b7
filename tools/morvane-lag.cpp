// Measures how many frames the mask trails a moving face in the frames the host outputs, and
// how much it shakes on a still one (see the usage text).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <obs.h>
#include <util/profiler.h>

#include "TestHost.h"
#include "ToolArguments.h"
#include "platform/ChildProcess.h"
#include "platform/VirtualDisplay.h"

#include <X11/Xlib.h>
// Xlib's macros clash with ordinary names; nothing here uses them.
#undef Bool
#undef Status

namespace {

// Several figures in this text repeat constants and defaults set further down, such as the 160
// still frames, the 30th pan frame, the frames 90 to 149 and the 2400 output frames. Change them
// together.
const char *const Usage =
	"usage: morvane-lag [--module FILE --data DIR] [--speed PX] [--frames N]\n"
	"                   [--path own|capture|both] [--painted-probe D]\n"
	"       morvane-lag --make-inputs DIR [--speed PX] [--painted-probe D]\n"
	"       morvane-lag --analyse-raw FILE [--speed PX] [--label NAME]\n"
	"\n"
	"How many frames the mask trails a moving face, in the frames the host's video thread\n"
	"outputs, and how much it shakes on a still face. A headless host (1280x720 at 30 fps; it\n"
	"runs a private Xvfb for itself where no X display opens) plays a video made here with\n"
	"ffmpeg from tests/photos/astronaut.png: the portrait, 720x720, with a magenta marker on\n"
	"the wall at its top right, on a plain grey canvas. It stands still at the left for 160\n"
	"frames, pans right by PX a frame, stands at the right for 160 frames, pans back, and loops.\n"
	"The filter draws tests/masks/lag-probe.json, a green square on the nose. A raw video\n"
	"callback reads every output frame (the host's NV12 output converted to RGBA) and finds\n"
	"the marker (where the picture is) and the square (where the mask is).\n"
	"\n"
	"  own      the filter on the media input (an ffmpeg_source), which hands it its frames\n"
	"  capture  the filter on a scene holding the media input: it captures what is drawn\n"
	"\n"
	"Lag: in each pan frame from the 30th of its pan on, the square's offset from the marker\n"
	"is compared with its offset on the still picture at the same place (interpolated between\n"
	"the two still ends); the shortfall along the motion divided by PX is the frame's lag\n"
	"(positive: behind). \"lag\" is the mean of the medians of the pans to the right and to\n"
	"the left (printed too): an error of the still offset adds to one and takes from the\n"
	"other. IQR: the interquartile range of the frames' lags in a direction, the mean of the\n"
	"two. \"px/frm\": the picture's measured motion per output frame (PX unless the host\n"
	"repeats or drops frames). \"start\": at each start after a still, the frames from the\n"
	"picture's first step to the first frame in which the square has moved more than 2 px\n"
	"(or 4 standard deviations of its rest) the same way, the median over the starts: the\n"
	"pipeline's delay, measured from where the square rested just before it. Still: the\n"
	"square's standard deviation and range (max - min) in x and y over 60 frames of each still\n"
	"stretch (its frames 90 to 149: the pose comes to rest in about two seconds after a stop),\n"
	"the median over the stretches (\"runs\"); their mean offsets are listed below the row. \"capture/frame\": the host profiler's count of\n"
	"the filter's capture scope per filter render: 0 when the filter read the source's own\n"
	"frames, 1 when it captured.\n"
	"\n"
	"  --module FILE      the filter module to load (default: this build's)\n"
	"  --data DIR         its data folder (default: this build's)\n"
	"  --speed PX         pan speed in pixels a frame (default 4: 120 px/s)\n"
	"  --frames N         output frames analysed per path (default 2400: four loops at 4 px, the\n"
	"                     lag of a pan varies much from one to the next)\n"
	"  --path P           own, capture or both (default both)\n"
	"  --painted-probe D  a check of the measurement itself: no filter; the green square is\n"
	"                     painted into the video at the nose D frames behind the picture, so\n"
	"                     the lag printed must be D (0: on the face)\n"
	"  --make-inputs DIR  only write the video (DIR/pan.mp4) and the probe's demo folder\n"
	"                     (DIR/probe/) and end (tools/obs-lag.py uses them)\n"
	"  --analyse-raw FILE only analyse raw 1280x720 RGBA frames read from FILE ('-': standard\n"
	"                     input), e.g. a recording decoded by ffmpeg, and print one row\n"
	"  --label NAME       the row's name for --analyse-raw\n"
	"  --spots FILE       also write each analysed frame's marker and square (x y pixels),\n"
	"                     one frame a line, a path after another\n"
	"\n"
	"Before and after a change, alternating in one run:\n"
	"  for round in 1 2; do\n"
	"    build/tools/morvane-lag --module /work/base/build/obs-morvane-plugin.so \\\n"
	"                            --data /work/base/build/data\n"
	"    build/tools/morvane-lag\n"
	"  done\n";

// The scene: the picture's size and travel, the marker on it, the stretches of the loop.
constexpr int kWidth = 1280, kHeight = 720, kFps = 30;
constexpr int kPicture = 720;
// The picture's left edge runs from 0 to 1280 - 720 = 560, so the picture stays wholly on the
// canvas at both ends.
constexpr int kTravel = kWidth - kPicture;
// Must leave room for the settling and jitter frames below. The picture rests for 161 frames, as
// the last pan step already lands on the end, and the five-frame motion window in Summarise()
// trims that to about 157, which still holds 90 + 60 = 150.
constexpr int kStillFrames = 160;
// Frames not used after a start or a turn (the pan) and after a stop (the still: the pose
// takes about two seconds to come to rest there).
constexpr int kPanSettleFrames = 30;
constexpr int kStillSettleFrames = 90;
constexpr int kJitterFrames = 60;
// In pixels of the scaled picture, not of the canvas. The box covers columns 664 to 695, so its
// centre is at 680 when the picture stands at the left and at 1240 when it stands at the right.
constexpr int kMarkerX = 664, kMarkerY = 24, kMarkerSize = 32;
// The nose tip in the scaled portrait, where --painted-probe paints its square.
constexpr int kNoseX = 316, kNoseY = 176, kPaintedSize = 40;
// Fewer pixels than these are noise, not the marker or the square.
constexpr size_t kMarkerMinPixels = kMarkerSize * kMarkerSize / 2;
// A fixed count, unlike the marker's, because the probe mask and not this program sets the size of
// the square.
constexpr size_t kProbeMinPixels = 30;

// These two are global so that Fail() can clean up from whichever thread calls it.
Platform::VirtualDisplay g_display;
std::string g_tempDir;

// Ends the process with _exit, which runs no destructors and flushes no streams, so the flushing,
// the temporary folder and the private display are dealt with by hand here. It is called from the
// main thread and from the watchdog in main(). Errors of the removal are dropped, as the first
// message is the one that matters.
[[noreturn]] void Fail(const std::string &message)
{
	std::fprintf(stderr, "morvane-lag: %s\n", message.c_str());
	std::fflush(stderr);
	std::fflush(stdout);
	std::error_code ignored;
	if (!g_tempDir.empty())
		std::filesystem::remove_all(g_tempDir, ignored);
	g_display.Stop();
	_exit(1);
}

int PanFrames(int speed)
{
	// Rounded up, so that a last, shorter step still counts as a frame: at 4 px it is 140 frames,
	// at 3 px 187, where 187 * 3 = 561 is cut to 560 by the min() in PositionExpression().
	return (kTravel + speed - 1) / speed;
}

int LoopFrames(int speed)
{
	// At the default 4 px this is 320 + 280 = 600 frames, so 2400 output frames make four loops.
	return 2 * kStillFrames + 2 * PanFrames(speed);
}

// The picture's left edge in frame `n - delay` of the loop, as an ffmpeg expression of the
// frame number n: still at 0, right by `speed` a frame, still at the travel's end, back.
std::string PositionExpression(int speed, int delay)
{
	// With speed 4, s is 160, m is 140 and the loop is 600. Frame 159 is the last at 0, frame 160
	// stands at 4, frame 299 at 560, and the way back begins with 556 at frame 460.
	const int s = kStillFrames, m = PanFrames(speed), loop = LoopFrames(speed);
	std::ostringstream e;
	// Keeps the loop's frame number in ffmpeg's variable 0 for the tests that follow. Adding the
	// loop length before taking off the delay keeps the sum from going negative: with a delay of
	// 3, frame 0 becomes 597, where the picture of the loop before stood at 8.
	e << "st(0,mod(n+" << loop - delay % loop << "," << loop << "));"
	  << "if(lt(ld(0)," << s << "),0,"
	  << "if(lt(ld(0)," << s + m << "),min(" << kTravel << ",(ld(0)-" << s - 1 << ")*" << speed << "),"
	  << "if(lt(ld(0)," << 2 * s + m << ")," << kTravel << ","
	  << "max(0," << kTravel << "-(ld(0)-" << 2 * s + m - 1 << ")*" << speed << "))))";
	return e.str();
}

// Writes DIR/pan.mp4 (one loop of the scene) and DIR/probe/ (the probe mask's demo folder).
void MakeInputs(const std::string &dir, int speed, int paintedDelay)
{
	const std::string ffmpeg = "/usr/bin/ffmpeg";
	if (access(ffmpeg.c_str(), X_OK) != 0)
		Fail("needs " + ffmpeg + " (Debian's ffmpeg package)");
	std::error_code error;
	std::filesystem::create_directories(dir + "/probe", error);
	// Both calls share one error code, and the check after them is enough: if the folder could not
	// be made, the copy into it fails too. Overwriting lets --make-inputs run again on the same
	// folder.
	std::filesystem::copy_file(TestHost::TestFile("masks/lag-probe.json"), dir + "/probe/lag-probe.json",
				   std::filesystem::copy_options::overwrite_existing, error);
	if (error)
		Fail("cannot write the probe mask into " + dir + "/probe: " + error.message());

	std::ostringstream graph;
	// The marker is drawn after the scaling, so its place and size are exact output pixels, and
	// before the overlay, so it travels with the picture. The quotes round the position keep its
	// commas from ending the filter, and eval=frame works it out anew for each frame.
	graph << "[1:v]scale=" << kPicture << ":" << kPicture << ":flags=lanczos,format=rgb24,drawbox=x=" << kMarkerX
	      << ":y=" << kMarkerY << ":w=" << kMarkerSize << ":h=" << kMarkerSize
	      << ":color=0xFF00FF:t=fill[pic];[0:v][pic]overlay=x='" << PositionExpression(speed, 0)
	      << "':y=0:eval=frame";
	// The order of the inputs gives the numbers used in the graph: 0 is the grey canvas, 1 the
	// portrait and, with a painted probe, 2 the green square. None of them ends by itself;
	// -frames:v stops the encoder after exactly one loop, so the repeated video joins up without a
	// jump.
	std::vector<std::string> args = {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
					 "color=c=0x808080:s=1280x720:r=30", "-loop", "1", "-framerate", "30", "-i",
					 TestHost::TestFile("photos/astronaut.png")};
	if (paintedDelay >= 0) {
		args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=0x00FF00:s=40x40:r=30"});
		// The trailing "+296" adds to the value of the whole if(), the last part of the
		// expression. The square then spans 296 to 335 in the picture, centred on the nose at 316,
		// but follows the position of paintedDelay frames ago.
		graph << "[scene];[scene][2:v]overlay=x='" << PositionExpression(speed, paintedDelay) << "+"
		      << kNoseX - kPaintedSize / 2 << "':y=" << kNoseY - kPaintedSize / 2 << ":eval=frame";
	}
	graph << ",format=yuv420p[out]";
	args.insert(args.end(), {"-filter_complex", graph.str(), "-map", "[out]", "-frames:v",
				 std::to_string(LoopFrames(speed)), "-c:v", "libx264", "-preset", "fast", "-crf",
				 "12", "-g", "30", dir + "/pan.mp4"});
	const Platform::ChildOutcome outcome = Platform::RunChild(ffmpeg, args, "", std::chrono::minutes(3), 4096);
	if (outcome.end != Platform::ChildOutcome::End::Exited || outcome.code != 0)
		Fail("ffmpeg could not make the pan video (" + outcome.output + ")");
}

// ---- The analysis of output frames ----

struct Spot {
	// While Analyse() runs, x and y hold sums; afterwards they hold the mean position. With a
	// count of 0 they stay 0, which is no position, so check the count before using them.
	size_t count = 0;
	double x = 0.0, y = 0.0;
};

struct FrameSpots {
	Spot marker, probe;
};

// Tolerant of a YUV round trip: the marker is magenta, the square green, and the portrait
// has neither.
inline bool IsMarker(const uint8_t *p)
{
	// No pixel can pass both this test and IsProbe(): one wants green below 90, the other above
	// 180. The grey canvas, 128 in each channel, passes neither.
	return p[0] > 180 && p[2] > 180 && p[1] < 90;
}

inline bool IsProbe(const uint8_t *p)
{
	return p[1] > 180 && p[0] < 90 && p[2] < 90;
}

// Finds the centre of the marker and of the square as the mean of their matching pixels, which
// gives a position finer than a pixel. It reads exactly kWidth by kHeight RGBA pixels, so the
// buffer must be at least that large; linesize may be longer than a row's pixels.
FrameSpots Analyse(const uint8_t *rgba, size_t linesize)
{
	FrameSpots spots;
	for (int y = 0; y < kHeight; y++) {
		const uint8_t *row = rgba + size_t(y) * linesize;
		for (int x = 0; x < kWidth; x++) {
			const uint8_t *p = row + size_t(x) * 4;
			Spot *spot = IsMarker(p) ? &spots.marker : IsProbe(p) ? &spots.probe : nullptr;
			if (spot) {
				spot->count++;
				// Counts from pixel centres: columns 664 to 695 average 664.5 to 695.5, which is
				// 680, the true middle of the marker.
				spot->x += x + 0.5;
				spot->y += y + 0.5;
			}
		}
	}
	for (Spot *spot : {&spots.marker, &spots.probe})
		if (spot->count) {
			spot->x /= double(spot->count);
			spot->y /= double(spot->count);
		}
	return spots;
}

// One still stretch, measured over its kJitterFrames frames. The deviations and ranges are those
// of the square's own position in the frame, not of its offset from the marker.
struct Still {
	double position = 0.0;    // the marker's x
	double offsetX = 0.0, offsetY = 0.0; // the square's mean offset from the marker
	double sdX = 0.0, sdY = 0.0, rangeX = 0.0, rangeY = 0.0;
};

// What one recording yields. Lags and steps stay empty while reference is false, since a lag can
// only be told against the offset seen on a still picture; starts need no such reference.
struct Summary {
	size_t frames = 0, noMarker = 0, noProbe = 0;
	std::vector<double> lags[2]; // frames, one per pan frame used: moving right, moving left
	std::vector<double> steps; // the picture's motion per output frame in those frames
	std::vector<Still> stills;
	std::vector<double> starts; // frames from the picture's first step to the square's
	bool reference = false;
};

double Quantile(std::vector<double> values, double q)
{
	if (values.empty())
		return NAN;
	std::sort(values.begin(), values.end());
	const double at = q * double(values.size() - 1);
	const size_t low = size_t(std::floor(at));
	const size_t high = std::min(values.size() - 1, low + 1);
	return values[low] + (values[high] - values[low]) * (at - double(low));
}

// The deviation is that of a sample, divided by n - 1. No values give a mean of NAN, and fewer
// than two give a deviation of 0.
void MeanSd(const std::vector<double> &values, double *mean, double *sd)
{
	double sum = 0.0, squares = 0.0;
	for (double v : values)
		sum += v;
	*mean = values.empty() ? NAN : sum / double(values.size());
	for (double v : values)
		squares += (v - *mean) * (v - *mean);
	*sd = values.size() < 2 ? 0.0 : std::sqrt(squares / double(values.size() - 1));
}

// At each start after a still, the frames from the picture's first step to the first frame
// in which the square has moved more than 2 px (or 4 standard deviations of its rest) the
// same way: the pipeline's delay, measured from where the square rested just before, so
// free of the slow wander of its offset between stills.
std::vector<double> StartDelays(const std::vector<FrameSpots> &frames, const std::vector<double> &position)
{
	// A start needs 40 resting frames before it and 30 frames after it to look for the square's
	// answer. The loop begins at kRest so that start - kRest cannot wrap below zero.
	constexpr size_t kRest = 40, kWindow = 30;
	std::vector<double> delays;
	for (size_t start = kRest; start + kWindow < frames.size(); start++) {
		const double before = position[start - 1];
		if (std::isnan(before) || std::isnan(position[start]) || std::fabs(position[start] - before) < 0.5)
			continue;
		// The picture must have stood within half a pixel for the whole 40 frames. That singles
		// out the first step of a pan, as any later step has a moving frame among those before it.
		bool rested = true;
		std::vector<double> rest;
		for (size_t i = start - kRest; i < start; i++) {
			rested = rested && !std::isnan(position[i]) && std::fabs(position[i] - before) < 0.5;
			// The square's resting place is taken from the later 20 frames, when it has had longer
			// to settle; at least 10 of them must show it.
			if (i >= start - kRest / 2 && frames[i].probe.count >= kProbeMinPixels)
				rest.push_back(frames[i].probe.x);
		}
		if (!rested || rest.size() < kRest / 4)
			continue;
		double mean = 0.0, sd = 0.0;
		MeanSd(rest, &mean, &sd);
		// A square that shakes more must move further to count: a deviation of 0.3 leaves the
		// limit at 2 px, one of 0.8 raises it to 3.2 px.
		const double threshold = std::max(2.0, 4.0 * sd);
		const int direction = position[start] > before ? 1 : -1;
		for (size_t i = start; i < start + kWindow; i++)
			if (frames[i].probe.count >= kProbeMinPixels && (frames[i].probe.x - mean) * direction > threshold) {
				// A square that passes the limit in the very frame of the picture's first step
				// gives 0. If it does not pass within the window, the start adds no value at all.
				delays.push_back(double(i - start));
				break;
			}
	}
	return delays;
}

// The frames are cut into stretches by the picture's motion, seen over five frames (so a
// repeated frame does not end a pan): still, moving right, moving left. A stretch that began
// before the first frame or after a frame without the marker has an unknown age and is left out.
Summary Summarise(const std::vector<FrameSpots> &frames, int speed)
{
	// Works in three passes: the motion of the picture at each frame, then the sorting of frames
	// into pans and still runs by their age in the stretch, then the lags, which need the still
	// offsets first.
	Summary summary;
	summary.frames = frames.size();
	const size_t n = frames.size();
	// NAN marks a frame without the marker. It spreads through the subtractions below, so the
	// isnan() tests catch such frames without a list of their own.
	std::vector<double> position(n, NAN);
	for (size_t i = 0; i < n; i++) {
		if (frames[i].marker.count >= kMarkerMinPixels)
			position[i] = frames[i].marker.x;
		else
			summary.noMarker++;
		if (frames[i].probe.count < kProbeMinPixels)
			summary.noProbe++;
	}
	constexpr int kUnknown = 2;
	std::vector<int> direction(n, kUnknown);
	// Written as i + 2 < n because n - 2 would wrap for fewer than two frames. The two frames at
	// either end keep kUnknown.
	for (size_t i = 2; i + 2 < n; i++) {
		// Four steps apart: at 4 px a frame this is 16, and with one repeated frame still 12, far
		// from the 1 px that counts as still.
		const double moved = position[i + 2] - position[i - 2];
		if (!std::isnan(moved))
			direction[i] = std::fabs(moved) < 1.0 ? 0 : moved > 0 ? 1 : -1;
	}

	struct Pan {
		size_t frame;
		int direction;
	};
	std::vector<Pan> pans;
	std::vector<std::vector<size_t>> stillRuns;
	size_t runStart = 0;
	bool known = false;
	for (size_t i = 0; i < n; i++) {
		if (i == 0 || direction[i] != direction[i - 1]) {
			// A stretch has a known age only if motion was known on both sides of the change that
			// began it. The first stretch of a recording therefore never counts, nor does one that
			// follows a gap in the marker.
			known = i > 0 && direction[i - 1] != kUnknown && direction[i] != kUnknown;
			runStart = i;
			// Opens a run as soon as a known still stretch begins, so stillRuns.back() further
			// down is always the run of the current stretch.
			if (known && direction[i] == 0)
				stillRuns.emplace_back();
		}
		const size_t age = i - runStart;
		// A frame without the square is left out but does not end the stretch: age goes on
		// counting from runStart.
		if (!known || frames[i].probe.count < kProbeMinPixels)
			continue;
		if (direction[i] != 0 && age >= kPanSettleFrames)
			pans.push_back({i, direction[i]});
		else if (direction[i] == 0 && age >= kStillSettleFrames && age < kStillSettleFrames + kJitterFrames)
			stillRuns.back().push_back(i);
	}

	for (const std::vector<size_t> &run : stillRuns) {
		// A run is used whole or not at all. It comes up short if the recording ended in it, or if
		// the square was missing in even one of its frames.
		if (run.size() < size_t(kJitterFrames))
			continue;
		// xs and ys serve the shake of the square itself; dx and dy, taken from the marker, serve
		// as the reference for the lag.
		std::vector<double> xs, ys, dx, dy, where;
		for (size_t i : run) {
			xs.push_back(frames[i].probe.x);
			ys.push_back(frames[i].probe.y);
			dx.push_back(frames[i].probe.x - frames[i].marker.x);
			dy.push_back(frames[i].probe.y - frames[i].marker.y);
			where.push_back(position[i]);
		}
		Still still;
		double mean = 0.0, ignored = 0.0;
		MeanSd(xs, &mean, &still.sdX);
		MeanSd(ys, &mean, &still.sdY);
		MeanSd(dx, &still.offsetX, &ignored);
		MeanSd(dy, &still.offsetY, &ignored);
		MeanSd(where, &still.position, &ignored);
		still.rangeX = *std::max_element(xs.begin(), xs.end()) - *std::min_element(xs.begin(), xs.end());
		still.rangeY = *std::max_element(ys.begin(), ys.end()) - *std::min_element(ys.begin(), ys.end());
		summary.stills.push_back(still);
	}
	// Done before the early return, so that start delays are reported even when no still run was
	// complete.
	summary.starts = StartDelays(frames, position);
	if (summary.stills.empty())
		return summary;
	summary.reference = true;

	// The square's offset on the still picture, at the two ends of the travel, and between them
	// linearly: the face's place in the frame may shift it a little.
	double left = INFINITY, right = -INFINITY;
	// The outermost still positions stand for the two ends of the travel, about 680 and 1240 by
	// the marker's centre.
	for (const Still &s : summary.stills) {
		left = std::min(left, s.position);
		right = std::max(right, s.position);
	}
	// The count cannot be 0, as both places asked for are positions of stills in this very list.
	auto meanOffsetNear = [&](double at) {
		double sum = 0.0;
		int count = 0;
		for (const Still &s : summary.stills)
			if (std::fabs(s.position - at) < 10.0) {
				sum += s.offsetX;
				count++;
			}
		return sum / count;
	};
	const double leftOffset = meanOffsetNear(left), rightOffset = meanOffsetNear(right);
	// If stills were seen at one end only, its offset serves for the whole travel. Otherwise a
	// marker at 960, halfway between 680 and 1240, gets the mean of the two offsets.
	auto stillOffset = [&](double at) {
		if (right - left < 10.0)
			return leftOffset;
		const double t = std::clamp((at - left) / (right - left), 0.0, 1.0);
		return leftOffset + t * (rightOffset - leftOffset);
	};
	for (const Pan &pan : pans) {
		const FrameSpots &f = frames[pan.frame];
		// Take a still offset of -364 at 4 px a frame. A square three frames behind is at -376
		// when moving right, which gives 12, and at -352 when moving left, where the direction of
		// -1 turns -12 into 12. Both come to a lag of 3.
		const double shortfall = (stillOffset(position[pan.frame]) - (f.probe.x - f.marker.x)) * pan.direction;
		summary.lags[pan.direction > 0 ? 0 : 1].push_back(shortfall / double(speed));
		// Measured rather than taken from the speed, so that frames the host repeated or dropped
		// show up in the row.
		if (pan.frame > 0 && !std::isnan(position[pan.frame - 1]))
			summary.steps.push_back(std::fabs(position[pan.frame] - position[pan.frame - 1]));
	}
	return summary;
}

// The column widths match those in PrintRow(); change the two formats together.
void PrintHeader()
{
	std::printf("%-17s %5s %5s %5s %5s %6s %6s %5s | %-11s %-11s %4s | %s\n", "path", "lag", "right", "left",
		    "IQR", "frames", "px/frm", "start", "still sd x/y", "range x/y", "runs", "capture/frame");
}

void PrintRow(const std::string &label, const Summary &s, double capturePerFrame)
{
	// A direction without any pan frames gives NAN, and the combined lag is then NAN too, rather
	// than a figure from one side.
	const double right = Quantile(s.lags[0], 0.5), left = Quantile(s.lags[1], 0.5);
	auto iqr = [](const std::vector<double> &v) { return Quantile(v, 0.75) - Quantile(v, 0.25); };
	auto median = [&](double Still::*field) {
		std::vector<double> values;
		for (const Still &still : s.stills)
			values.push_back(still.*field);
		return Quantile(values, 0.5);
	};
	char capture[32] = "n/a";
	// NAN means there is nothing to count, as for a raw recording or a painted probe without a
	// filter; the row then says "n/a".
	if (!std::isnan(capturePerFrame))
		std::snprintf(capture, sizeof capture, "%.2f", capturePerFrame);
	std::printf("%-17s %5.2f %5.2f %5.2f %5.2f %6zu %6.2f %5.1f | %5.2f/%-5.2f %5.1f/%-5.1f %4zu | %s\n",
		    label.c_str(), (right + left) / 2.0, right, left, (iqr(s.lags[0]) + iqr(s.lags[1])) / 2.0,
		    s.lags[0].size() + s.lags[1].size(), Quantile(s.steps, 0.5), Quantile(s.starts, 0.5), median(&Still::sdX), median(&Still::sdY), median(&Still::rangeX),
		    median(&Still::rangeY), s.stills.size(), capture);
	std::string offsets, starts;
	for (double start : s.starts)
		starts += " " + std::to_string(int(start));
	for (const Still &still : s.stills) {
		char text[64];
		std::snprintf(text, sizeof text, " (%.0f: %+.1f, %+.1f)", still.position, still.offsetX, still.offsetY);
		offsets += text;
	}
	std::printf("%-17s   %zu frames, %zu without the marker, %zu without the square; still offsets "
		    "(marker x: dx, dy):%s; start delays:%s\n",
		    "", s.frames, s.noMarker, s.noProbe, offsets.empty() ? " none" : offsets.c_str(),
		    starts.empty() ? " none" : starts.c_str());
	if (!s.reference)
		std::printf("%-17s   no still stretch of %d frames with the square: no lag measured\n", "", kJitterFrames);
	std::fflush(stdout);
}

void WriteSpots(const std::string &file, const std::string &label, const std::vector<FrameSpots> &frames)
{
	if (file.empty())
		return;
	// Opened for appending, because MeasurePath() calls this once per path and the second must not
	// wipe the first. A file left from an earlier run grows as well.
	FILE *out = std::fopen(file.c_str(), "a");
	if (!out)
		Fail("cannot write " + file);
	for (const FrameSpots &f : frames)
		std::fprintf(out, "%s %.2f %.2f %zu %.2f %.2f %zu\n", label.c_str(), f.marker.x, f.marker.y, f.marker.count,
			     f.probe.x, f.probe.y, f.probe.count);
	std::fclose(out);
}

void AnalyseRaw(const std::string &file, const std::string &label, int speed, const std::string &spots)
{
	FILE *in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
	if (!in)
		Fail("cannot read " + file + ": " + std::strerror(errno));
	std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4);
	std::vector<FrameSpots> frames;
	// Keeps the spots and reuses one pixel buffer, so a long recording needs little memory. A
	// cut-off last frame fails the size test and is dropped.
	while (std::fread(frame.data(), 1, frame.size(), in) == frame.size())
		frames.push_back(Analyse(frame.data(), size_t(kWidth) * 4));
	if (in != stdin)
		std::fclose(in);
	WriteSpots(spots, label, frames);
	PrintHeader();
	PrintRow(label, Summarise(frames, speed), NAN);
}

// ---- The headless host ----

struct Options {
	// A paintedDelay of -1 means no painted probe, because 0 is a real setting: a square painted
	// with no delay.
	std::string module, data, makeInputs, analyseRaw, label = "recording", spots;
	int speed = 4;
	int frames = 2400;
	std::vector<std::string> paths = {"own", "capture"};
	int paintedDelay = -1;
};

int WholeNumber(const std::string &option, const std::string &text, int low, int high)
{
	return int(WholeNumberArgument(option, text, low, high, Fail));
}

Options Parse(int argc, char **argv)
{
	Options o;
	for (int i = 1; i < argc; i++) {
		const std::string arg = argv[i];
		if (arg == "--help" || arg == "-h") {
			std::fputs(Usage, stdout);
			std::exit(0);
		}
		// Apart from --help, the options all take a value, so this one test covers them, and the
		// increment below steps over the value. An unknown option at the very end is therefore
		// reported as lacking one.
		if (i + 1 >= argc)
			Fail(arg + " needs a value (see --help)");
		const std::string value = argv[++i];
		if (arg == "--module")
			o.module = value;
		else if (arg == "--data")
			o.data = value;
		else if (arg == "--make-inputs")
			o.makeInputs = value;
		else if (arg == "--analyse-raw")
			o.analyseRaw = value;
		else if (arg == "--label")
			o.label = value;
		else if (arg == "--spots")
			o.spots = value;
		else if (arg == "--speed")
			o.speed = WholeNumber(arg, value, 1, 40);
		else if (arg == "--frames")
			o.frames = WholeNumber(arg, value, 100, 100000);
		else if (arg == "--painted-probe")
			o.paintedDelay = WholeNumber(arg, value, 0, 30);
		else if (arg == "--path") {
			if (value == "both")
				o.paths = {"own", "capture"};
			else if (value == "own" || value == "capture")
				o.paths = {value};
			else
				Fail("--path wants own, capture or both");
		} else
			Fail("unknown option " + arg + " (see --help)");
	}
	if (o.module.empty() != o.data.empty())
		Fail("give --module and --data together");
	return o;
}

// Every output frame's spots, while recording.
struct Recorder {
	// Shared by the raw video callback, which fills it, and the main thread, which waits on it:
	// the fields below are touched with the mutex held.
	std::mutex mutex;
	std::vector<FrameSpots> frames;
	size_t wanted = 0;
	bool recording = false;
	uint32_t probeRun = 0; // output frames in a row with the square in them
};

void OnRawVideo(void *param, video_data *frame)
{
	auto *recorder = static_cast<Recorder *>(param);
	// The search through the pixels is done before taking the lock, so the main thread's polling
	// does not wait for it.
	const FrameSpots spots = Analyse(frame->data[0], frame->linesize[0]);
	std::lock_guard<std::mutex> lock(recorder->mutex);
	// One frame without the square sets the count back to 0, so MeasurePath() waits for an
	// unbroken run.
	recorder->probeRun = spots.probe.count >= kProbeMinPixels ? recorder->probeRun + 1 : 0;
	if (recorder->recording && recorder->frames.size() < recorder->wanted)
		recorder->frames.push_back(spots);
}

// Adds up the calls of the two named scopes wherever they stand in the profiler's tree, by calling
// itself on the children of each entry. Returning true keeps the enumeration going.
bool CountCalls(void *param, profiler_snapshot_entry_t *entry)
{
	auto *counts = static_cast<std::pair<uint64_t, uint64_t> *>(param);
	const char *name = profiler_snapshot_entry_name(entry);
	if (name && std::strcmp(name, "morvane_render") == 0)
		counts->first += profiler_snapshot_entry_overall_count(entry);
	if (name && std::strcmp(name, "capture") == 0)
		counts->second += profiler_snapshot_entry_overall_count(entry);
	profiler_snapshot_enumerate_children(entry, CountCalls, param);
	return true;
}

// The filter's renders and captures so far, by the host's profiler.
std::pair<uint64_t, uint64_t> RendersAndCaptures()
{
	// These are totals since profiler_start(), so a caller needs the difference of two readings.
	// Without a snapshot both stay 0.
	std::pair<uint64_t, uint64_t> counts{0, 0};
	if (profiler_snapshot_t *snap = profile_snapshot_create()) {
		profiler_snapshot_enumerate_roots(snap, CountCalls, &counts);
		profile_snapshot_free(snap);
	}
	return counts;
}

void Sleep(double seconds)
{
	std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Builds the sources for one path, waits until the square shows steadily, records o.frames output
// frames, prints the row and takes the sources down again. The caller must have made the video and
// probe folder and registered OnRawVideo with this recorder, or the wait runs into its deadline.
void MeasurePath(TestHost::Host &host, Recorder &recorder, const Options &o, const std::string &video,
		 const std::string &path)
{
	std::string error;
	obs_source_t *media = host.MakeSource(video, &error);
	if (!media)
		Fail(error);
	obs_scene_t *scene = nullptr;
	obs_source_t *shown = media;
	// The scene's source is borrowed from the scene, so at the end the scene is released and not
	// shown. The scene holds a reference of its own to the media input, which is released
	// separately.
	if (path == "capture") {
		scene = obs_scene_create_private("lag scene");
		obs_scene_add(scene, media);
		shown = obs_scene_get_source(scene);
	}
	obs_source_t *filter = nullptr;
	if (o.paintedDelay < 0) {
		obs_data_t *settings = obs_data_create();
		obs_data_set_bool(settings, "drawmask", true);
		obs_data_set_bool(settings, "demoMode", true);
		obs_data_set_string(settings, "demoFolder", (g_tempDir + "/probe").c_str());
		obs_data_set_double(settings, "demoInterval", 1e9);
		obs_data_set_double(settings, "demoDelay", 0.0);
		filter = host.AttachFilter(shown, settings);
		obs_data_release(settings);
		if (!filter)
			Fail("the module offers no \"morvane_filter\"");
	}
	obs_set_output_source(0, shown);

	// The model loads, the face is found: the square shows for a second before anything counts.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (true) {
		{
			std::lock_guard<std::mutex> lock(recorder.mutex);
			// 30 frames in a row, one second at kFps.
			if (recorder.probeRun >= uint32_t(kFps))
				break;
		}
		if (std::chrono::steady_clock::now() > deadline)
			Fail("the square never showed for a second on the " + path + " path within 60 s");
		Sleep(0.1);
	}
	// Read after the wait, so that renders and captures made while the model loaded do not enter
	// the ratio.
	const auto before = RendersAndCaptures();
	const uint32_t skippedBefore = video_output_get_skipped_frames(obs_get_video());
	const uint32_t laggedBefore = obs_get_lagged_frames();
	{
		std::lock_guard<std::mutex> lock(recorder.mutex);
		recorder.frames.clear();
		// Reserved before recording begins, so the callback does not have to grow the list while
		// frames arrive.
		recorder.frames.reserve(size_t(o.frames));
		recorder.wanted = size_t(o.frames);
		recorder.recording = true;
	}
	// Twice the playing time and 30 s more: 2400 frames play for 80 s and get 190 s.
	const auto recordDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 + 2 * o.frames / kFps);
	std::vector<FrameSpots> frames;
	while (true) {
		{
			std::lock_guard<std::mutex> lock(recorder.mutex);
			if (recorder.frames.size() >= recorder.wanted) {
				// Recording stops under the same lock that found the list full, and the swap takes
				// the frames without copying them.
				recorder.recording = false;
				frames.swap(recorder.frames);
				break;
			}
		}
		if (std::chrono::steady_clock::now() > recordDeadline)
			Fail("the host output too few frames on the " + path + " path");
		Sleep(0.05);
	}
	const auto after = RendersAndCaptures();
	const uint32_t skipped = video_output_get_skipped_frames(obs_get_video()) - skippedBefore;
	const uint32_t lagged = obs_get_lagged_frames() - laggedBefore;

	const uint64_t renders = after.first - before.first;
	// Without a filter there are no renders; NAN avoids the division by zero and prints as "n/a".
	const double capturePerFrame = renders ? double(after.second - before.second) / double(renders) : NAN;
	std::string label = path;
	if (o.paintedDelay >= 0)
		label += " painted " + std::to_string(o.paintedDelay);
	WriteSpots(o.spots, path, frames);
	PrintRow(label, Summarise(frames, o.speed), capturePerFrame);
	if (skipped || lagged)
		std::printf("%-17s   the host skipped %u and lagged %u frames meanwhile\n", "", skipped, lagged);

	// The output is emptied first, so nothing draws the sources while they are taken apart. The
	// frames without a square that follow also set probeRun back to 0, so the next path cannot
	// pass its wait on this one's frames.
	obs_set_output_source(0, nullptr);
	if (filter) {
		obs_source_filter_remove(shown, filter);
		obs_source_release(filter);
	}
	if (scene)
		obs_scene_release(scene);
	obs_source_release(media);
	// The host destroys sources on a thread of its own.
	Sleep(1.5);
}

bool DisplayOpens()
{
	// The variable alone proves little, as it may name a display that is gone, so the display is
	// opened as a trial and closed again.
	const char *name = std::getenv("DISPLAY");
	if (!name || !*name)
		return false;
	Display *display = XOpenDisplay(nullptr);
	if (!display)
		return false;
	XCloseDisplay(display);
	return true;
}

std::string MakeTempDir()
{
	// mkdtemp replaces the X's in this very string, which then holds the name of the folder it
	// made.
	std::string templ = (std::filesystem::temp_directory_path() / "morvane-lag-XXXXXX").string();
	if (!mkdtemp(templ.data()))
		Fail("cannot make a temporary folder");
	return templ;
}

} // namespace

int main(int argc, char **argv)
{
	const Options o = Parse(argc, argv);
	// The two modes that need no host end before a display, a temporary folder or the watchdog
	// exists.
	if (!o.analyseRaw.empty()) {
		AnalyseRaw(o.analyseRaw, o.label, o.speed, o.spots);
		return 0;
	}
	if (!o.makeInputs.empty()) {
		MakeInputs(o.makeInputs, o.speed, o.paintedDelay);
		return 0;
	}

	// Before any other thread: the display sets environment variables.
	if (!DisplayOpens()) {
		std::string error;
		if (!g_display.Start(&error))
			Fail("no X display, and no virtual one: " + error);
	}
	g_tempDir = MakeTempDir();
	// Sums up the limits in MeasurePath(): 60 s for the square to show and 30 s plus twice the
	// playing time to record, for each path, with 120 s for the rest. Two paths of 2400 frames get
	// 120 + 2 * (90 + 160) = 620 s.
	const int budget = 120 + int(o.paths.size()) * (90 + 2 * o.frames / kFps);
	// Catches a hang that the deadlines cannot, such as a call into the host that never returns.
	// It starts after g_tempDir is set, since Fail() reads that from this thread, and being
	// detached it ends with the process.
	std::thread([budget] {
		std::this_thread::sleep_for(std::chrono::seconds(budget));
		Fail("gave up after " + std::to_string(budget) + " s");
	}).detach();

	MakeInputs(g_tempDir, o.speed, o.paintedDelay);
	profiler_start();
	TestHost::Host::Options hostOptions;
	hostOptions.width = kWidth;
	hostOptions.height = kHeight;
	hostOptions.fps = kFps;
	hostOptions.modulePath = o.module;
	hostOptions.dataDir = o.data;
	// The application's own output format; the raw callback converts it back to RGBA.
	hostOptions.outputFormat = VIDEO_FORMAT_NV12;
	std::string error;
	TestHost::Host *host = TestHost::Host::Start(hostOptions, &error);
	if (!host)
		Fail(error);

	std::printf("morvane-lag: %s, 1280x720 at 30 fps, %d px a frame (%d px/s), %d frames a path\n",
		    host->Settings().modulePath.c_str(), o.speed, o.speed * kFps, o.frames);
	PrintHeader();
	Recorder recorder;
	// Same size as the output, so the pixels are converted but not scaled, and Analyse() gets the
	// kWidth by kHeight RGBA it expects.
	video_scale_info rgba{};
	rgba.format = VIDEO_FORMAT_RGBA;
	rgba.width = kWidth;
	rgba.height = kHeight;
	rgba.range = VIDEO_RANGE_FULL;
	rgba.colorspace = VIDEO_CS_SRGB;
	obs_add_raw_video_callback(&rgba, OnRawVideo, &recorder);
	for (const std::string &path : o.paths)
		MeasurePath(*host, recorder, o, g_tempDir + "/pan.mp4", path);
	// The callback holds a pointer to the recorder on this stack, so it is removed before the host
	// shuts down and the recorder goes out of scope.
	obs_remove_raw_video_callback(OnRawVideo, &recorder);

	// The host goes first, as it may still use the video in the temporary folder and the display
	// that are taken away next.
	TestHost::Host::Shutdown();
	std::error_code ignored;
	std::filesystem::remove_all(g_tempDir, ignored);
	g_display.Stop();
	return 0;
}
