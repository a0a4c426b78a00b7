#pragma once

#include <string>

#include <gtest/gtest.h>

#include <obs-data.h>

#include "mask/JsonData.h"

namespace TestHost {

using Mask::Json::DataPtr;

// A settings object parsed from JSON text; null when the text is not JSON.
inline DataPtr Json(const std::string &text)
{
	return DataPtr(obs_data_create_from_json(text.c_str()));
}

// The same for text a test means to be valid: a typo in it fails the test instead of
// quietly handing the code under test a null object.
inline DataPtr ValidJson(const std::string &text)
{
	DataPtr data = Json(text);
	if (!data)
		ADD_FAILURE() << "bad test JSON: " << text;
	return data;
}

} // namespace TestHost
