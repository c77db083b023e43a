/*
 * The encoding is its own inverse, so encoding an encoded password gives the original back.
 */
#include "Password.h"

namespace keelward::test {

std::string EncodedPassword(std::string_view password) {
    std::string encoded(password);
    for (char& byte : encoded) byte = static_cast<char>(static_cast<unsigned char>(byte) ^ 0x5D);
    return encoded;
}

}  // namespace keelward::test
