#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <obs-data.h>

#include "mask/resources/IBase.h"

namespace GS {
class Effect;
}

namespace Mask::Resource {

// A compiled shader effect read from a mask ("data": embedded effect source) or from a
// built-in effect file. It never changes and draws nothing by itself; materials draw with it.
class Effect : public IBase {
public:
	// Every failure writes one error line naming the effect. Throws std::logic_error for
	// missing, empty or refused source (a NUL byte, an include directive, or source from a
	// mask file outside the module's folder that the effect check did not pass), and passes
	// on payload decoding errors and the compiler's std::runtime_error.
	Effect(MaskData *mask, const std::string &name, obs_data_t *data);
	// A built-in effect file. Throws the compiler's std::runtime_error.
	Effect(MaskData *mask, const std::string &name, const std::string &file);
	virtual ~Effect();

	Type GetType() override { return Type::Effect; }
	void Update(Part *, float) override {}
	void Render(Part *) override {}

	virtual std::shared_ptr<GS::Effect> GetEffect();
	// Whether its vertex shaders place every vertex at its position times "ViewProj", as the
	// built-in effects do; the reach of an embedded effect's draws on screen is not known.
	bool PlacesByViewProjection() const { return builtIn; }

	// Whether effect source holds an include directive ('#', then blanks, comments or line
	// continuations, then "include"), wherever it stands. The host's preprocessor would open
	// the named file, so source from a mask must not have one.
	static bool HasIncludeDirective(std::string_view source);

private:
	std::shared_ptr<GS::Effect> effect;
	bool builtIn = false;
};

} // namespace Mask::Resource
