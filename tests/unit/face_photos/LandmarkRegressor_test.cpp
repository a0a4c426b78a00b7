// The flat landmark regressor against dlib's shape predictor: the same landmarks, bit for bit,
// on real faces and on boxes the fit has to wander from; and model files that do not hold
// together are refused when read.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <dlib/image_io.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/image_transforms.h>
#include <dlib/serialize.h>
#include <gtest/gtest.h>

#include "Pictures.h"
#include "TestHost.h"
#include "face/DlibImageWrapper.h"
#include "face/LandmarkModel.h"
#include "face/LandmarkRegressor.h"

using Plugin::LandmarkModel;
using Plugin::LandmarkRegressor;

namespace {

using namespace Pictures;

// Two copies of the portrait's upper part side by side, the right one smaller.
Picture TwoFaces(const Picture &portrait)
{
	// Scaled by 0.7, the 320 rows of the portrait become 224. Pasted from row 40 they end at row
	// 263, still inside the canvas, which is as high as the portrait. A portrait lower than about
	// 134 rows would make the second loop write past the bottom.
	const Picture small = Scaled(portrait, 0.7);
	Picture out(portrait.nr(), portrait.nc() + small.nc());
	// The small copy leaves a strip above and below it that neither loop writes; without this fill
	// those pixels would hold whatever the memory held.
	dlib::assign_all_pixels(out, dlib::rgb_pixel(128, 128, 128));
	for (long y = 0; y < portrait.nr(); ++y)
		for (long x = 0; x < portrait.nc(); ++x)
			out[y][x] = portrait[y][x];
	for (long y = 0; y < small.nr(); ++y)
		for (long x = 0; x < small.nc(); ++x)
			out[y + 40][portrait.nc() + x] = small[y][x];
	return out;
}

// The same pixels as the detector sees them: the filter's own views of staged memory.
template <typename pixel> dlib::dlib_image_wrapper<pixel> View(const dlib::array2d<pixel> &image)
{
	// Address, row stride in bytes, rows and columns, in that order. The image has to outlive the
	// view made of it.
	return {static_cast<const unsigned char *>(dlib::image_data(image)),
		int32_t(dlib::width_step(image)), int32_t(image.nr()), int32_t(image.nc())};
}

std::string Describe(const dlib::rectangle &r)
{
	std::ostringstream out;
	out << r;
	return out.str();
}

// Expected and fitted landmarks come from the same image type and the same box, so a difference
// can come from the two fits alone. A failed ASSERT leaves just this helper, and the caller goes
// on with its next box.
template <typename Image> void ExpectSameFit(const dlib::shape_predictor &dlibs,
					     const LandmarkRegressor &ours, const Image &image,
					     const dlib::rectangle &box, const std::string &what)
{
	const dlib::full_object_detection expected = dlibs(image, box);
	const dlib::full_object_detection fitted = ours.Fit(image, box);
	// Comes before the loop because part(i) is read from both results with dlib's count as the
	// bound.
	ASSERT_EQ(fitted.num_parts(), expected.num_parts()) << what;
	EXPECT_EQ(fitted.get_rect(), expected.get_rect()) << what;
	int differing = 0;
	// The count goes on after the messages stop: with 5 differing parts, 3 are described and the
	// check below reports 5. The increment sits behind the &&, so equal parts do not count.
	for (unsigned long i = 0; i < expected.num_parts(); ++i)
		if (fitted.part(i) != expected.part(i) && differing++ < 3)
			ADD_FAILURE() << what << ": part " << i << " at " << fitted.part(i)
				      << ", dlib's at " << expected.part(i);
	EXPECT_EQ(differing, 0) << what << ": parts that differ from dlib's";
}

// Loads the full model once for the suite, through dlib's reader and through the model cache.
// Tests share both objects and must leave them unchanged.
class LandmarkRegressorPhotos : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		s_dlib = new dlib::shape_predictor();
		dlib::deserialize(kModel) >> *s_dlib;
		s_ours = new LandmarkModel::Model(LandmarkModel::Acquire(kModel));
	}
	static void TearDownTestSuite()
	{
		delete s_dlib;
		delete s_ours;
		// Cleared so that no dangling pointer is left if the suite is set up again in the same
		// process.
		s_dlib = nullptr;
		s_ours = nullptr;
	}

	static dlib::shape_predictor *s_dlib;
	static LandmarkModel::Model *s_ours;
};

dlib::shape_predictor *LandmarkRegressorPhotos::s_dlib = nullptr;
LandmarkModel::Model *LandmarkRegressorPhotos::s_ours = nullptr;

TEST_F(LandmarkRegressorPhotos, FitsExactlyDlibsLandmarksOnRealFacesAndWanderingBoxes)
{
	// Tests the pointer before what it points to: if loading throws, s_ours is still null. Below,
	// the first star follows the pointer and the second the handle that Acquire gave.
	ASSERT_TRUE(s_ours && *s_ours);
	const LandmarkRegressor &ours = **s_ours;
	EXPECT_EQ(ours.num_parts(), s_dlib->num_parts());
	// Equal counts alone would also pass if both sides had read some other model.
	EXPECT_EQ(ours.num_parts(), 68u);

	Picture portrait;
	{
		const Picture whole = Load("astronaut.png");
		portrait.set_size(320, whole.nc());
		for (long y = 0; y < portrait.nr(); ++y)
			for (long x = 0; x < portrait.nc(); ++x)
				portrait[y][x] = whole[y][x];
	}
	struct PictureCase {
		const char *name;
		Picture picture;
	};
	std::vector<PictureCase> pictures;
	// An array2d can be moved but not copied, so scaling by 1.0 is what makes the copy; the
	// portrait itself is still needed for the pictures that follow.
	pictures.push_back({"portrait", Scaled(portrait, 1.0)});
	pictures.push_back({"mirrored", Mirrored(portrait)});
	pictures.push_back({"enlarged", Scaled(portrait, 1.7)});
	pictures.push_back({"two faces", TwoFaces(portrait)});

	// Boxes the fit starts from, made from the box the search found: the fit has to walk
	// from a box that is off the face, too large, too small, or reaches past the picture.
	struct BoxCase {
		const char *name;
		std::function<dlib::rectangle(const dlib::rectangle &)> make;
	};
	const std::vector<BoxCase> boxes = {
		{"as found", [](const dlib::rectangle &r) { return r; }},
		{"shifted right and down",
		 [](const dlib::rectangle &r) {
			 // A box of 90 by 90 moves 18 to the right and 11 down, as the division drops the
			 // fraction.
			 return dlib::translate_rect(r, long(r.width()) / 5, long(r.height()) / 8);
		 }},
		{"enlarged by 40 %",
		 [](const dlib::rectangle &r) {
			 // Multiplies before dividing: 90 * 7 / 5 is 126, while 7 / 5 on its own would be 1 in
			 // whole numbers and leave the box as it was.
			 return dlib::centered_rect(r, r.width() * 7 / 5, r.height() * 7 / 5);
		 }},
		{"shrunk to 70 % and shifted left",
		 [](const dlib::rectangle &r) {
			 // A width of 90 shrinks to 63 about the same centre, then moves 15 to the left, a
			 // sixth of the width before shrinking. The width is unsigned, so it is cast to long
			 // before the minus sign.
			 return dlib::translate_rect(
				 dlib::centered_rect(r, r.width() * 7 / 10, r.height() * 7 / 10),
				 -long(r.width()) / 6, 0);
		 }},
		// Every feature pixel falls outside the picture, but the box's size magnifies the
		// least rounding of the fitted shape into whole pixels: the sums are compared too.
		{"a billion pixels wide",
		 [](const dlib::rectangle &r) {
			 // dlib's rectangles include both edges, so this box is 2^30 + 1 = 1073741825 pixels
			 // wide and high.
			 return dlib::rectangle(r.left(), r.top(), r.left() + (1l << 30),
						r.top() + (1l << 30));
		 }},
		{"past the picture's top left corner",
		 [](const dlib::rectangle &r) {
			 // Keeps the size of the found box but not its place: with a width and height of 90 it
			 // runs from -45 to 45, centred on the picture's corner, so about three quarters of it
			 // lie outside. Signed values are needed for the negative edges.
			 const long w = long(r.width()), h = long(r.height());
			 return dlib::rectangle(-w / 2, -h / 2, w / 2, h / 2);
		 }},
	};

	dlib::frontal_face_detector search = dlib::get_frontal_face_detector();
	int faces = 0;
	for (const PictureCase &p : pictures) {
		dlib::array2d<unsigned char> grey;
		dlib::array2d<dlib::rgb_alpha_pixel> rgba;
		dlib::assign_image(grey, p.picture);
		dlib::assign_image(rgba, p.picture);
		// Searching once, on the grey copy, gives the three pixel layouts below the same starting
		// boxes.
		const std::vector<dlib::rectangle> found = search(grey);
		ASSERT_FALSE(found.empty()) << p.name << ": no face found";
		faces += int(found.size());
		for (const dlib::rectangle &face : found)
			for (const BoxCase &b : boxes) {
				const dlib::rectangle box = b.make(face);
				const std::string what = std::string(p.name) + ", face " +
							 Describe(face) + ", box " + b.name + " " +
							 Describe(box);
				// Each layout is compared with dlib's fit on that same layout, so the way colours
				// are turned into intensities has to agree too, not just the walk through the
				// trees.
				ExpectSameFit(*s_dlib, ours, View(grey), box, what + ", grey");
				ExpectSameFit(*s_dlib, ours, View(p.picture), box, what + ", rgb");
				ExpectSameFit(*s_dlib, ours, View(rgba), box, what + ", rgba");
			}
	}
	EXPECT_GE(faces, 5) << "both faces of the composite and one of each other picture";
}

// ---- model files ----

// The members of dlib's shape predictor, in its file's order.
struct Members {
	int version = 1;
	// Holds x and y of each landmark in turn, so its length is twice the number of landmarks, in
	// coordinates relative to the box.
	dlib::matrix<float, 0, 1> initialShape;
	std::vector<std::vector<dlib::impl::regression_tree>> forests;
	std::vector<std::vector<unsigned long>> anchorIdx;
	std::vector<std::vector<dlib::vector<float, 2>>> deltas;
};

constexpr unsigned long kParts = 5;
constexpr unsigned long kFeatures = 6;

// Builds a full binary tree: depth 3 gives 8 leaves and 7 splits, depth 0 a single leaf and no
// split, which adds its offsets whatever the pixels are.
dlib::impl::regression_tree RandomTree(std::mt19937 &random, unsigned long depth)
{
	std::uniform_int_distribution<unsigned long> feature(0, kFeatures - 1);
	// Whole thresholds, so that a pixel difference often equals one: the test is strict.
	std::uniform_int_distribution<int> thresh(-6, 6);
	std::uniform_real_distribution<float> offset(-0.04f, 0.04f);
	dlib::impl::regression_tree tree;
	const unsigned long leaves = 1ul << depth;
	for (unsigned long i = 0; i + 1 < leaves; ++i)
		tree.splits.push_back({feature(random), feature(random), float(thresh(random))});
	for (unsigned long i = 0; i < leaves; ++i) {
		// One offset for each coordinate of the shape: 2 * 5 = 10 numbers.
		dlib::matrix<float, 0, 1> leaf(long(2 * kParts));
		for (long j = 0; j < leaf.size(); ++j)
			leaf(j) = offset(random);
		tree.leaf_values.push_back(leaf);
	}
	return tree;
}

// A small model that holds together: 5 landmarks, 3 cascades of trees 0 to 3 levels deep,
// each cascade reading 6 feature pixels.
Members SmallModel()
{
	// The fixed seed makes every call return the same model, which lets one test write it several
	// times and change a single thing in each copy. Adding or reordering draws changes all the
	// values after them.
	std::mt19937 random(7);
	std::uniform_real_distribution<float> place(0.1f, 0.9f), delta(-0.15f, 0.15f);
	std::uniform_int_distribution<unsigned long> part(0, kParts - 1);
	Members m;
	m.initialShape.set_size(long(2 * kParts));
	for (long j = 0; j < m.initialShape.size(); ++j)
		m.initialShape(j) = place(random);
	for (int c = 0; c < 3; ++c) {
		std::vector<dlib::impl::regression_tree> forest;
		// The refusal cases index into these depths: forests[2][5].leaf_values[7] and
		// forests[1][0].splits[4], for example, need trees of depth 3 at places 5 and 0. Changing
		// the list can put those indexes out of range.
		for (unsigned long depth : {3ul, 2ul, 0ul, 3ul, 1ul, 3ul})
			forest.push_back(RandomTree(random, depth));
		m.forests.push_back(forest);
		std::vector<unsigned long> anchors;
		std::vector<dlib::vector<float, 2>> deltas;
		for (unsigned long f = 0; f < kFeatures; ++f) {
			anchors.push_back(part(random));
			deltas.push_back({delta(random), delta(random)});
		}
		m.anchorIdx.push_back(anchors);
		m.deltas.push_back(deltas);
	}
	return m;
}

// The order of the calls is the file format. The cases with oversized counts repeat the first two
// calls by hand, so they have to stay in step with it.
void Write(std::ostream &out, const Members &m)
{
	dlib::serialize(m.version, out);
	dlib::serialize(m.initialShape, out);
	dlib::serialize(m.forests, out);
	dlib::serialize(m.anchorIdx, out);
	dlib::serialize(m.deltas, out);
}

class LandmarkModelFiles : public testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp replaces the six X in place, which is why it gets a writable string and why the
		// folder's name is taken from that string afterwards.
		std::string pattern =
			(std::filesystem::temp_directory_path() / "landmark-models-XXXXXX")
				.string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		m_folder = pattern;
	}
	void TearDown() override { std::filesystem::remove_all(m_folder); }

	// The stream is flushed and closed when this returns, so the caller can read the path straight
	// away. Using a name again overwrites the earlier file.
	std::string File(const std::string &name, const std::function<void(std::ostream &)> &write)
	{
		const std::string path = (m_folder / name).string();
		std::ofstream out(path, std::ios::binary);
		write(out);
		return path;
	}

	std::filesystem::path m_folder;
};

TEST_F(LandmarkModelFiles, ASmallModelOfUnevenTreesFitsAsDlibsDoes)
{
	// Both readers get the same file, so they also have to agree on its format before the fits can
	// match.
	const std::string path =
		File("small.dat", [](std::ostream &out) { Write(out, SmallModel()); });
	dlib::shape_predictor dlibs;
	dlib::deserialize(path) >> dlibs;
	LandmarkRegressor ours;
	dlib::deserialize(path) >> ours;
	ASSERT_EQ(ours.num_parts(), kParts);

	dlib::array2d<unsigned char> grey;
	dlib::assign_image(grey, Load("astronaut.png"));
	// Boxes of 91 and 181 pixels a side inside the photo, then one that crosses its top left
	// corner, where some feature pixels can fall outside.
	for (const dlib::rectangle &box :
	     {dlib::rectangle(178, 82, 268, 172), dlib::rectangle(150, 60, 330, 240),
	      dlib::rectangle(-30, -30, 60, 60)})
		ExpectSameFit(dlibs, ours, View(grey), box, "box " + Describe(box));
}

TEST_F(LandmarkModelFiles, FilesThatDoNotHoldTogetherAreRefused)
{
	using Mutate = std::function<void(Members &)>;
	// Turns a change to the members into a function that writes a file. Each call starts from a
	// fresh SmallModel, so changes do not add up across cases; mutate is captured by value because
	// the returned function outlives the parameter.
	auto writing = [](const Mutate &mutate) {
		return [mutate](std::ostream &out) {
			Members m = SmallModel();
			mutate(m);
			Write(out, m);
		};
	};
	// Two of the cases hold a reference to this string, so it has to be declared before them and
	// outlive them.
	std::string whole;
	{
		std::ostringstream out;
		Write(out, SmallModel());
		whole = out.str();
	}

	struct Case {
		const char *name;
		std::function<void(std::ostream &)> write;
		const char *says; // a word of the message, which tells what is wrong
	};
	const std::vector<Case> cases = {
		{"empty", [](std::ostream &) {}, ""},
		{"truncated in the leaves",
		 [&whole](std::ostream &out) { out << whole.substr(0, whole.size() / 2); }, ""},
		{"truncated in the offsets",
		 [&whole](std::ostream &out) { out << whole.substr(0, whole.size() - 3); }, ""},
		{"another version", writing([](Members &m) { m.version = 2; }), "version"},
		{"an odd initial shape", writing([](Members &m) {
			 // Three values cannot be pairs of x and y. The assignment of a single number fills
			 // the whole vector, whose contents set_size does not keep.
			 m.initialShape.set_size(3);
			 m.initialShape = 0.5f;
		 }),
		 "initial shape"},
		{"a tree with a leaf too few",
		 writing([](Members &m) { m.forests[1][3].leaf_values.pop_back(); }), "leaves"},
		{"a tree with a leaf too many", writing([](Members &m) {
			 m.forests[0][0].leaf_values.push_back(m.forests[0][0].leaf_values[0]);
		 }),
		 "leaves"},
		{"a tree whose levels are not full", writing([](Members &m) {
			 auto &tree = m.forests[2][0]; // 7 splits, 8 leaves
			 // 5 splits with 6 leaves still satisfy the rule of one leaf more than splits, so this
			 // case gets past a check of that rule; 6 is not a power of two, which is what has to
			 // be noticed.
			 tree.splits.resize(5);
			 tree.leaf_values.resize(6);
		 }),
		 "power of two"},
		{"a leaf shorter than the shape", writing([](Members &m) {
			 // 8 coordinates instead of 10: still whole pairs, but one landmark short. This is the
			 // last leaf of the last tree of the last cascade, so a check that stops early would
			 // miss it.
			 m.forests[2][5].leaf_values[7].set_size(2 * kParts - 2);
		 }),
		 "coordinates"},
		{"a split reading past the features",
		 writing([](Members &m) { m.forests[1][0].splits[4].idx2 = kFeatures; }),
		 "feature"},
		{"a split reading far past the features",
		 writing([](Members &m) { m.forests[0][5].splits[0].idx1 = 1ul << 40; }),
		 "feature"},
		{"an anchor past the landmarks",
		 writing([](Members &m) { m.anchorIdx[2][1] = kParts; }), "anchored"},
		{"anchors for fewer cascades", writing([](Members &m) { m.anchorIdx.pop_back(); }),
		 "anchors"},
		{"offsets for fewer cascades", writing([](Members &m) { m.deltas.pop_back(); }),
		 "offsets"},
		{"fewer offsets than anchors", writing([](Members &m) { m.deltas[1].pop_back(); }),
		 "offsets"},
		{"a count of splits far beyond the file",
		 [](std::ostream &out) {
			 const Members m = SmallModel();
			 dlib::serialize(m.version, out);
			 dlib::serialize(m.initialShape, out);
			 dlib::serialize(1ul, out);       // cascades
			 dlib::serialize(1ul, out);       // trees
			 // Claims 2^50 splits and supplies one. The version and shape before it are intact, so
			 // reading gets as far as this count. Reserving memory for the claim would end in
			 // another exception than the serialization_error expected below.
			 dlib::serialize(1ul << 50, out); // splits
			 serialize(m.forests[0][0].splits[0],
				   out); // dlib's, found through its type
		 },
		 ""},
		{"a count of trees far beyond the file",
		 [](std::ostream &out) {
			 const Members m = SmallModel();
			 dlib::serialize(m.version, out);
			 dlib::serialize(m.initialShape, out);
			 dlib::serialize(1ul, out);       // cascades
			 dlib::serialize(1ul << 40, out); // trees
			 serialize(m.forests[0][0], out); // dlib's, found through its type
		 },
		 ""},
		{"a leaf's length far beyond the file",
		 [](std::ostream &out) {
			 const Members m = SmallModel();
			 dlib::serialize(m.version, out);
			 // 2^50 rows by 1 column, with a single float behind them. This stands where the
			 // initial shape belongs, the first matrix in the file.
			 dlib::serialize(-(1l << 50),
					 out); // the newer format's negated rows and columns
			 dlib::serialize(-1l, out);
			 dlib::serialize(0.25f, out);
		 },
		 ""},
	};

	// The model unchanged reads; a failed read into it later leaves it whole.
	LandmarkRegressor kept;
	// One regressor takes all the failed reads in turn, so its state has to survive them one after
	// another.
	dlib::deserialize(File("kept.dat", writing([](Members &) {}))) >> kept;
	dlib::array2d<unsigned char> image(60, 60);
	// A fixed pattern with differences between pixels, so the splits have something to compare and
	// the fit is the same on every run.
	for (long y = 0; y < image.nr(); ++y)
		for (long x = 0; x < image.nc(); ++x)
			image[y][x] = static_cast<unsigned char>((x * 7 + y * 13) % 256);
	const dlib::rectangle box(10, 10, 50, 50);
	// Taken before the first refused file, as the reference for the fit after every case.
	const dlib::full_object_detection before = kept.Fit(image, box);
	ASSERT_EQ(before.num_parts(), kParts);

	for (const Case &c : cases) {
		// All cases write to the same path, so the cache is asked for one name whose contents
		// change each time.
		const std::string path = File("model.dat", c.write);
		// The order of the handlers matters: serialization_error is itself a std::exception, and
		// the broader handler, placed first, would count the expected refusal as a failure. As it
		// stands, the second one catches errors such as std::bad_alloc.
		try {
			dlib::deserialize(path) >> kept;
			ADD_FAILURE() << c.name << ": read without an error";
		} catch (const dlib::serialization_error &e) {
			EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
				<< c.name << ": " << e.what();
		} catch (const std::exception &e) {
			ADD_FAILURE() << c.name << ": " << e.what()
				      << " instead of a serialization_error";
		}
		// Shows that a failed read replaces nothing. The cases broken near the end, such as the
		// missing offsets, test this hardest, since the other members have been read by then.
		const dlib::full_object_detection after = kept.Fit(image, box);
		ASSERT_EQ(after.num_parts(), kParts) << c.name;
		for (unsigned long i = 0; i < kParts; ++i)
			EXPECT_EQ(after.part(i), before.part(i)) << c.name << ": part " << i;
		// Through the model cache too, which keeps nothing of a refused file.
		EXPECT_THROW(LandmarkModel::Acquire(path), dlib::serialization_error) << c.name;
	}
}

} // namespace
