#pragma once

#include <memory>
#include <string>

#include "face/LandmarkRegressor.h"

namespace Plugin {

// The landmark regressor read from its model file, one per file per process: every face
// detector that asks for the same file while another still holds it gets the same model,
// which is released with its last holder. The model is only read after loading (the
// regressor fits through const), so any number of detection threads share it.
class LandmarkModel {
public:
	using Model = std::shared_ptr<const LandmarkRegressor>;

	// The model of `path`, loaded now when no one holds it. dlib::serialization_error when
	// the file cannot be read or is malformed; nothing is kept then, and the next call tries
	// again.
	static Model Acquire(const std::string &path);

	LandmarkModel() = delete;
};

} // namespace Plugin
