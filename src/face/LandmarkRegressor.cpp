#include "face/LandmarkRegressor.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include <dlib/serialize.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Plugin {

namespace {

// How many trees ahead of the one being added the leaves are prefetched: a leaf takes some
// nine cache lines, and the addition of one leaf is far too short to hide a miss on memory.
// With the caches emptied before a fit, 16 ahead fits in some 0.40 ms where 4 ahead takes
// 0.50 and 2 ahead 0.60; further ahead gains nothing.
constexpr size_t kPrefetchAhead = 16;
constexpr size_t kCacheLine = 64;

[[noreturn]] void Malformed(const std::string &what)
{
	throw dlib::serialization_error("Malformed landmark model: " + what + ".");
}

std::string Where(size_t cascade, size_t tree)
{
	return "cascade " + std::to_string(cascade) + ", tree " + std::to_string(tree);
}

unsigned long ReadCount(std::istream &in)
{
	unsigned long count = 0;
	dlib::deserialize(count, in);
	return count;
}

// The header of a dlib::matrix<float,0,1> (rows, then columns, both negated in dlib's newer
// format): its number of rows. dlib's own matrix reader would allocate whatever the file
// claims before reading a single element. what() names the column, for a message only (a
// model has 120000 leaves).
template <typename What> unsigned long ReadColumnRows(std::istream &in, const What &what)
{
	long rows = 0, columns = 0;
	dlib::deserialize(rows, in);
	dlib::deserialize(columns, in);
	if (rows == LONG_MIN || columns == LONG_MIN)
		Malformed(what() + " has an impossible size");
	if (rows < 0 || columns < 0) {
		rows = -rows;
		columns = -columns;
	}
	if (columns != 1 || rows < 0)
		Malformed(what() + " is not a column (" + std::to_string(rows) + " by " +
			  std::to_string(columns) + ")");
	return static_cast<unsigned long>(rows);
}

// Every count below is read element by element as the elements come, and memory is reserved
// ahead only for as many elements as the rest of the file could hold (each takes two bytes at
// least): a short or corrupt file ends in a serialization_error after at most as much memory
// as it really holds.

// The bytes left in the stream, or the most there can be where it cannot tell.
unsigned long long BytesLeft(std::istream &in)
{
	const std::streampos here = in.tellg();
	if (here < 0)
		return ULLONG_MAX;
	in.seekg(0, std::ios::end);
	const std::streampos end = in.tellg();
	in.clear();
	in.seekg(here);
	return end < here ? ULLONG_MAX : static_cast<unsigned long long>(end - here);
}

// Whether `count` elements of `each` values fit in `bytes` of file.
bool CouldHold(unsigned long long bytes, unsigned long count, unsigned long each)
{
	return each != 0 && count <= bytes / 2 / each;
}

inline void PrefetchLeaf(const float *leaf, size_t length)
{
	const char *begin = reinterpret_cast<const char *>(leaf);
	const char *end = begin + length * sizeof(float);
	// One address per line, and the leaf's last byte, whose line the step may skip when the
	// leaf does not begin on a line.
	for (const char *p = begin; p < end; p += kCacheLine)
		__builtin_prefetch(p);
	__builtin_prefetch(end - 1);
}

// shape += leaf, element by element: each element's sum is the one single-precision addition
// that dlib's matrix += makes, whether four at a time or one.
inline void AddLeaf(float *shape, const float *leaf, size_t length)
{
	size_t j = 0;
#if defined(__SSE2__)
	for (; j + 4 <= length; j += 4)
		_mm_storeu_ps(shape + j,
			      _mm_add_ps(_mm_loadu_ps(shape + j), _mm_loadu_ps(leaf + j)));
#endif
	for (; j < length; ++j)
		shape[j] += leaf[j];
}

} // namespace

void deserialize(LandmarkRegressor &item, std::istream &in)
{
	LandmarkRegressor model;
	const unsigned long long fileBytes = BytesLeft(in);

	int version = 0;
	dlib::deserialize(version, in);
	if (version != 1)
		Malformed("unexpected version " + std::to_string(version) + " (1 expected)");

	// The mean shape, where every fit starts: x and y of each landmark.
	const unsigned long length =
		ReadColumnRows(in, [] { return std::string("the initial shape"); });
	if (length == 0 || length % 2 != 0)
		Malformed("the initial shape has " + std::to_string(length) +
			  " coordinates, not a positive even number");
	{
		std::vector<float> initial;
		for (unsigned long i = 0; i < length; ++i) {
			float value = 0;
			dlib::deserialize(value, in);
			initial.push_back(value);
		}
		model.m_initialShape.set_size(long(length));
		std::copy(initial.begin(), initial.end(), &model.m_initialShape(0));
	}

	// The forests, one per cascade, read tree by tree straight into the flat arrays: dlib's
	// form of a whole model is never held beside them.
	std::vector<uint32_t> mostFeature; // per cascade: the highest feature index a split reads
	const unsigned long cascades = ReadCount(in);
	for (unsigned long c = 0; c < cascades; ++c) {
		LandmarkRegressor::Cascade cascade;
		uint32_t highest = 0;
		cascade.treeSplits.push_back(0);
		const unsigned long trees = ReadCount(in);
		for (unsigned long t = 0; t < trees; ++t) {
			const unsigned long splits = ReadCount(in);
			for (unsigned long s = 0; s < splits; ++s) {
				dlib::impl::split_feature split;
				deserialize(split, in);
				if (split.idx1 > UINT32_MAX || split.idx2 > UINT32_MAX)
					Malformed(Where(c, t) + ": split " + std::to_string(s) +
						  " reads a feature index out of range");
				cascade.splits.push_back(
					{uint32_t(split.idx1), uint32_t(split.idx2), split.thresh});
				highest = std::max(
					{highest, uint32_t(split.idx1), uint32_t(split.idx2)});
			}
			// A leaf's row, the tree's first split plus the tree's number plus the
			// leaf's, is kept in 32 bits.
			if (cascade.splits.size() + t + 1 > UINT32_MAX)
				Malformed("cascade " + std::to_string(c) + " has too many trees");

			const unsigned long leaves = ReadCount(in);
			// dlib's tree walk needs every level full: 2^depth leaves for 2^depth - 1
			// splits.
			if (leaves != splits + 1 || (leaves & (leaves - 1)) != 0)
				Malformed(Where(c, t) + " has " + std::to_string(leaves) +
					  " leaves for " + std::to_string(splits) +
					  " splits (a power of two, one more than the splits, "
					  "expected)");
			// dlib's trainer makes all of a model's trees alike: the first one tells
			// how much the cascade takes, which is reserved rather than grown into.
			if (t == 0 && CouldHold(fileBytes, leaves, length) &&
			    CouldHold(fileBytes, trees, leaves * length) &&
			    CouldHold(fileBytes, trees, leaves)) {
				cascade.leaves.reserve(trees * leaves * length);
				cascade.splits.reserve(trees * splits);
				cascade.treeSplits.reserve(trees + 1);
			}
			for (unsigned long l = 0; l < leaves; ++l) {
				const unsigned long rows = ReadColumnRows(
					in, [&] { return Where(c, t) + ": a leaf"; });
				if (rows != length)
					Malformed(Where(c, t) + ": leaf " + std::to_string(l) +
						  " has " + std::to_string(rows) +
						  " coordinates for a shape of " +
						  std::to_string(length));
				const size_t at = cascade.leaves.size();
				cascade.leaves.resize(at + length);
				for (unsigned long i = 0; i < length; ++i)
					dlib::deserialize(cascade.leaves[at + i], in);
			}
			cascade.treeSplits.push_back(uint32_t(cascade.splits.size()));
		}
		// Trees unlike the first grow the arrays; drop the growth's slack.
		cascade.leaves.shrink_to_fit();
		cascade.splits.shrink_to_fit();
		cascade.treeSplits.shrink_to_fit();
		model.m_mostTrees = std::max(model.m_mostTrees, cascade.Trees());
		mostFeature.push_back(cascade.splits.empty() ? 0 : highest);
		model.m_cascades.push_back(std::move(cascade));
	}

	// Where each cascade reads its feature pixels: a landmark and an offset from it.
	const unsigned long parts = length / 2;
	if (ReadCount(in) != cascades)
		Malformed("the anchors are not given for each of the " + std::to_string(cascades) +
			  " cascades");
	for (unsigned long c = 0; c < cascades; ++c) {
		std::vector<unsigned long> anchors;
		const unsigned long count = ReadCount(in);
		for (unsigned long i = 0; i < count; ++i) {
			unsigned long anchor = 0;
			dlib::deserialize(anchor, in);
			if (anchor >= parts)
				Malformed("cascade " + std::to_string(c) + ": feature " +
					  std::to_string(i) + " is anchored at landmark " +
					  std::to_string(anchor) + " of " + std::to_string(parts));
			anchors.push_back(anchor);
		}
		model.m_anchorIdx.push_back(std::move(anchors));
	}
	if (ReadCount(in) != cascades)
		Malformed("the offsets are not given for each of the " + std::to_string(cascades) +
			  " cascades");
	for (unsigned long c = 0; c < cascades; ++c) {
		const unsigned long count = ReadCount(in);
		if (count != model.m_anchorIdx[c].size())
			Malformed("cascade " + std::to_string(c) + " has " + std::to_string(count) +
				  " feature offsets for " +
				  std::to_string(model.m_anchorIdx[c].size()) + " anchors");
		std::vector<dlib::vector<float, 2>> deltas(count);
		for (dlib::vector<float, 2> &delta : deltas)
			dlib::deserialize(delta, in);
		if (!model.m_cascades[c].splits.empty() && mostFeature[c] >= count)
			Malformed("cascade " + std::to_string(c) + " splits on feature " +
				  std::to_string(mostFeature[c]) + " of " + std::to_string(count));
		model.m_deltas.push_back(std::move(deltas));
	}

	item = std::move(model);
}

void LandmarkRegressor::ApplyCascade(const Cascade &cascade, const float *features,
				     uint32_t *leafRows, float *shape) const
{
	const size_t trees = cascade.Trees();
	const Split *const splits = cascade.splits.data();
	const uint32_t *const begins = cascade.treeSplits.data();

	// Each tree's leaf. Its walk reads only the features, so the walks of all the trees
	// overlap, and none waits on a leaf.
	for (size_t t = 0; t < trees; ++t) {
		const Split *const tree = splits + begins[t];
		const size_t count = begins[t + 1] - begins[t];
		size_t i = 0;
		while (i < count) {
			const Split &split = tree[i];
			// dlib's test, in single precision: to the left child (2i+1) when the
			// difference is above the threshold, else to the right one (2i+2).
			const bool left =
				features[split.idx1] - features[split.idx2] > split.thresh;
			i = 2 * i + 2 - size_t(left);
		}
		leafRows[t] = begins[t] + uint32_t(t) + uint32_t(i - count);
	}

	// The leaves, added in the trees' order as dlib adds them.
	const size_t length = size_t(m_initialShape.size());
	const float *const leaves = cascade.leaves.data();
	for (size_t t = 0; t < std::min(trees, kPrefetchAhead); ++t)
		PrefetchLeaf(leaves + size_t(leafRows[t]) * length, length);
	for (size_t t = 0; t < trees; ++t) {
		if (t + kPrefetchAhead < trees)
			PrefetchLeaf(leaves + size_t(leafRows[t + kPrefetchAhead]) * length,
				     length);
		AddLeaf(shape, leaves + size_t(leafRows[t]) * length, length);
	}
}

dlib::full_object_detection LandmarkRegressor::Detection(const dlib::matrix<float, 0, 1> &shape,
							 const dlib::rectangle &rect) const
{
	const dlib::point_transform_affine toImage = dlib::impl::unnormalizing_tform(rect);
	std::vector<dlib::point> parts(shape.size() / 2);
	for (unsigned long i = 0; i < parts.size(); ++i)
		parts[i] = toImage(dlib::impl::location(shape, i));
	return dlib::full_object_detection(rect, parts);
}

} // namespace Plugin
