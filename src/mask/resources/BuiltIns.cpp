/*
 * Maps reserved resource names to files in the module's data folder and turns such a relative path
 * into the full path the host gives. The tables are split by kind of resource, but IsReserved
 * treats them as one set of names. They are filled during static initialisation, so another file's
 * static constructors cannot rely on their contents.
 */
#include "mask/resources/BuiltIns.h"

#include <memory>

#include <obs-module.h>

#include "utils/Errors.h"

namespace Mask::Resource {

const std::map<std::string, std::string> DefaultImages = {
	{"imageNull", "resources/null.png"},       {"imageWhite", "resources/white.png"},
	{"imageBlack", "resources/black.png"},     {"imageRed", "resources/red.png"},
	{"imageGreen", "resources/green.png"},     {"imageBlue", "resources/blue.png"},
	{"imageYellow", "resources/yellow.png"},   {"imageMagenta", "resources/magenta.png"},
	{"imageCyan", "resources/cyan.png"},
};

const std::map<std::string, std::string> DefaultMeshes = {
	{"meshTriangle", "resources/triangle.obj"}, {"meshQuad", "resources/quad.obj"},
	{"meshCube", "resources/cube.obj"},         {"meshSphere", "resources/sphere.obj"},
	{"meshCylinder", "resources/cylinder.obj"}, {"meshPyramid", "resources/pyramid.obj"},
	{"meshTorus", "resources/torus.obj"},       {"meshCone", "resources/cone.obj"},
	{"meshHead", "resources/head.obj"},
};

const std::map<std::string, std::string> DefaultEffects = {
	{"effectDefault", "effects/default.effect"},
	{"effectOldPhong", "effects/oldphong.effect"},
	{"effectPhong", "effects/phong.effect"},
};

bool IsReserved(const std::string &name)
{
	// An empty name is in none of the tables and gives false.
	return DefaultImages.count(name) || DefaultMeshes.count(name) || DefaultEffects.count(name);
}

std::string FindModuleFile(const std::string &relative)
{
	// The host allocates the returned path, so bfree must release it, also when copying it into a
	// string throws.
	std::unique_ptr<char, decltype(&bfree)> path(obs_find_module_file(obs_current_module(), relative.c_str()),
						     &bfree);
	if (!path)
		throw Plugin::file_not_found_error("Module data file not found: " + relative, relative);
	return std::string(path.get());
}

} // namespace Mask::Resource
