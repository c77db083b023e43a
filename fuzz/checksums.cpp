// CRC-32 and Adler-32 over arbitrary bytes against their byte-at-a-time definitions,
// from every running value the first eight bytes give, whole and split in two.
#include "testsupport/Check.h"
#include "testsupport/ChecksumReferences.h"
#include <keelward/checksums/Adler32.h>
#include <keelward/checksums/CRC32.h>

#include <cstring>

using namespace keelward;
using test::Check;
using test::ReferenceAdler;
using test::ReferenceCRC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    UInt32 crc = 0;
    UInt32 adler = 0;
    std::memcpy(&crc, data, 4);
    std::memcpy(&adler, data + 4, 4);
    // Halves already reduced, as every value Adler32 returns is.
    adler = (adler >> 16) % 65521 << 16 | (adler & 0xFFFF) % 65521;
    const UInt8* p = data + 8;
    const std::size_t length = size - 8;
    const auto count = static_cast<UInt32>(length);
    Check(CRC32(crc, p, count) == ReferenceCRC(crc, p, length));
    Check(Adler32(adler, 0, p, count) == ReferenceAdler(adler, p, length));
    const UInt32 split = length == 0 ? 0 : crc % count;
    if (split > 0 && split < count) {
        Check(CRC32(CRC32(crc, p, split), p + split, count - split) == ReferenceCRC(crc, p, length));
        Check(Adler32(Adler32(adler, 0, p, split), 0, p + split, count - split) == ReferenceAdler(adler, p, length));
    }
    return 0;
}
