// A fixture for tests of the Carbon stand-in and of what asks it.
#pragma once

#include <gtest/gtest.h>

namespace keelward::test {

// Each test starts from the Carbon state of a fresh process (Gestalt table, system
// services, events) and leaves that state behind for the next.
class CarbonStateTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace keelward::test
