// Helpers shared by the string utility tests.
#pragma once

#include "testsupport/CFStrings.h"
#include "util/cfstrings/CFStringUtilitiesInternal.h"
#include <keelward/cfstrings/CFStrings.h>
#include <keelward/platform/CoreFoundation/CFOwned.h>

#include <gtest/gtest.h>

#include <string>

namespace keelward::test {

// Runs `operation` on a mutable string holding `text`, expects `status`, and returns
// what the string holds afterwards.
template <typename Operation>
std::u16string Edited(std::u16string_view text, Operation operation, SInt32 status = kNoErr) {
    CFMutableStringRef string = MakeMutable(text);
    const CFOwned<CFTypeRef> guard(string);
    EXPECT_EQ(operation(string), status);
    return Characters(string);
}

// Runs every test of a suite between the set-up and the finish of the utilities.
class StringUtilities : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CFStringUtilitiesInitialize(), kNoErr); }
    void TearDown() override { CFStringUtilitiesFinalize(); }
};

}  // namespace keelward::test
