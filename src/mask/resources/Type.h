#pragma once

#include <cstdint>

namespace Mask::Resource {

// The kind of a resource. The values are fixed: 6 belongs to no kind.
enum class Type : int32_t {
	Image = 0,
	Sequence = 1,
	Effect = 2,
	Material = 3,
	Mesh = 4,
	Model = 5,
	Emitter = 7,
	Light = 8,
	Animation = 9,
};

} // namespace Mask::Resource
