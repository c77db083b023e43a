#include <keelward/checksums/Adler32.h>
#include <keelward/cpu/SimdLevelInternal.h>

#include <array>
#include <cstddef>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEELWARD_ADLER32_WIDE 1
#endif

namespace keelward {

namespace {

constexpr UInt32 kBase = 65521;  // the largest prime below 2^16
// The most bytes after which neither sum can have overflowed 32 bits, even when the
// running value's halves start at 0xFFFF.
constexpr UInt32 kMaxBlock = 5552;
// The wide paths keep their sums in lanes, each of which grows far slower than the
// sums, and combine them in 64 bits. A block of this many bytes keeps every lane and
// every total of lanes below 2^32 (the largest, the byte totals before each step of
// b bytes added up, stays below 255 * 32768^2 / 2b, 2^30 for the smallest step of
// 128 bytes), and makes the combining rare.
constexpr UInt32 kWideBlock = 32768;

// The two sums, passed and returned by value so that they stay in registers.
struct Sums {
    UInt32 s1;
    UInt32 s2;
};

// The portable path adds a machine word of bytes at once, in 16-bit lanes: the bytes
// at even and at odd places of the word each fill one lane per byte pair. That takes
// two masks, two additions and the running total per word, where adding byte by
// byte makes a chain of two dependent additions per byte.
using Word = std::conditional_t<(sizeof(void*) >= 8), UInt64, UInt32>;
constexpr std::size_t kWordBytes = sizeof(Word);
constexpr Word kLowBytes = ~Word{0} / 0xFFFF * 0xFF;  // 0x00FF in every 16-bit lane
// Words per group: their running totals, all lanes of both halves summed once per
// word, reach at most 2 * 255 * (15 + 14 + ... + 1) = 61200 and fit a lane.
constexpr std::size_t kGroupWords = 16;

// The word at p read as little-endian, so that lane i of the even bytes holds byte 2i
// on every host.
inline Word LoadLittleEndian(const UInt8* p) {
    Word w = 0;
    for (std::size_t i = 0; i < kWordBytes; ++i) w |= Word{p[i]} << (8 * i);
    return w;
}

// Adds `words` (at most kGroupWords) words to the sums. Byte k of word j of n adds
// (n - 1 - j) * kWordBytes + kWordBytes - k times itself to s2: the first part is
// the running total of the byte sums before each word, the second depends only on
// k, so the lanes are weighted once at the end.
Sums SumWords(Sums sums, const UInt8* p, std::size_t words) {
    Word even = 0;
    Word odd = 0;
    Word earlier = 0;
    // Unrolled fully, the loop keeps every partial sum live and spills them.
#pragma GCC unroll 2
    for (std::size_t j = 0; j < words; ++j, p += kWordBytes) {
        earlier += even + odd;
        const Word w = LoadLittleEndian(p);
        even += w & kLowBytes;
        odd += (w >> 8) & kLowBytes;
    }
    UInt32 bytes = 0;
    UInt32 weighted = 0;
    UInt32 before = 0;
    for (std::size_t lane = 0; lane < kWordBytes / 2; ++lane) {
        const auto e = static_cast<UInt32>(even >> (16 * lane) & 0xFFFF);
        const auto o = static_cast<UInt32>(odd >> (16 * lane) & 0xFFFF);
        const auto k = static_cast<UInt32>(2 * lane);
        bytes += e + o;
        weighted += (kWordBytes - k) * e + (kWordBytes - k - 1) * o;
        before += static_cast<UInt32>(earlier >> (16 * lane) & 0xFFFF);
    }
    sums.s2 += static_cast<UInt32>(words * kWordBytes) * sums.s1 + kWordBytes * before + weighted;
    sums.s1 += bytes;
    return sums;
}

// Adds `length` bytes to the sums without reducing them.
Sums SumScalar(Sums sums, const UInt8* p, std::size_t length) {
    constexpr std::size_t kGroupBytes = kGroupWords * kWordBytes;
    for (; length >= kGroupBytes; p += kGroupBytes, length -= kGroupBytes) sums = SumWords(sums, p, kGroupWords);
    const std::size_t words = length / kWordBytes;
    sums = SumWords(sums, p, words);
    p += words * kWordBytes;
    auto& [s1, s2] = sums;
    for (std::size_t i = 0; i < length % kWordBytes; ++i) {
        s1 += p[i];
        s2 += s1;
    }
    return sums;
}

#if KEELWARD_ADLER32_WIDE

#define KEELWARD_TARGET_ADLER_SSE2 __attribute__((target("sse2")))
#define KEELWARD_TARGET_ADLER_AVX2 __attribute__((target("avx2")))
#define KEELWARD_TARGET_ADLER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni")))

// The vector operations of one instruction set, for the shared shapes below. They take
// and give registers by reference: the templates, built for no particular set, then
// pass none by value, whose calling convention would depend on the set.

// Interleave32 and Interleave64 add the lanes of a and b so that, 128 bits at a time,
// four registers become one whose lane i holds parts of register i; StoreTotals adds
// the 128-bit parts of that into four sums.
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

// The lanes of a, b, c and d summed, in that order.
template <class V>
inline void Totals(UInt32 (&totals)[4], const typename V::Vector& a, const typename V::Vector& b,
                   const typename V::Vector& c, const typename V::Vector& d) {
    typename V::Vector ab;
    typename V::Vector cd;
    V::Interleave32(ab, a, b);
    V::Interleave32(cd, c, d);
    V::Interleave64(ab, ab, cd);
    V::StoreTotals(totals, ab);
}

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

// The wide paths take kChunks chunks of one register (W bytes) each per step, so that
// the sums of the chunks build up in independent registers. Chunk k of a block adds to
// s2 W (s1 + S_0 + ... + S_(k-1)) + T_k, with S_i the byte sum of chunk i and T_k its
// sum weighted W..1. Per lane the loop keeps S and T summed over the chunks and the
// byte total before each step; the chunks within a step add (kChunks - 1 - j) S_j
// to that, kept per chunk position j. Single chunks then take what is left, the last
// one read under a mask where the processor can, and the sums are combined once per
// block (at most kWideBlock bytes).
constexpr int kChunks = 4;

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
        SSE2Lanes::StoreTotals(totals, _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
};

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
        AVX2Lanes::StoreTotals(totals, _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, v, 0),
                                                        _mm512_maskz_extracti64x4_epi64(0xF, v, 1)));
    }
};

// Adds `length` bytes (at most kWideBlock) to the sums, s2 reduced; leaves fewer than
// one register of bytes, or none where the last can be read under a mask, and returns
// how many it took. Inlined into a function built for V's instructions.
// The loops over the chunk positions are unrolled where they are written, so that the
// registers indexed by position stay in registers once the template is inlined.
template <class V>
inline std::size_t SumChunks(Sums& sums, const UInt8* p, std::size_t length) {
    using Vector = typename V::Vector;
    constexpr std::size_t kWidth = V::kWidth;
    const std::size_t steps = length / (kWidth * kChunks);
    const std::size_t singles = (length - steps * kWidth * kChunks) / kWidth;
    const std::size_t rest = length % kWidth;
    const std::size_t partial = V::kMaskedLoads && rest != 0 ? 1 : 0;  // the chunk read under a mask
    Vector bytes[kChunks];
    Vector weighted[kChunks];
    Vector stepPrior;
    Vector total;
    V::Clear(stepPrior);
#pragma GCC unroll 4
    for (int j = 0; j < kChunks; ++j) {
        V::Clear(bytes[j]);
        V::Clear(weighted[j]);
    }
    for (std::size_t step = 0; step < steps; ++step, p += kWidth * kChunks) {
        total = bytes[0];
#pragma GCC unroll 4
        for (int j = 1; j < kChunks; ++j) V::Add(total, bytes[j]);
        V::Add(stepPrior, total);
#pragma GCC unroll 4
        for (int j = 0; j < kChunks; ++j) {
            Vector chunk;
            V::Load(chunk, p + kWidth * j);
            V::AddBytes(bytes[j], chunk);
            V::AddWeighted(weighted[j], chunk);
        }
    }
    // Per lane: the byte total, (kChunks - 1 - j) S_j over the chunk positions, and
    // the weighted sums, all chunk positions together.
    total = bytes[0];
    Vector offsets;
    V::Clear(offsets);
#pragma GCC unroll 4
    for (int j = 1; j < kChunks; ++j) {
        V::Add(offsets, total);
        V::Add(total, bytes[j]);
        V::Add(weighted[0], weighted[j]);
    }
    Vector chunk;
    const auto addSingle = [&] {
        V::Add(offsets, total);
        V::AddBytes(total, chunk);
        V::AddWeighted(weighted[0], chunk);
    };
    for (std::size_t single = 0; single < singles; ++single, p += kWidth) {
        V::Load(chunk, p);
        addSingle();
    }
    if constexpr (V::kMaskedLoads) {
        if (rest != 0) {
            V::LoadFirst(chunk, p, rest);
            addSingle();
        }
    }
    UInt32 totals[4];
    Totals<V>(totals, total, stepPrior, offsets, weighted[0]);
    const UInt64 chunks = steps * kChunks + singles + partial;
    UInt64 s2 = sums.s2 + kWidth * (chunks * sums.s1 + kChunks * UInt64{totals[1]} + totals[2]) + totals[3];
    sums.s1 += totals[0];
    // A chunk read under a mask was summed as if zeros filled it, each adding s1 to s2.
    if (partial != 0) s2 -= (kWidth - rest) * UInt64{sums.s1};
    sums.s2 = static_cast<UInt32>(s2 % kBase);
    return partial != 0 ? length : length - rest;
}

// flatten: the template and the vector operations are inlined here, where the
// instructions they need are allowed. Fewer than 32 bytes are left to the 16-byte path.
__attribute__((target("avx2"), flatten)) Sums SumAVX2(Sums sums, const UInt8* p, std::size_t length) {
    const std::size_t taken = SumChunks<AVX2Lanes>(sums, p, length);
    return SumVector(sums, p + taken, length - taken);
}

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
#endif

// The running value after `length` (at least 1) bytes, summed by `Sum` in blocks of
// kBlockBytes, which it leaves below 2^32, and reduced after each.
template <Sums (*Sum)(Sums sums, const UInt8* p, std::size_t length), UInt32 kBlockBytes>
UInt32 SumBlocks(UInt32 adler, const UInt8* p, UInt32 length) {
    Sums sums{adler & 0xFFFF, adler >> 16};
    while (length > 0) {
        const UInt32 n = length < kBlockBytes ? length : kBlockBytes;
        sums = Sum(sums, p, n);
        sums = {sums.s1 % kBase, sums.s2 % kBase};
        p += n;
        length -= n;
    }
    return (sums.s2 << 16) | sums.s1;
}

using Update = UInt32 (*)(UInt32 adler, const UInt8* p, UInt32 length);

#if KEELWARD_ADLER32_WIDE
// The wide paths' blocks built for their instructions, so that the path is inlined
// and a short input costs one call.
__attribute__((target("avx2"), flatten)) UInt32 UpdateAVX2(UInt32 adler, const UInt8* p, UInt32 length) {
    return SumBlocks<SumAVX2, kWideBlock>(adler, p, length);
}
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"), flatten)) UInt32 UpdateAVX512(UInt32 adler,
                                                                                             const UInt8* p,
                                                                                             UInt32 length) {
    return SumBlocks<SumAVX512, kWideBlock>(adler, p, length);
}
#endif

// The widest path the processor allows.
Update ChooseUpdate() {
#if KEELWARD_ADLER32_WIDE
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512) return UpdateAVX512;
    if (level >= SimdLevel::kAVX2) return UpdateAVX2;
    if (level >= SimdLevel::kSSE) return SumBlocks<SumVector, kMaxBlock>;
#endif
    return SumBlocks<SumScalar, kMaxBlock>;
}

}  // namespace

// The block limit only decides how often the sums are reduced; any limit gives the
// same result, so the sums are reduced after each block of the size the path allows.
// That also keeps a larger limit from overflowing.
UInt32 Adler32(UInt32 adler, UInt32 /*blockLimit*/, const void* data, UInt32 length) {
    if (length == 0) return adler;
    static const Update sUpdate = ChooseUpdate();
    return sUpdate(adler, static_cast<const UInt8*>(data), length);
}

UInt8 CHRPNVRAMChecksum(const void* data, UInt32 length) {
    // Adding with end-around carry equals adding everything and then folding the
    // carries back in.
    const auto* p = static_cast<const UInt8*>(data);
    UInt64 total = 0;
    for (UInt32 i = 0; i < length; ++i) total += p[i];
    while (total > 0xFF) total = (total & 0xFF) + (total >> 8);
    return static_cast<UInt8>(total);
}

}  // namespace keelward
