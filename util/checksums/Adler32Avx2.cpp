// Adler-32 at the AVX2 level: four chunks of 32 bytes a step.
#include "util/checksums/Adler32Internal.h"

#if KEELWARD_ADLER32_WIDE
namespace keelward::adler32 {

namespace {

// vpmaddubsw multiplies each byte by its weight 32..1 and adds pairs into 16-bit
// lanes (at most 2 * 255 * 32, no saturation); vpmaddwd by 1 widens them to 32 bits.
struct AVX2Lanes {
    using Vector = __m256i;
    static constexpr std::size_t kWidth = 32;
    static constexpr bool kMaskedLoads = false;

    KEELWARD_TARGET_ADLER_AVX2 static void Clear(Vector& v) { v = _mm256_setzero_si256(); }
    KEELWARD_TARGET_ADLER_AVX2 static void Load(Vector& chunk, const UInt8* p) {
        chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    KEELWARD_TARGET_ADLER_AVX2 static void Add(Vector& sums, const Vector& v) { sums = _mm256_add_epi32(sums, v); }
    KEELWARD_TARGET_ADLER_AVX2 static void AddBytes(Vector& sums, const Vector& chunk) {
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(chunk, _mm256_setzero_si256()));
    }
    KEELWARD_TARGET_ADLER_AVX2 static void AddWeighted(Vector& sums, const Vector& chunk) {
        const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                                 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_maddubs_epi16(chunk, weights), _mm256_set1_epi16(1)));
    }
    KEELWARD_TARGET_ADLER_AVX2 static void Interleave32(Vector& sums, const Vector& a, const Vector& b) {
        sums = _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
    }
    KEELWARD_TARGET_ADLER_AVX2 static void Interleave64(Vector& sums, const Vector& a, const Vector& b) {
        sums = _mm256_add_epi32(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    }
    KEELWARD_TARGET_ADLER_AVX2 static void StoreTotals(UInt32 (&totals)[4], const Vector& v) {
        const __m128i halves = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(totals), halves);
    }
};

// flatten: the template and the vector operations are inlined here, where the
// instructions they need are allowed. Fewer than 32 bytes are left to the 16-byte path.
__attribute__((target("avx2"), flatten)) Sums SumAVX2(Sums sums, const UInt8* p, std::size_t length) {
    const std::size_t taken = SumChunks<AVX2Lanes>(sums, p, length);
    return SumVector(sums, p + taken, length - taken);
}

}  // namespace

// The wide paths' blocks built for their instructions, so that the path is inlined
// and a short input costs one call.
__attribute__((target("avx2"), flatten)) UInt32 UpdateAVX2(UInt32 adler, const UInt8* p, UInt32 length) {
    return SumBlocks<SumAVX2, kWideBlock>(adler, p, length);
}

}  // namespace keelward::adler32
#endif
