// Adler-32 by a portable path a machine word at a time, or by the kernels of each
// vector level, in Adler32Sse.cpp, Adler32Avx2.cpp and Adler32Avx512.cpp.
#include <keelward/checksums/Adler32.h>
#include "util/checksums/Adler32Internal.h"
#include "util/cpu/SimdLevelInternal.h"

#include <cstddef>
#include <type_traits>

namespace keelward {

using namespace adler32;

namespace {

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

}  // namespace

namespace adler32 {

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

}  // namespace adler32

namespace {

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
