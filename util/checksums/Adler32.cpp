#include <keelward/checksums/Adler32.h>
#include <keelward/checksums/SimdLevel.h>

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

// Adds `length` bytes to the sums without reducing them.
void SumScalar(UInt32& s1, UInt32& s2, const UInt8* p, std::size_t length) {
    for (; length >= 16; p += 16, length -= 16) {
        for (int i = 0; i < 16; ++i) {
            s1 += p[i];
            s2 += s1;
        }
    }
    for (std::size_t i = 0; i < length; ++i) {
        s1 += p[i];
        s2 += s1;
    }
}

#if defined(__SSE2__)
// Sixteen bytes b0..b15 add S = sum(b) to s1 and 16*s1 + sum((16-i)*b_i) to s2. The
// vector loop keeps, per lane, the byte sums, the running sum of s1's growth before
// each chunk, and the weighted sums; they are combined once per block.
void SumVector(UInt32& s1, UInt32& s2, const UInt8* p, std::size_t length) {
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
    alignas(16) UInt32 lanes[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), byteSums);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), priorSums);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
    const UInt32 byteTotal = lanes[0][0] + lanes[0][1] + lanes[0][2] + lanes[0][3];
    const UInt32 priorTotal = lanes[1][0] + lanes[1][1] + lanes[1][2] + lanes[1][3];
    const UInt32 weightedTotal = lanes[2][0] + lanes[2][1] + lanes[2][2] + lanes[2][3];
    // Exact modulo 2^32, and the true sums stay below 2^32 within a block.
    s2 += 16 * static_cast<UInt32>(chunks) * s1 + 16 * priorTotal + weightedTotal;
    s1 += byteTotal;
    SumScalar(s1, s2, p, length % 16);
}
#endif

// The wide paths take kChunks chunks of one register (W bytes) each per step, so that
// the sums of the chunks build up in independent registers. Within a step, chunk j
// adds to s2 (kChunks - 1 - j) * W * S_j + T_j beyond what s1 at the start of the
// step gives, with S_j the byte sum of chunk j and T_j its sum weighted W..1. Per
// lane the loop keeps S_j and T_j summed over the steps, and the sum of the byte
// totals before each step; they are combined once per block. A block is a whole
// number of steps of at most 5552 bytes. Declared on every processor: the block
// size below is the same everywhere.
constexpr int kChunks = 2;

#if KEELWARD_ADLER32_WIDE

struct WideSums {
    UInt32 bytes = 0;     // sum over the steps and chunks of S_j
    UInt32 offsets = 0;   // sum over the steps and chunks of (kChunks - 1 - j) * S_j
    UInt32 weighted = 0;  // sum over the steps and chunks of T_j
    UInt32 prior = 0;     // sum over the steps of the byte total before the step

    template <std::size_t kLanes>
    static UInt32 Total(const UInt32 (&lanes)[kLanes]) {
        UInt32 total = 0;
        for (const UInt32 lane : lanes) total += lane;
        return total;
    }

    void AddChunk(int j, UInt32 chunkBytes) {
        bytes += chunkBytes;
        offsets += static_cast<UInt32>(kChunks - 1 - j) * chunkBytes;
    }

    // Exact modulo 2^32, and the true sums stay below 2^32 within a block.
    void AddTo(UInt32& s1, UInt32& s2, std::size_t steps, UInt32 width) const {
        s2 += kChunks * width * (static_cast<UInt32>(steps) * s1 + prior) + width * offsets + weighted;
        s1 += bytes;
    }
};

// vpdpbusd multiplies each byte by its signed 8-bit weight 64..1 and adds groups of
// four into 32-bit lanes; vpsadbw adds eight bytes into each 64-bit lane.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void SumAVX512(UInt32& s1, UInt32& s2, const UInt8* p,
                                                                      std::size_t steps) {
    alignas(64) static constexpr UInt8 kWeights[64] = {64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49,
                                                       48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33,
                                                       32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                                       16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
    const __m512i weights = _mm512_load_si512(kWeights);
    const __m512i zero = _mm512_setzero_si512();
    __m512i bytes[kChunks];
    __m512i weighted[kChunks];
    for (int j = 0; j < kChunks; ++j) bytes[j] = weighted[j] = zero;
    __m512i prior = zero;
    for (std::size_t step = 0; step < steps; ++step, p += 64 * kChunks) {
        __m512i total = bytes[0];
        for (int j = 1; j < kChunks; ++j) total = _mm512_add_epi32(total, bytes[j]);
        prior = _mm512_add_epi32(prior, total);
        for (int j = 0; j < kChunks; ++j) {
            const __m512i chunk = _mm512_loadu_si512(p + 64 * j);
            bytes[j] = _mm512_add_epi32(bytes[j], _mm512_sad_epu8(chunk, zero));
            weighted[j] = _mm512_dpbusd_epi32(weighted[j], chunk, weights);
        }
    }
    alignas(64) UInt32 lanes[16];
    WideSums sums;
    __m512i allWeighted = zero;
    for (int j = 0; j < kChunks; ++j) {
        _mm512_store_si512(lanes, bytes[j]);
        sums.AddChunk(j, WideSums::Total(lanes));
        allWeighted = _mm512_add_epi32(allWeighted, weighted[j]);
    }
    _mm512_store_si512(lanes, allWeighted);
    sums.weighted = WideSums::Total(lanes);
    _mm512_store_si512(lanes, prior);
    sums.prior = WideSums::Total(lanes);
    sums.AddTo(s1, s2, steps, 64);
}

// vpmaddubsw multiplies each byte by its weight 32..1 and adds pairs into 16-bit
// lanes (at most 2 * 255 * 32, no saturation); vpmaddwd by 1 widens them to 32 bits.
__attribute__((target("avx2"))) void SumAVX2(UInt32& s1, UInt32& s2, const UInt8* p, std::size_t steps) {
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i bytes[kChunks];
    __m256i weighted[kChunks];
    for (int j = 0; j < kChunks; ++j) bytes[j] = weighted[j] = zero;
    __m256i prior = zero;
    for (std::size_t step = 0; step < steps; ++step, p += 32 * kChunks) {
        __m256i total = bytes[0];
        for (int j = 1; j < kChunks; ++j) total = _mm256_add_epi32(total, bytes[j]);
        prior = _mm256_add_epi32(prior, total);
        for (int j = 0; j < kChunks; ++j) {
            const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
            bytes[j] = _mm256_add_epi32(bytes[j], _mm256_sad_epu8(chunk, zero));
            weighted[j] = _mm256_add_epi32(weighted[j], _mm256_madd_epi16(_mm256_maddubs_epi16(chunk, weights), ones));
        }
    }
    alignas(32) UInt32 lanes[8];
    WideSums sums;
    __m256i allWeighted = zero;
    for (int j = 0; j < kChunks; ++j) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), bytes[j]);
        sums.AddChunk(j, WideSums::Total(lanes));
        allWeighted = _mm256_add_epi32(allWeighted, weighted[j]);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), allWeighted);
    sums.weighted = WideSums::Total(lanes);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), prior);
    sums.prior = WideSums::Total(lanes);
    sums.AddTo(s1, s2, steps, 32);
}
#endif

// Adds `length` bytes (at most kMaxBlock) to the sums without reducing them, by the
// widest path the processor allows.
void Sum(UInt32& s1, UInt32& s2, const UInt8* p, std::size_t length) {
#if KEELWARD_ADLER32_WIDE
    static const SimdLevel sLevel = ActiveSimdLevel();
    if (sLevel >= SimdLevel::kAVX2) {
        const std::size_t step = (sLevel >= SimdLevel::kAVX512 ? 64 : 32) * kChunks;
        const std::size_t steps = length / step;
        if (steps > 0) {
            (sLevel >= SimdLevel::kAVX512 ? SumAVX512 : SumAVX2)(s1, s2, p, steps);
            p += steps * step;
            length -= steps * step;
        }
    }
#endif
#if defined(__SSE2__)
    if (ActiveSimdLevel() >= SimdLevel::kSSE) return SumVector(s1, s2, p, length);
#endif
    SumScalar(s1, s2, p, length);
}

// The largest block that is a whole number of steps of every path.
constexpr UInt32 kBlock = kMaxBlock / (64 * kChunks) * (64 * kChunks);

}  // namespace

// The block limit only decides how often the sums are reduced; any limit from 1 to
// 5552 gives the same result, so the sums are always reduced after the largest block
// the vector paths take whole (kBlock). That also keeps a larger limit from
// overflowing.
UInt32 Adler32(UInt32 adler, UInt32 /*blockLimit*/, const void* data, UInt32 length) {
    UInt32 s1 = adler & 0xFFFF;
    UInt32 s2 = adler >> 16;
    if (length == 0) return adler;
    const auto* p = static_cast<const UInt8*>(data);
    while (length > 0) {
        const UInt32 n = length < kBlock ? length : kBlock;
        Sum(s1, s2, p, n);
        s1 %= kBase;
        s2 %= kBase;
        p += n;
        length -= n;
    }
    return (s2 << 16) | s1;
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
