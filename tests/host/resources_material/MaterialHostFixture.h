#pragma once
// A document loaded from mask text inside the live host, released inside the graphics context.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <obs.h>

#include "MaterialHostSupport.h"
#include "TestHost.h"
#include "mask/MaskData.h"
#include "plugin/ModuleState.h"

namespace MaterialHostTest {

class MaskTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		Plugin::Module::SetPointer(TestHost::Host::Get()->Module());
		TestHost::Host::Get()->ClearLog();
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

inline bool IsRed(const uint8_t *p)
{
	return p[0] > 200 && p[1] < 50 && p[2] < 50;
}

inline bool IsGreen(const uint8_t *p)
{
	return p[0] < 50 && p[1] > 200 && p[2] < 50;
}

} // namespace MaterialHostTest
