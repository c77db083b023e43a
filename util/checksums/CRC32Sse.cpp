// CRC32 at the SSE level: four 128-bit lanes folded by PCLMULQDQ.
#include "util/checksums/CRC32Internal.h"

#if KEELWARD_CRC32_CARRYLESS
namespace keelward::crc32 {

// Folds the remaining whole 16-byte blocks into `folded`, whose value stands for at
// least 16 bytes before `p`, then the tail, read as the last 16 bytes, and reduces.
KEELWARD_TARGET_PCLMUL UInt32 Finish(__m128i folded, const UInt8* p, std::size_t length) {
    const __m128i k128 = Constants128(kFold128);
    for (; length >= 16; p += 16, length -= 16) folded = Fold(folded, k128, Load128(p));
    if (length != 0) folded = Append(folded, Load128(p + length - 16), length);
    return Reduce(folded);
}

// Four 128-bit lanes, 64 bytes per step, for 64 bytes or more; one lane for fewer.
KEELWARD_TARGET_PCLMUL UInt32 UpdateCarryLess(UInt32 x, const UInt8* p, std::size_t length) {
    if (length < 16) return UpdateSliced(x, p, length);
    if (length < 64) return Finish(Start128(x, p), p + 16, length - 16);
    const __m128i k512 = Constants128(kFold512);
    const __m128i k128 = Constants128(kFold128);
    __m128i x0 = Start128(x, p);
    __m128i x1 = Load128(p + 16);
    __m128i x2 = Load128(p + 32);
    __m128i x3 = Load128(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x0 = Fold(x0, k512, Load128(p));
        x1 = Fold(x1, k512, Load128(p + 16));
        x2 = Fold(x2, k512, Load128(p + 32));
        x3 = Fold(x3, k512, Load128(p + 48));
    }
    // The products of the three folds do not wait for each other.
    x3 = Fold(x0, Constants128(kFold384), Fold(x1, Constants128(kFold256), Fold(x2, k128, x3)));
    return Finish(x3, p, length);
}

}  // namespace keelward::crc32
#endif
