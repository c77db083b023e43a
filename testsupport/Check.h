// How a fuzz target reports a fault.
#pragma once

#include <keelward/Base.h>

namespace keelward::test {

// Stops the process when `condition` is false, so that libFuzzer keeps the input.
void Check(bool condition);

// A value a call must leave in what it is given to store when it stores nothing.
inline constexpr UInt32 kUntouched = 0xA5A5A5A5;

}  // namespace keelward::test
