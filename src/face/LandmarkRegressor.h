#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include <dlib/geometry.h>
#include <dlib/image_processing/full_object_detection.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/matrix.h>

namespace Plugin {

// dlib's landmark regressor (the cascade of regression trees of dlib::shape_predictor), read
// from the same model file and fitting exactly the same landmarks, bit for bit, with its trees
// laid out for the memory rather than one heap block per leaf.
//
// A fit adds one leaf of every tree to the shape: 7500 leaves of 544 bytes spread over some
// 65 MB, each one a wait on memory when it is read as the tree's walk finds it. Here each
// cascade keeps its splits in one array and its leaves in another, and is applied in two
// passes: first every tree's leaf is found (the feature pixels stay fixed within a cascade,
// so no walk depends on another tree's leaf), then the leaves are added in the trees' order
// while the next few are prefetched. The additions are the same single-precision additions
// in the same order as dlib's, so the fit's result does not change.
//
// The fit only reads the model, so any number of threads share one.
class LandmarkRegressor {
public:
	LandmarkRegressor() = default;

	// The landmarks of the face in `rect`: dlib::shape_predictor's operator() on the same
	// image and box. image_type: any of dlib's generic images.
	template <typename image_type>
	dlib::full_object_detection Fit(const image_type &img, const dlib::rectangle &rect) const
	{
		dlib::matrix<float, 0, 1> shape = m_initialShape;
		std::vector<float> features;
		std::vector<uint32_t> leafRows(m_mostTrees);
		for (size_t c = 0; c < m_cascades.size(); ++c) {
			dlib::impl::extract_feature_pixel_values(img, rect, shape, m_initialShape,
								 m_anchorIdx[c], m_deltas[c],
								 features);
			ApplyCascade(m_cascades[c], features.data(), leafRows.data(), &shape(0));
		}
		return Detection(shape, rect);
	}

	unsigned long num_parts() const { return m_initialShape.size() / 2; }

	// Reads the model written by dlib's serialize of a shape_predictor. Everything that the
	// fit relies on is checked, since the file comes from disk: dlib::serialization_error
	// when it does not hold; `item` is left as it was then.
	friend void deserialize(LandmarkRegressor &item, std::istream &in);

private:
	// One split node: the fit goes left when features[idx1] - features[idx2] > thresh.
	struct Split {
		uint32_t idx1;
		uint32_t idx2;
		float thresh;
	};

	// The trees of one cascade, one after another. Tree t's splits are
	// splits[treeSplits[t] .. treeSplits[t + 1]), in dlib's order (node i's children at
	// 2i+1 and 2i+2); its leaves are the treeSplits[t + 1] - treeSplits[t] + 1 rows that
	// begin at row treeSplits[t] + t of leaves, each row the shape's length.
	struct Cascade {
		std::vector<Split> splits;
		std::vector<uint32_t> treeSplits;
		std::vector<float> leaves;

		size_t Trees() const { return treeSplits.empty() ? 0 : treeSplits.size() - 1; }
	};

	// Adds the cascade's leaves for `features` to `shape`; leafRows has room for every tree.
	void ApplyCascade(const Cascade &cascade, const float *features, uint32_t *leafRows,
			  float *shape) const;
	dlib::full_object_detection Detection(const dlib::matrix<float, 0, 1> &shape,
					      const dlib::rectangle &rect) const;

	dlib::matrix<float, 0, 1> m_initialShape;
	std::vector<Cascade> m_cascades;
	// In dlib's types, which its feature extraction takes.
	std::vector<std::vector<unsigned long>> m_anchorIdx;
	std::vector<std::vector<dlib::vector<float, 2>>> m_deltas;
	size_t m_mostTrees = 0;
};

} // namespace Plugin
