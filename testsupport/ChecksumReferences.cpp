/*
 * Computes CRC-32 and Adler-32 one byte per step, the CRC through the shared kCRC32Table.
 */
#include "ChecksumReferences.h"

#include <keelward/checksums/CRC32.h>

namespace keelward::test {

UInt32 ReferenceCRC(UInt32 crc, const UInt8* p, std::size_t length) {
    // No bytes gives 0 whatever crc was passed in.
    if (length == 0) return 0;
    UInt32 x = ~crc;
    // Reflected form: the input byte mixed with the low byte of x picks the table entry, then x
    // shifts right by 8.
    for (std::size_t i = 0; i < length; ++i) x = kCRC32Table[(x ^ p[i]) & 0xFF] ^ (x >> 8);
    return ~x;
}

UInt32 ReferenceAdler(UInt32 adler, const UInt8* p, std::size_t length) {
    // The sums reduced after every byte, which cannot overflow.
    UInt32 s1 = adler & 0xFFFF;
    UInt32 s2 = adler >> 16;
    for (std::size_t i = 0; i < length; ++i) {
        // 65521 is the Adler-32 modulus, the largest prime below 65536.
        s1 = (s1 + p[i]) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    return (s2 << 16) | s1;
}

}  // namespace keelward::test
