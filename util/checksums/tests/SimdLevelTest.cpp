#include "util/cpu/SimdLevelInternal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace keelward {
namespace {

// The suites run once per forced level; a misspelt or ignored KEELWARD_SIMD would
// quietly test the default level again.
TEST(SimdLevel, FollowsTheRequestedLevelWithinWhatTheProcessorHas) {
    const char* requested = std::getenv("KEELWARD_SIMD");
    const SimdLevel level = ActiveSimdLevel();
    EXPECT_EQ(ActiveSimdLevel(), level);
    if (requested == nullptr) GTEST_SKIP() << "KEELWARD_SIMD is not set (the suite's simd_<level> runs set it)";
    constexpr const char* kNames[] = {"scalar", "sse", "avx2", "avx512"};
    const char* active = kNames[static_cast<int>(level)];
    if (std::strcmp(requested, active) == 0) return;
    // A lower level than requested means the processor lacks the requested one.
    bool requestedIsHigher = false;
    for (int i = static_cast<int>(level) + 1; i < 4; ++i) requestedIsHigher |= std::strcmp(requested, kNames[i]) == 0;
    EXPECT_TRUE(requestedIsHigher) << "KEELWARD_SIMD=" << requested << " but running at " << active;
}

}  // namespace
}  // namespace keelward
