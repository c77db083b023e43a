// What CRC32's portable paths (CRC32.cpp) and the carry-less kernels of each vector
// level (CRC32Sse.cpp, CRC32Avx2.cpp, CRC32Avx512.cpp) share: the portable steps the
// kernels fall back on for short inputs, the folding constants, the 128-bit steps
// every level ends with, and the kernels' declarations. Private to the checksums area
// and its tests.
#pragma once

#include <keelward/checksums/CRC32.h>

#include <array>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEELWARD_CRC32_CARRYLESS 1
#endif

namespace keelward::crc32 {

inline constexpr UInt32 kReflectedPolynomial = 0xEDB88320U;

// Each step takes the complemented register `x` and gives it back.
// One byte at a time through kCRC32Table.
UInt32 UpdateBytes(UInt32 x, const UInt8* p, std::size_t length);
// Slicing by 16.
UInt32 UpdateSliced(UInt32 x, const UInt8* p, std::size_t length);

#if KEELWARD_CRC32_CARRYLESS
inline constexpr UInt64 kPolynomial = 0x104C11DB7ULL;  // P = x^32 + x^26 + ... + 1, bit d holds x^d

// x^n mod P.
constexpr UInt64 PowerModP(unsigned n) {
    UInt64 r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0) r ^= kPolynomial;
    }
    return r;
}

// floor(x^64 / P), of degree 32, by long division.
constexpr UInt64 QuotientX64ByP() {
    UInt64 quotient = 0;
    UInt64 remainder = UInt64{1} << 32;  // the coefficients of x^64 down to x^32 of what is left
    for (int degree = 64; degree >= 32; --degree) {
        quotient <<= 1;
        if ((remainder >> 32) != 0) {
            remainder ^= kPolynomial;
            quotient |= 1;
        }
        remainder <<= 1;
    }
    return quotient;
}

// A polynomial of degree at most `top` stored with x^d in bit top-d, the order in
// which the message's bits arrive.
constexpr UInt64 Reflect(UInt64 polynomial, unsigned top) {
    UInt64 reflected = 0;
    for (unsigned d = 0; d <= top; ++d) {
        if (((polynomial >> d) & 1) != 0) reflected |= UInt64{1} << (top - d);
    }
    return reflected;
}
static_assert(Reflect(kPolynomial & 0xFFFFFFFFU, 31) == kReflectedPolynomial);

// A 128-bit register loaded from 16 message bytes holds the coefficient of x^(127-k)
// in bit k; a carry-less product of two such 64-bit halves comes out one place too
// high, i.e. multiplied by x. The fold constant for "multiply by x^n" is therefore
// x^(n-1) mod P, stored with x^d in bit 63-d.
constexpr UInt64 FoldConstant(unsigned n) { return Reflect(PowerModP(n - 1), 63); }

// Folding forward by D bits multiplies the low half (the earlier bytes) of each
// 128-bit lane by x^(D+64) and the high half by x^D.
struct FoldConstants {
    UInt64 low;
    UInt64 high;
};
constexpr FoldConstants FoldBy(unsigned bits) { return {FoldConstant(bits + 64), FoldConstant(bits)}; }
inline constexpr FoldConstants kFold2048 = FoldBy(2048);  // four 512-bit registers ahead
inline constexpr FoldConstants kFold1536 = FoldBy(1536);
inline constexpr FoldConstants kFold1024 = FoldBy(1024);  // four 256-bit registers ahead
inline constexpr FoldConstants kFold768 = FoldBy(768);
inline constexpr FoldConstants kFold512 = FoldBy(512);
inline constexpr FoldConstants kFold384 = FoldBy(384);
inline constexpr FoldConstants kFold256 = FoldBy(256);
inline constexpr FoldConstants kFold128 = FoldBy(128);

// The final reduction of a 128-bit register F to the CRC, F x^32 mod P: its first 64
// bits are folded into the rest by x^96 (both products land in the last 96 bits, the
// rest moved 32 bits on to stand for the factor x^32), the next 32 bits by x^64, and
// the 64 bits left are reduced by Barrett's method with floor(x^64 / P), both stored
// with x^d in bit 32-d.
inline constexpr UInt64 kReduce96 = FoldConstant(96);
inline constexpr UInt64 kReduce64 = FoldConstant(64);
inline constexpr UInt64 kBarrettQuotient = Reflect(QuotientX64ByP(), 32);
inline constexpr UInt64 kBarrettPolynomial = Reflect(kPolynomial, 32);
// The same first step for a 512-bit register: its 64-bit part j (0 to 7) is multiplied
// by x^(64 (7 - j) + 32), the last one too, which moves it 32 bits on.
inline constexpr auto kReduce512 = [] {
    std::array<UInt64, 8> constants{};
    for (unsigned j = 0; j < 8; ++j) constants[j] = FoldConstant(64 * (7 - j) + 32);
    return constants;
}();

// Loaded at offset n (0 to 16), the first 16 bytes move a register's first n bytes to
// its end; loaded at 16 + n, they move its bytes n onward to the start and set the top
// bit where the register ends.
inline constexpr UInt8 kShifts[48] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                      0x80, 0x80, 0x80, 0x80, 0,    1,    2,    3,    4,    5,    6,    7,
                                      8,    9,    10,   11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80,
                                      0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The instruction sets of each level's kernels, as function attributes: the files are
// built for the baseline, so that nothing compiled for a level can end up in code that
// runs on processors without it.
#define KEELWARD_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))

#define KEELWARD_TARGET_VPCLMUL256 __attribute__((target("avx2,pclmul,vpclmulqdq")))

#define KEELWARD_TARGET_VPCLMUL512 __attribute__((target("avx512f,avx512bw,avx512vl,pclmul,vpclmulqdq")))

KEELWARD_TARGET_PCLMUL inline __m128i Constants128(FoldConstants k) {
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

KEELWARD_TARGET_PCLMUL inline __m128i Fold(__m128i x, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(x, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

KEELWARD_TARGET_PCLMUL inline __m128i Load128(const UInt8* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The register enters by being added to the first four message bytes.
KEELWARD_TARGET_PCLMUL inline __m128i Start128(UInt32 x, const UInt8* p) {
    return _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(x)));
}

// The CRC register for a 128-bit value that carries the factor x^32 already and whose
// first 32 bits are clear.
KEELWARD_TARGET_PCLMUL inline UInt32 Reduce96(__m128i f96) {
    const __m128i constants = _mm_set_epi64x(static_cast<long long>(kReduce64), 0);
    // Only the high half matters from here on; the low half is left as it is.
    const __m128i f64 = _mm_xor_si128(_mm_clmulepi64_si128(f96, constants, 0x10), f96);
    const __m128i barrett =
        _mm_set_epi64x(static_cast<long long>(kBarrettPolynomial), static_cast<long long>(kBarrettQuotient));
    // The quotient's 32 bits lie in the product's first 32; the rest are cleared.
    const __m128i quotient = _mm_blend_epi16(_mm_setzero_si128(), _mm_clmulepi64_si128(f64, barrett, 0x01), 0x03);
    const __m128i product = _mm_clmulepi64_si128(quotient, barrett, 0x10);
    return static_cast<UInt32>(_mm_extract_epi32(_mm_xor_si128(product, _mm_bsrli_si128(f64, 8)), 1));
}

// The CRC register for the 128-bit value `f`, f x^32 mod P.
KEELWARD_TARGET_PCLMUL inline UInt32 Reduce(__m128i f) {
    const __m128i constants = _mm_set_epi64x(0, static_cast<long long>(kReduce96));
    const __m128i rest = _mm_bslli_si128(_mm_bsrli_si128(f, 8), 4);
    return Reduce96(_mm_xor_si128(_mm_clmulepi64_si128(f, constants, 0x00), rest));
}

// `folded` followed by the `count` (0 to 16) bytes at the end of `last`: the first
// `count` bytes of `folded` move on by one register, the others join the new bytes.
KEELWARD_TARGET_PCLMUL inline __m128i Append(__m128i folded, __m128i last, std::size_t count) {
    const __m128i toEnd = Load128(kShifts + count);
    const __m128i toStart = Load128(kShifts + 16 + count);
    const __m128i head = _mm_shuffle_epi8(folded, toEnd);
    const __m128i rest = _mm_blendv_epi8(_mm_shuffle_epi8(folded, toStart), last, toStart);
    return Fold(head, Constants128(kFold128), rest);
}

// The kernels of the vector levels, which CRC32.cpp picks by ActiveSimdLevel; each
// takes any length.
KEELWARD_TARGET_PCLMUL UInt32 UpdateCarryLess(UInt32 x, const UInt8* p, std::size_t length);
KEELWARD_TARGET_VPCLMUL256 UInt32 UpdateCarryLess256(UInt32 x, const UInt8* p, std::size_t length);
KEELWARD_TARGET_VPCLMUL512 UInt32 UpdateCarryLess512(UInt32 x, const UInt8* p, std::size_t length);
// The end every level's folding comes to (see CRC32Sse.cpp).
KEELWARD_TARGET_PCLMUL UInt32 Finish(__m128i folded, const UInt8* p, std::size_t length);
#endif

}  // namespace keelward::crc32
