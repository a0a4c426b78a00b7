#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <obs.h>

#include "TempFile.h"
#include "TestHost.h"
#include "mask/MaskData.h"
#include "plugin/ModuleState.h"

namespace TestHost {

// A document loaded from mask text inside the live host. Its resources hold graphics objects,
// so loading, looking them up and releasing the document happen inside the graphics context;
// the test's own code runs outside it.
class MaskDocumentTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The built-in resources are read from the module's data folder.
		Plugin::Module::SetPointer(Host::Get()->Module());
		Host::Get()->ClearLog();
	}

	void TearDown() override
	{
		obs_enter_graphics();
		mask.reset();
		obs_leave_graphics();
	}

	// Loads the text as a mask file and brings the part matrices up to date.
	void Load(const std::string &json)
	{
		file = std::make_unique<TempFile>(json);
		obs_enter_graphics();
		mask->Load(file->Path());
		obs_leave_graphics();
		mask->UpdateTransforms();
	}

	template <class T> std::shared_ptr<T> Get(const std::string &name)
	{
		obs_enter_graphics();
		auto resource = std::dynamic_pointer_cast<T>(mask->GetResource(name));
		obs_leave_graphics();
		return resource;
	}

	std::unique_ptr<TempFile> file;
	std::unique_ptr<Mask::MaskData> mask = std::make_unique<Mask::MaskData>();
};

} // namespace TestHost
