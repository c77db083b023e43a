// The firmware's password encoding, written apart from the store's so that tests
// compare what is stored with a model rather than with the code under test.
#pragma once

#include <string>
#include <string_view>

namespace keelward::test {

// `password` as the firmware stores it: each byte exclusive-or 0x5D.
std::string EncodedPassword(std::string_view password);

}  // namespace keelward::test
