/*
 * Pairs faces from the side with fewer of them, so the clamped counts decide who searches. With no
 * more tracked faces than new ones, the tracked faces choose and leftovers of the set are
 * appended; otherwise the set's faces choose and unchosen tracked faces age towards removal. The
 * searched side's `matched` flags are cleared first, because they keep one face from being taken
 * twice.
 */
#include "plugin/FaceMerge.h"

#include <algorithm>

namespace Plugin {

namespace {

int32_t Count(const DetectionResults &set)
{
	return std::clamp(set.count, int32_t(0), DetectionResults::Capacity);
}

// Moves the faces after `index` down one place; each keeps its own merge state.
void RemoveFace(DetectionResults &tracked, int32_t index)
{
	const int32_t count = Count(tracked);
	for (int32_t k = index; k + 1 < count; ++k) {
		tracked[k] = tracked[k + 1];
		tracked[k].matched = tracked[k + 1].matched;
		tracked[k].missCount = tracked[k + 1].missCount;
	}
	tracked.count = count - 1;
}

} // namespace

void MergeFaces(DetectionResults &tracked, DetectionResults &set)
{
	const int32_t m = Count(set);
	const int32_t n = Count(tracked);
	// Stored back clamped, since the count indexes the array below.
	tracked.count = n;

	if (n <= m) {
		for (int32_t i = 0; i < m; ++i)
			set[i].matched = false;
		for (int32_t j = 0; j < n; ++j) {
			const int32_t b = tracked[j].FindClosest(set);
			// A tracked face without a partner keeps its miss count in this branch; only the other
			// branch ages faces.
			if (b < 0)
				continue;
			tracked[j].UpdateFrom(set[b], 0.0);
			tracked[j].missCount = 0;
			set[b].matched = true;
		}
		for (int32_t i = 0; i < m && tracked.count < DetectionResults::Capacity; ++i) {
			if (set[i].matched)
				continue;
			DetectionResult &added = tracked[tracked.count];
			added = set[i];
			added.matched = false;
			added.missCount = 0;
			set[i].matched = true;
			++tracked.count;
		}
		return;
	}

	for (int32_t j = 0; j < n; ++j)
		tracked[j].matched = false;
	for (int32_t i = 0; i < m; ++i) {
		const int32_t b = set[i].FindClosest(tracked);
		if (b < 0)
			continue;
		tracked[b].UpdateFrom(set[i], 0.0);
		tracked[b].missCount = 0;
		tracked[b].matched = true;
	}
	// The bound is read anew each round because RemoveFace lowers it.
	for (int32_t j = 0; j < tracked.count;) {
		DetectionResult &face = tracked[j];
		if (face.matched) {
			++j;
			continue;
		}
		if (++face.missCount > MaxFaceMisses)
			RemoveFace(tracked, j); // the face now at j is examined next
		else
			++j;
	}
}

} // namespace Plugin
