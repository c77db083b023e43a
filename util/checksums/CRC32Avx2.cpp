// CRC32 at the AVX2 level: four 256-bit registers folded by VPCLMULQDQ.
#include "util/checksums/CRC32Internal.h"

#if KEELWARD_CRC32_CARRYLESS
namespace keelward::crc32 {

namespace {

// An unaligned load, so `p` needs no 32-byte alignment.
KEELWARD_TARGET_VPCLMUL256 inline __m256i Load256(const UInt8* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Each 128-bit lane folds on its own, just as Fold does for one lane.
KEELWARD_TARGET_VPCLMUL256 inline __m256i Fold256(__m256i x, __m256i constants, __m256i next) {
    const __m256i low = _mm256_clmulepi64_epi128(x, constants, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(x, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

}  // namespace

// Four 256-bit registers, 128 bytes per step, for 128 bytes or more.
KEELWARD_TARGET_VPCLMUL256 UInt32 UpdateCarryLess256(UInt32 x, const UInt8* p, std::size_t length) {
    // Below 128 bytes the SSE kernel takes over, and it accepts any length.
    if (length < 128) return UpdateCarryLess(x, p, length);
    const __m256i k1024 = _mm256_broadcastsi128_si256(Constants128(kFold1024));
    const __m256i k256 = _mm256_broadcastsi128_si256(Constants128(kFold256));
    // The register enters only the first four bytes of the low lane; the zero extension keeps the
    // high lane free of it.
    __m256i x0 = _mm256_xor_si256(Load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(x))));
    __m256i x1 = Load256(p + 32);
    __m256i x2 = Load256(p + 64);
    __m256i x3 = Load256(p + 96);
    p += 128;
    length -= 128;
    // Each register moves on by four registers, 1024 bits, hence kFold1024.
    for (; length >= 128; p += 128, length -= 128) {
        x0 = Fold256(x0, k1024, Load256(p));
        x1 = Fold256(x1, k1024, Load256(p + 32));
        x2 = Fold256(x2, k1024, Load256(p + 64));
        x3 = Fold256(x3, k1024, Load256(p + 96));
    }
    // x0, x1 and x2 stand 768, 512 and 256 bits before x3, so each is folded by its own distance
    // into x3.
    x3 = Fold256(x0, _mm256_broadcastsi128_si256(Constants128(kFold768)),
                 Fold256(x1, _mm256_broadcastsi128_si256(Constants128(kFold512)), Fold256(x2, k256, x3)));
    for (; length >= 32; p += 32, length -= 32) x3 = Fold256(x3, k256, Load256(p));
    // The low lane stands 128 bits before the high one, so one fold leaves 128 bits, and Finish
    // takes the last 0 to 31 bytes.
    const __m128i folded = Fold(_mm256_castsi256_si128(x3), Constants128(kFold128), _mm256_extracti128_si256(x3, 1));
    return Finish(folded, p, length);
}

}  // namespace keelward::crc32
#endif
