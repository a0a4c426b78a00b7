#pragma once

#include <cstdint>

namespace Plugin {

// Which demo mask is shown: each is shown for the interval, then the delay passes with no
// mask, then the next one follows (wrapping round).
struct DemoTimer {
	int32_t index = 0;    // the demo mask shown (or next, while pausing)
	float elapsed = 0.0f; // seconds since the last switch or the end of the last pause
	bool inDelay = false; // a pause runs

	// One tick of `seconds` with `count` demo masks loaded. Stands, keeping its state, while
	// no demo mask is loaded. At most one change per tick; the remainder stays in `elapsed`.
	void Advance(float seconds, float interval, float delay, int32_t count);
};

// What the tick updates and the render draws among the current mask and the demo masks.
struct MaskSelection {
	enum Kind : int32_t { None, Current, Demo };
	Kind kind = None;
	int32_t demoIndex = -1;

	bool operator==(const MaskSelection &o) const
	{
		return kind == o.kind && demoIndex == o.demoIndex;
	}
};

// The mask the tick advances: the demo mask at the index while demo mode is on and no pause
// runs (none when the index lies outside the list); the current mask otherwise.
MaskSelection TickSelection(bool demoMode, const DemoTimer &timer, int32_t demoCount);

// The mask the render draws: none during a pause in demo mode; the demo mask at the index in
// demo mode when the list holds one there; the current mask otherwise.
MaskSelection DrawSelection(bool demoMode, const DemoTimer &timer, int32_t demoCount);

} // namespace Plugin
