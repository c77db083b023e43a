// How a fuzz target reports a fault.
#pragma once

#include <keelward/Base.h>

namespace keelward::test {

// Stops the process when `condition` is false, so that libFuzzer keeps the input.
void Check(bool condition);

// Put into what a call may store into, to tell afterwards whether it stored anything.
inline constexpr UInt32 kUntouched = 0xA5A5A5A5;

}  // namespace keelward::test
