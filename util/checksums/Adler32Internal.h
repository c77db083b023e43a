// What Adler32's portable paths (Adler32.cpp) and the kernels of each vector level
// (Adler32Sse.cpp, Adler32Avx2.cpp, Adler32Avx512.cpp) share: the block sizes, the
// sums, the loop over blocks, the chunked loop the wide levels build with their own
// operations, and the kernels' declarations. Private to the checksums area and its
// tests.
#pragma once

#include <keelward/checksums/Adler32.h>

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEELWARD_ADLER32_WIDE 1
#endif

namespace keelward::adler32 {

inline constexpr UInt32 kBase = 65521;  // the largest prime below 2^16
// The most bytes after which neither sum can have overflowed 32 bits, even when the
// running value's halves start at 0xFFFF.
inline constexpr UInt32 kMaxBlock = 5552;
// The wide paths keep their sums in lanes, each of which grows far slower than the
// sums, and combine them in 64 bits. A block of this many bytes keeps every lane and
// every total of lanes below 2^32 (the largest, the byte totals before each step of
// b bytes added up, stays below 255 * 32768^2 / 2b, 2^30 for the smallest step of
// 128 bytes), and makes the combining rare.
inline constexpr UInt32 kWideBlock = 32768;

// The two sums, passed and returned by value so that they stay in registers.
struct Sums {
    UInt32 s1;
    UInt32 s2;
};

// Adds `length` bytes to the sums without reducing them, a machine word at a time.
Sums SumScalar(Sums sums, const UInt8* p, std::size_t length);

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
// The instruction sets of each level's kernels, as function attributes: the files are
// built for the baseline, so that nothing compiled for a level can end up in code that
// runs on processors without it.
#define KEELWARD_TARGET_ADLER_SSE2 __attribute__((target("sse2")))
#define KEELWARD_TARGET_ADLER_AVX2 __attribute__((target("avx2")))
#define KEELWARD_TARGET_ADLER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni")))

// The vector operations of one instruction set, for the shared shapes below. They take
// and give registers by reference: the templates, built for no particular set, then
// pass none by value, whose calling convention would depend on the set.

// Interleave32 and Interleave64 add the lanes of a and b so that, 128 bits at a time,
// four registers become one whose lane i holds parts of register i; StoreTotals adds
// the 128-bit parts of that into four sums.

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

// The wide paths take kChunks chunks of one register (W bytes) each per step, so that
// the sums of the chunks build up in independent registers. Chunk k of a block adds to
// s2 W (s1 + S_0 + ... + S_(k-1)) + T_k, with S_i the byte sum of chunk i and T_k its
// sum weighted W..1. Per lane the loop keeps S and T summed over the chunks and the
// byte total before each step; the chunks within a step add (kChunks - 1 - j) S_j
// to that, kept per chunk position j. Single chunks then take what is left, the last
// one read under a mask where the processor can, and the sums are combined once per
// block (at most kWideBlock bytes).
inline constexpr int kChunks = 4;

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

// The kernels of the vector levels, which Adler32.cpp picks by ActiveSimdLevel.
// SumVector adds `length` bytes as SumScalar does, 16 at a time (at most kMaxBlock);
// the Update kernels continue a running value over any length.
KEELWARD_TARGET_ADLER_SSE2 Sums SumVector(Sums sums, const UInt8* p, std::size_t length);
KEELWARD_TARGET_ADLER_AVX2 UInt32 UpdateAVX2(UInt32 adler, const UInt8* p, UInt32 length);
KEELWARD_TARGET_ADLER_AVX512 UInt32 UpdateAVX512(UInt32 adler, const UInt8* p, UInt32 length);
#endif

}  // namespace keelward::adler32
