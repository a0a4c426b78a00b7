#pragma once

// Helpers of the material and model tests that need no host: a resource of any kind that does
// nothing.

#include <string>

#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/IBase.h"

namespace MaterialTest {

// A resource of the given kind that does nothing.
class Stub : public Mask::Resource::IBase {
public:
	Stub(Mask::MaskData *mask, const std::string &name, Mask::Resource::Type type) : IBase(mask, name), m_type(type)
	{
	}
	Mask::Resource::Type GetType() override { return m_type; }
	void Update(Mask::Part *, float) override {}
	void Render(Mask::Part *) override {}

private:
	Mask::Resource::Type m_type;
};

} // namespace MaterialTest
