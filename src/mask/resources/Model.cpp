/*
 * Joins a mesh and a material, both looked up by name in the mask when the model is built, and
 * draws the one inside the passes of the other. Updates and draws run under a key scope made from
 * the model's hash, so data stored below it is kept apart for each chain of keys. With a
 * perspective camera, a draw must first obtain its share of the view cover that the document
 * allows.
 */
#include "mask/resources/Model.h"

#include <stdexcept>

#include <graphics/graphics.h>

#include <obs-module.h>

#include "mask/JsonData.h"
#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/Material.h"
#include "mask/resources/Mesh.h"

namespace Mask::Resource {

namespace {

using Json::String;
using KeyScope = InstanceDataStore::Scope;

// The whole view in the units of MeshBounds::CoverEstimate: about two for the filter's
// camera (a view about 70 degrees wide).
constexpr double kViewUnits = 2.0;

} // namespace

Model::Model(MaskData *mask, const std::string &name, obs_data_t *data) : IBase(mask, name)
{
	if (!obs_data_has_user_value(data, "mesh")) {
		blog(LOG_ERROR, "[Morvane] Model '%s' has no mesh.", name.c_str());
		throw std::logic_error("Model has no mesh.");
	}
	const std::string meshName = String(data, "mesh");
	// The cast gives null both for a name that resolves to nothing and for a resource of another
	// kind, so the one message below serves both cases. The material is handled the same way.
	mesh = std::dynamic_pointer_cast<Mesh>(mask->GetResource(meshName));
	if (!mesh) {
		blog(LOG_ERROR, "[Morvane] <Model '%s'> Dependency on mesh '%s' could not be resolved.", name.c_str(),
		     meshName.c_str());
		throw std::logic_error("Model depends on non-existing mesh.");
	}

	if (!obs_data_has_user_value(data, "material")) {
		blog(LOG_ERROR, "[Morvane] Model '%s' has no material.", name.c_str());
		throw std::logic_error("Model has no material.");
	}
	const std::string materialName = String(data, "material");
	material = std::dynamic_pointer_cast<Material>(mask->GetResource(materialName));
	if (!material) {
		blog(LOG_ERROR, "[Morvane] <Model '%s'> Dependency on material '%s' could not be resolved.",
		     name.c_str(), materialName.c_str());
		throw std::logic_error("Model depends on non-existing material.");
	}
}

Model::~Model() = default;

void Model::Update(Part *part, float seconds)
{
	if (!part || !part->mask)
		return;
	// Tested before the scope adds a level, so an update nested too deeply is dropped whole.
	if (part->mask->store.Depth() >= InstanceDataStore::MaxDepth)
		return;
	KeyScope key(part->mask->store, hash);
	material->Update(part, seconds);
	mesh->Update(part, seconds);
}

void Model::Render(Part *part)
{
	if (!part || !part->mask)
		return;
	// The estimate assumes a perspective view, so other cameras skip it. A refusal returns before
	// the material's loop has begun, leaving no pass to close.
	if (part->mask->PerspectiveCamera() && !FitsTheView(*part->mask))
		return;
	KeyScope key(part->mask->store, hash);
	// Each true result from Loop stands for one open pass, and the mesh is drawn once in it. The
	// loop has to run until it returns false for the cycle to end.
	try {
		while (material->Loop(part))
			mesh->Render(part);
	} catch (...) {
		// Close the material's cycle, so its technique does not stay begun and its next draw
		// starts afresh.
		while (material->Loop(part)) {
		}
		throw;
	}
}

bool Model::FitsTheView(MaskData &document)
{
	// The matrix on the stack is the part's (or a particle's) placement in view space.
	matrix4 placement;
	gs_matrix_get(&placement);
	const DocumentLimits &limits = document.Limits();
	// A mesh without triangles has zero area and count, so under a finite matrix it asks for a
	// cover of 0.
	const double cover = MeshBounds::CoverEstimate(mesh->Bounds(), mesh->SurfaceArea(), mesh->Triangles(),
							placement, limits.nearDistance, kViewUnits);
	if (document.TakeCover(cover))
		return true;
	// The flag is never cleared, so a model that moves in and out of the limit is reported once,
	// not on every frame.
	if (!cameraSkipReported) {
		cameraSkipReported = true;
		blog(LOG_WARNING,
		     "[Morvane] Mask '%s': model '%s' would cover more of the view than the %g its pass may; it is not "
		     "drawn while it would.",
		     document.File().c_str(), name.c_str(), limits.viewCover);
	}
	return false;
}

bool Model::IsDepthOnly()
{
	return material ? material->IsDepthOnly() : false;
}

bool Model::IsOpaque()
{
	return material ? material->IsOpaque() : true;
}

} // namespace Mask::Resource
