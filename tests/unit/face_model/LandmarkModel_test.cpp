// One landmark model per process: detectors share it, the last one releases it, and the
// next one reads the file again.
#include <memory>
#include <thread>
#include <vector>

#include <dlib/serialize.h>
#include <gtest/gtest.h>

#include "face/FaceDetector.h"
#include "face/LandmarkModel.h"

namespace {

using Plugin::FaceDetector;
using Plugin::LandmarkModel;

const char *const kModel = MORVANE_BUILD_DATA_DIR "/shape_predictor_68_face_landmarks.dat";

TEST(LandmarkModel, DetectorsShareOneModelReleasedWithTheLast)
{
	// A weak pointer watches the model without owning it, so the counts below show the detectors'
	// ownership alone; a cache that kept a strong reference of its own would raise them by one.
	std::weak_ptr<const Plugin::LandmarkRegressor> first;
	{
		auto a = std::make_unique<FaceDetector>(kModel);
		auto b = std::make_unique<FaceDetector>(kModel);
		ASSERT_TRUE(a->SharedLandmarkModel());
		EXPECT_EQ(a->SharedLandmarkModel(), b->SharedLandmarkModel());
		EXPECT_EQ(a->SharedLandmarkModel()->num_parts(), 68u);
		first = a->SharedLandmarkModel();
		EXPECT_EQ(first.use_count(), 2);

		a.reset();
		EXPECT_FALSE(first.expired()) << "released while a detector still holds it";
		EXPECT_EQ(first.use_count(), 1);
	}
	EXPECT_TRUE(first.expired()) << "kept after the last detector ended";

	// The next detector reads the file again and has a working model.
	FaceDetector again(kModel);
	ASSERT_TRUE(again.SharedLandmarkModel());
	EXPECT_EQ(again.SharedLandmarkModel()->num_parts(), 68u);
	// A count of 1 also requires the accessor to return a reference, as a returned copy would
	// count as a second owner.
	EXPECT_EQ(again.SharedLandmarkModel().use_count(), 1);
}

TEST(LandmarkModel, ThreadsAskingAtOnceGetOneModel)
{
	constexpr int kThreads = 4;
	std::vector<LandmarkModel::Model> models(kThreads);
	std::vector<std::thread> threads;
	for (int i = 0; i < kThreads; i++)
		threads.emplace_back([&models, i] { models[i] = LandmarkModel::Acquire(kModel); });
	for (std::thread &t : threads)
		t.join();
	ASSERT_TRUE(models[0]);
	for (int i = 1; i < kThreads; i++)
		EXPECT_EQ(models[i], models[0]) << "thread " << i << " loaded a model of its own";
	EXPECT_EQ(models[0].use_count(), kThreads);
}

TEST(LandmarkModel, UnreadableFileFailsEveryTimeAndLeavesTheCacheUsable)
{
	const std::string missing = "/nonexistent/shape_predictor.dat";
	EXPECT_THROW(LandmarkModel::Acquire(missing), dlib::serialization_error);
	// The repeat shows that a failed load is not remembered as a usable entry.
	EXPECT_THROW(LandmarkModel::Acquire(missing), dlib::serialization_error);
	EXPECT_THROW(FaceDetector(missing.c_str()), dlib::serialization_error);

	// Holding the model keeps it alive, so the next Acquire must return this very object instead
	// of loading another.
	const LandmarkModel::Model held = LandmarkModel::Acquire(kModel);
	ASSERT_TRUE(held);
	EXPECT_EQ(LandmarkModel::Acquire(kModel), held);
}

} // namespace
