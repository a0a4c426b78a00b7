#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <graphics/graphics.h>
#include <obs-data.h>

#include "mask/InstanceData.h"
#include "mask/resources/IBase.h"
#include "mask/resources/MaterialWords.h"

namespace Mask {

// The alpha every material hands its effect as "alpha". One per document, under the fixed
// key kKey (not a hash chain). It holds 1.0 except while an emitter draws a particle, which
// sets the particle's alpha and puts the old value back afterwards.
struct AlphaInstanceData : public InstanceData {
	static constexpr uint64_t kKey = 1;
	float alpha = 1.0f;
};

namespace Resource {

class Effect;

// Everything a draw needs besides geometry: an effect and one of its techniques, a sampler,
// depth and cull states, typed value parameters, textures from images or sequences, and the
// values the system passes to every mask effect (the part's world matrix, the texture
// matrix, up to eight lights, the current alpha). It draws nothing itself: whoever draws
// geometry with it calls Loop until it returns false, drawing once after each true.
class Material : public IBase {
public:
	using AddressMode = MaterialWords::AddressMode;
	using CullMode = MaterialWords::CullMode;
	using DepthFunction = MaterialWords::DepthFunction;
	using FilterMode = MaterialWords::FilterMode;
	using Parameter = MaterialWords::Parameter;

	static constexpr int kMaxLights = 8;
	static constexpr int kMaxAnisotropy = 8;

	// Reads "effect" (required; must name an effect resource), "technique" (default "Draw",
	// must exist in the effect), the state words, the two flags and "parameters". Logs and
	// throws std::logic_error for a missing or unknown effect, throws std::logic_error without
	// a line for a missing technique; errors of the resource lookup pass through unchanged.
	Material(MaskData *mask, const std::string &name, obs_data_t *data);
	~Material() override;

	Type GetType() override { return Type::Material; }
	// Updates the resources of the texture parameters (with the material's hash pushed).
	void Update(Part *part, float seconds) override;
	void Render(Part *) override {}
	bool IsDepthOnly() override { return depthOnly; }
	bool IsOpaque() override { return opaque; }

	// The technique-pass iterator. The first call of a cycle binds every parameter, texture,
	// state and system value and begins pass 0; each later call ends the current pass and
	// begins the next; the call after the last pass ends the technique and returns false.
	// Call inside the graphics context, with the part's global matrix on the matrix stack.
	bool Loop(Part *part);

	static AddressMode ParseAddressMode(std::string_view word) { return MaterialWords::ParseAddressMode(word); }

	const std::shared_ptr<Effect> &GetEffect() const { return effect; }
	const std::string &GetTechnique() const { return technique; }
	const std::map<std::string, Parameter> &GetParameters() const { return parameters; }
	const std::map<std::string, std::shared_ptr<IBase>> &GetTextures() const { return textures; }
	AddressMode GetAddressU() const { return addressU; }
	AddressMode GetAddressV() const { return addressV; }
	AddressMode GetAddressW() const { return addressW; }
	CullMode GetCullMode() const { return cullMode; }
	DepthFunction GetDepthFunction() const { return depthFunction; }
	FilterMode GetFilter() const { return filter; }

	// The sampler's maximum anisotropy for a filter. OpenGL applies it to every mipmapped
	// filter, where the filter words mean it for "anisotropic" alone: the others get 1. A
	// software rasterizer samples "anisotropic" trilinear too: Mesa's anisotropic filter can
	// spend seconds on one draw where the texture coordinates change steeply across a pixel
	// (a surface seen nearly edge on), and the host's video thread waits for it.
	static int SamplerAnisotropy(FilterMode filter, bool softwareRasterizer);

private:
	void ReadParameters(obs_data_t *list);
	void BindValueParameters();
	void BindSamplerAndStates();
	void BindTextures(Part *part);
	void SetLightParameters(Part *part);
	void SetAlpha(Part *part);

	std::shared_ptr<Effect> effect;
	std::string technique = "Draw";
	std::map<std::string, Parameter> parameters;
	std::map<std::string, std::shared_ptr<IBase>> textures;
	bool inTechnique = false;
	gs_technique_t *techniqueHandle = nullptr;
	gs_samplerstate_t *sampler = nullptr;
	uint64_t passCount = 0;
	uint64_t passIndex = 0;
	AddressMode addressU = AddressMode::Clamp;
	AddressMode addressV = AddressMode::Clamp;
	AddressMode addressW = AddressMode::Clamp;
	CullMode cullMode = CullMode::Back;
	DepthFunction depthFunction = DepthFunction::Less;
	FilterMode filter = FilterMode::Anisotropic;
	// Name hashes of "light0" to "light7": the keys under which the lights publish.
	std::array<uint64_t, kMaxLights> lightHashes{};
	bool depthOnly = false;
	bool opaque = true;
};

} // namespace Resource
} // namespace Mask
