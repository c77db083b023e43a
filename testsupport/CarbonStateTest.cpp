/*
 * Resets the Carbon state before and after every test.
 */
#include "CarbonStateTest.h"

#include <keelward/platform/Carbon/Carbon.h>

namespace keelward::test {

void CarbonStateTest::SetUp() { ResetCarbonState(); }

void CarbonStateTest::TearDown() { ResetCarbonState(); }

}  // namespace keelward::test
