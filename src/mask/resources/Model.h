#pragma once

#include <memory>
#include <string>

#include <obs-data.h>

#include "mask/resources/IBase.h"

namespace Mask::Resource {

class Mesh;
class Material;

// A mesh drawn with a material: once for every pass of the material's technique. It keeps no
// state of its own; its hash on the key chain keeps what lies below it (a material's
// sequence clocks, for instance) apart for every part and particle that draws it.
class Model : public IBase {
public:
	// Reads "mesh", then "material", each of which must name a resource of that kind. Logs and
	// throws std::logic_error when a key is missing or does not resolve; an empty name passes
	// on the document's std::invalid_argument.
	Model(MaskData *mask, const std::string &name, obs_data_t *data);
	~Model() override;

	Type GetType() override { return Type::Model; }
	// Updates the material, then the mesh.
	void Update(Part *part, float seconds) override;
	// Draws the mesh once inside each pass of the material. Under a document's perspective
	// camera, draws nothing when the mesh, through the current matrix, would take the pass
	// past the document's cover of the view (logged once for the model).
	void Render(Part *part) override;
	bool IsDepthOnly() override;
	bool IsOpaque() override;

	const std::shared_ptr<Mesh> &GetMesh() const { return mesh; }
	const std::shared_ptr<Material> &GetMaterial() const { return material; }

private:
	bool FitsTheView(MaskData &document);

	bool cameraSkipReported = false;
	// Declared in this order so the material is released before the mesh.
	std::shared_ptr<Mesh> mesh;
	std::shared_ptr<Material> material;
};

} // namespace Mask::Resource
