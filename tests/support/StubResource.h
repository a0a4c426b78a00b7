#pragma once

#include <string>

#include "mask/MaskData.h"
#include "mask/Part.h"
#include "mask/resources/IBase.h"

namespace TestHost {

// A resource of the given kind that does nothing: it stands in a document where the code under
// test only looks a resource up by name and checks its kind.
class StubResource : public Mask::Resource::IBase {
public:
	StubResource(Mask::MaskData *mask, const std::string &name, Mask::Resource::Type type)
		: IBase(mask, name), m_type(type)
	{
	}
	Mask::Resource::Type GetType() override { return m_type; }
	void Update(Mask::Part *, float) override {}
	void Render(Mask::Part *) override {}

private:
	Mask::Resource::Type m_type;
};

} // namespace TestHost
