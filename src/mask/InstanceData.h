#pragma once

namespace Mask {

// Base of every per-use state record kept in a document's InstanceDataStore. Records are
// held and destroyed through this type, hence the virtual destructor.
struct InstanceData {
	InstanceData() = default;
	virtual ~InstanceData() = default;

	InstanceData(const InstanceData &) = delete;
	InstanceData &operator=(const InstanceData &) = delete;
};

} // namespace Mask
