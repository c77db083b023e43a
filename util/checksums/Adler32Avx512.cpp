// Adler-32 at the AVX-512 level (VNNI): four chunks of 64 bytes a step.
#include "util/checksums/Adler32Internal.h"

#if KEELWARD_ADLER32_WIDE
#include <array>

namespace keelward::adler32 {

namespace {

// 64, 63, ..., 1 and then 64 zeros: read from 64 - n on, the weights n..1 of n bytes.
alignas(64) constexpr auto kDescendingWeights = [] {
    std::array<UInt8, 128> weights{};
    for (std::size_t i = 0; i < 64; ++i) weights[i] = static_cast<UInt8>(64 - i);
    return weights;
}();

// vpdpbusd multiplies each byte by its signed 8-bit weight 64..1 and adds groups of
// four into 32-bit lanes. The byte sums take it too, with weights 1: it adds into the
// running sums itself, where vpsadbw needs an addition after it, and that one
// instruction less per chunk makes the loop about a tenth faster on Zen 4.
struct AVX512Lanes {
    using Vector = __m512i;
    static constexpr std::size_t kWidth = 64;
    static constexpr bool kMaskedLoads = true;

    KEELWARD_TARGET_ADLER_AVX512 static void Clear(Vector& v) { v = _mm512_setzero_si512(); }
    KEELWARD_TARGET_ADLER_AVX512 static void Load(Vector& chunk, const UInt8* p) { chunk = _mm512_loadu_si512(p); }
    // The first `count` (below 64) bytes, the others zero; nothing past them is read.
    KEELWARD_TARGET_ADLER_AVX512 static void LoadFirst(Vector& chunk, const UInt8* p, std::size_t count) {
        chunk = _mm512_maskz_loadu_epi8((UInt64{1} << count) - 1, p);
    }
    KEELWARD_TARGET_ADLER_AVX512 static void Add(Vector& sums, const Vector& v) { sums = _mm512_add_epi32(sums, v); }
    KEELWARD_TARGET_ADLER_AVX512 static void AddBytes(Vector& sums, const Vector& chunk) {
        sums = _mm512_dpbusd_epi32(sums, chunk, _mm512_set1_epi8(1));
    }
    KEELWARD_TARGET_ADLER_AVX512 static void AddWeighted(Vector& sums, const Vector& chunk) {
        sums = _mm512_dpbusd_epi32(sums, chunk, _mm512_load_si512(kDescendingWeights.data()));
    }
    // The zero-masked unpacks and extracts, with every lane kept, avoid GCC 12's
    // warning of an uninitialized value inside the unmasked ones.
    KEELWARD_TARGET_ADLER_AVX512 static void Interleave32(Vector& sums, const Vector& a, const Vector& b) {
        sums = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(0xFFFF, a, b), _mm512_maskz_unpackhi_epi32(0xFFFF, a, b));
    }
    KEELWARD_TARGET_ADLER_AVX512 static void Interleave64(Vector& sums, const Vector& a, const Vector& b) {
        sums = _mm512_add_epi32(_mm512_maskz_unpacklo_epi64(0xFF, a, b), _mm512_maskz_unpackhi_epi64(0xFF, a, b));
    }
    KEELWARD_TARGET_ADLER_AVX512 static void StoreTotals(UInt32 (&totals)[4], const Vector& v) {
        const __m256i halves =
            _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, v, 0), _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
        const __m128i quarters = _mm_add_epi32(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(totals), quarters);
    }
};

// At most 64 bytes, in one register read under a mask and without a loop: short
// inputs are common, and there the set-up and the combining of the loop's sums
// cost more than the bytes. The weights n..1 leave nothing to correct for the bytes
// the mask left out.
KEELWARD_TARGET_ADLER_AVX512 Sums SumShortAVX512(Sums sums, const UInt8* p, std::size_t length) {
    const __mmask64 mask = length >= 64 ? ~__mmask64{0} : (__mmask64{1} << length) - 1;
    const __m512i chunk = _mm512_maskz_loadu_epi8(mask, p);
    const __m512i weights = _mm512_loadu_si512(kDescendingWeights.data() + 64 - length);
    const __m512i weighted = _mm512_dpbusd_epi32(_mm512_setzero_si512(), chunk, weights);
    const __m512i bytes = _mm512_sad_epu8(chunk, _mm512_setzero_si512());
    // Per 128 bits, weighted [w0 w1 w2 w3] and bytes [b0 0 b1 0] become the 64-bit
    // lanes w0 + w2 + (b0 + b1) x 2^32 and w1 + w3. The weighted sum stays below
    // 64 * 65 / 2 * 255 < 2^32, so one 64-bit total holds both sums apart. (Masked
    // forms for GCC 12, as in AVX512Lanes.)
    const __m512i mixed = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(0xFFFF, weighted, bytes),
                                           _mm512_maskz_unpackhi_epi32(0xFFFF, weighted, bytes));
    const __m256i half = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, mixed, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xF, mixed, 1));
    const __m128i quarter = _mm_add_epi64(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    const __m128i total = _mm_add_epi64(quarter, _mm_unpackhi_epi64(quarter, quarter));
    sums.s2 += static_cast<UInt32>(length) * sums.s1 + static_cast<UInt32>(_mm_cvtsi128_si32(total));
    sums.s1 += static_cast<UInt32>(_mm_extract_epi32(total, 1));
    return sums;
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"), flatten)) Sums SumAVX512(Sums sums, const UInt8* p,
                                                                                        std::size_t length) {
    if (length <= AVX512Lanes::kWidth) return SumShortAVX512(sums, p, length);
    SumChunks<AVX512Lanes>(sums, p, length);
    return sums;
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"), flatten)) UInt32 UpdateAVX512(UInt32 adler,
                                                                                             const UInt8* p,
                                                                                             UInt32 length) {
    return SumBlocks<SumAVX512, kWideBlock>(adler, p, length);
}

}  // namespace keelward::adler32
#endif
