// Adler-32 at the SSE level (SSE2): 16 bytes a step.
#include "util/checksums/Adler32Internal.h"

#if KEELWARD_ADLER32_WIDE
namespace keelward::adler32 {

namespace {

struct SSE2Lanes {
    using Vector = __m128i;
    KEELWARD_TARGET_ADLER_SSE2 static void Interleave32(Vector& sums, const Vector& a, const Vector& b) {
        sums = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    }
    KEELWARD_TARGET_ADLER_SSE2 static void Interleave64(Vector& sums, const Vector& a, const Vector& b) {
        sums = _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    }
    KEELWARD_TARGET_ADLER_SSE2 static void StoreTotals(UInt32 (&totals)[4], const Vector& v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(totals), v);
    }
};

}  // namespace

// Sixteen bytes b0..b15 add S = sum(b) to s1 and 16*s1 + sum((16-i)*b_i) to s2. The
// vector loop keeps, per lane, the byte sums, the running sum of s1's growth before
// each chunk, and the weighted sums; they are combined once per block.
KEELWARD_TARGET_ADLER_SSE2 Sums SumVector(Sums sums, const UInt8* p, std::size_t length) {
    const std::size_t chunks = length / 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i byteSums = zero;
    __m128i priorSums = zero;
    __m128i weighted = zero;
    for (std::size_t c = 0; c < chunks; ++c, p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        priorSums = _mm_add_epi32(priorSums, byteSums);
        byteSums = _mm_add_epi32(byteSums, _mm_sad_epu8(bytes, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weightsLow));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weightsHigh));
    }
    UInt32 totals[4];
    Totals<SSE2Lanes>(totals, byteSums, priorSums, weighted, zero);
    // Exact modulo 2^32, and the true sums stay below 2^32 within a block.
    sums.s2 += 16 * static_cast<UInt32>(chunks) * sums.s1 + 16 * totals[1] + totals[2];
    sums.s1 += totals[0];
    return SumScalar(sums, p, length % 16);
}

}  // namespace keelward::adler32
#endif
