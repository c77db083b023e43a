// CRC32 at the AVX-512 level: four 512-bit registers folded by VPCLMULQDQ.
#include "util/checksums/CRC32Internal.h"

#if KEELWARD_CRC32_CARRYLESS
namespace keelward::crc32 {

namespace {

KEELWARD_TARGET_VPCLMUL512 inline __m512i Load512(const UInt8* p) { return _mm512_loadu_si512(p); }

KEELWARD_TARGET_VPCLMUL512 inline __m512i Fold512(__m512i x, __m512i constants, __m512i next) {
    const __m512i low = _mm512_clmulepi64_epi128(x, constants, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(x, constants, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

// Written out rather than broadcast: GCC 12 warns of an uninitialized value inside
// _mm512_broadcast_i32x4, and inside the unmasked shuffles and extracts.
KEELWARD_TARGET_VPCLMUL512 inline __m512i Constants512(FoldConstants k) {
    const auto low = static_cast<long long>(k.low);
    const auto high = static_cast<long long>(k.high);
    return _mm512_set4_epi64(high, low, high, low);
}

// Fewer than 16 bytes, read under a mask so that nothing past them is touched. From
// four bytes on, the register added to the first four and the bytes moved to the end
// of one 128-bit value reduce to the CRC; fewer take the table.
KEELWARD_TARGET_VPCLMUL512 UInt32 UpdateShort512(UInt32 x, const UInt8* p, std::size_t length) {
    if (length < 4) return UpdateBytes(x, p, length);
    const __m128i bytes = _mm_maskz_loadu_epi8(static_cast<__mmask16>((1U << length) - 1), p);
    const __m128i started = _mm_xor_si128(bytes, _mm_cvtsi32_si128(static_cast<int>(x)));
    return Reduce(_mm_shuffle_epi8(started, Load128(kShifts + length)));
}

// The zero-masked forms, with every lane kept, avoid GCC 12's warning (see above).
KEELWARD_TARGET_VPCLMUL512 inline __m128i XorLanes(__m512i x) {
    const __m512i pairs = _mm512_xor_si512(x, _mm512_maskz_shuffle_i64x2(0xFF, x, x, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m512i all =
        _mm512_xor_si512(pairs, _mm512_maskz_shuffle_i64x2(0xFF, pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm512_maskz_extracti32x4_epi32(0xF, all, 0);
}

// The CRC register for the 512-bit value `z`, z x^32 mod P.
KEELWARD_TARGET_VPCLMUL512 inline UInt32 Reduce512(__m512i z) {
    const __m512i constants = _mm512_loadu_si512(kReduce512.data());
    const __m512i low = _mm512_clmulepi64_epi128(z, constants, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(z, constants, 0x11);
    return Reduce96(XorLanes(_mm512_xor_si512(low, high)));
}

}  // namespace

// Four 512-bit registers, 256 bytes per step, from 256 bytes on; one from 64 bytes on.
KEELWARD_TARGET_VPCLMUL512 UInt32 UpdateCarryLess512(UInt32 x, const UInt8* p, std::size_t length) {
    if (length < 16) return UpdateShort512(x, p, length);
    if (length < 64) return UpdateCarryLess(x, p, length);
    const __m512i k512 = Constants512(kFold512);
    __m512i folded = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(x))));
    p += 64;
    length -= 64;
    if (length >= 192) {
        const __m512i k2048 = Constants512(kFold2048);
        __m512i x0 = folded;
        __m512i x1 = Load512(p);
        __m512i x2 = Load512(p + 64);
        __m512i x3 = Load512(p + 128);
        p += 192;
        length -= 192;
        for (; length >= 256; p += 256, length -= 256) {
            x0 = Fold512(x0, k2048, Load512(p));
            x1 = Fold512(x1, k2048, Load512(p + 64));
            x2 = Fold512(x2, k2048, Load512(p + 128));
            x3 = Fold512(x3, k2048, Load512(p + 192));
        }
        folded = Fold512(x0, Constants512(kFold1536), Fold512(x1, Constants512(kFold1024), Fold512(x2, k512, x3)));
    }
    for (; length >= 64; p += 64, length -= 64) folded = Fold512(folded, k512, Load512(p));
    // The four lanes stand 384, 256, 128 and 0 bits before the end.
    if (length == 0) return Reduce512(folded);
    const __m512i lanes =
        _mm512_setr_epi64(static_cast<long long>(kFold384.low), static_cast<long long>(kFold384.high),
                          static_cast<long long>(kFold256.low), static_cast<long long>(kFold256.high),
                          static_cast<long long>(kFold128.low), static_cast<long long>(kFold128.high), 0, 0);
    const __m512i low = _mm512_clmulepi64_epi128(folded, lanes, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(folded, lanes, 0x11);
    // The last lane is multiplied by 0 above and enters unchanged.
    const __m512i sum = _mm512_ternarylogic_epi64(low, high, _mm512_maskz_mov_epi64(0xC0, folded), 0x96);
    return Finish(XorLanes(sum), p, length);
}

}  // namespace keelward::crc32
#endif
