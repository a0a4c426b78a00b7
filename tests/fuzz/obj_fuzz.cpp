// The OBJ import on any text: the loader's parse, triangulation and the conversion into one
// vertex list, whose promises are checked on every result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "mask/resources/ObjImport.h"

// The loader's own parser, compiled here from its header so that the fuzzer sees its branches
// (and the sanitizers its memory); it takes the place of the installed library's copy. The
// header's implementation half lies outside its include guard.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

namespace Obj = Mask::Resource::ObjImport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
	Obj::Geometry geometry;
	std::string error;
	if (!Obj::Parse(in, &geometry, &error))
		return 0;
	if (geometry.indices.size() % 3 != 0)
		std::abort();
	if (Obj::FindIndexOutOfRange(geometry.indices, geometry.vertices.size()) != geometry.indices.size())
		std::abort();
	for (uint32_t index : geometry.indices)
		if (index >= geometry.vertices.size())
			std::abort();
	return 0;
}
