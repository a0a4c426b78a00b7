#pragma once
// The document fixture of the material tests and the colours they look for.

#include <cstdint>

#include "MaskDocumentTest.h"

namespace MaterialHostTest {

using MaskTest = TestHost::MaskDocumentTest;


inline bool IsRed(const uint8_t *p)
{
	return p[0] > 200 && p[1] < 50 && p[2] < 50;
}

inline bool IsGreen(const uint8_t *p)
{
	return p[0] < 50 && p[1] > 200 && p[2] < 50;
}

} // namespace MaterialHostTest
