#include <keelward/checksums/CRC32.h>
#include <keelward/checksums/SimdLevel.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEELWARD_CRC32_CARRYLESS 1
#endif

// Speed. The classic loop makes one table lookup per byte and is bound by the
// latency of that chain (about 9 times slower than zlib here). Two faster methods
// share the same table:
//  - Slicing by 16: fifteen further tables, derived from kCRC32Table's polynomial at
//    compile time, give the CRC of a byte followed by 1 to 15 zero bytes, so sixteen
//    independent lookups advance the CRC by 16 bytes at once. Portable; the fallback.
//  - Carry-less multiplication, chosen at run time by ActiveSimdLevel: four
//    registers of 128 bits (PCLMULQDQ), 256 or 512 bits (VPCLMULQDQ) are folded
//    forward four registers per step by multiplying each 64-bit half with x^n mod P,
//    which keeps their value modulo the polynomial; the constants are derived below
//    from P at compile time. The registers are then folded into one 128-bit lane,
//    and its 16 bytes and the tail go through the table, which yields the exact CRC
//    without a separate Barrett reduction.
// All are checked against the byte-at-a-time definition over every length and
// alignment in the tests.

namespace keelward {

namespace {

constexpr UInt32 kReflectedPolynomial = 0xEDB88320U;

constexpr UInt32 TableEntry(UInt32 i) {
    UInt32 x = i;
    for (int bit = 0; bit < 8; ++bit) x = (x & 1) != 0 ? (x >> 1) ^ kReflectedPolynomial : x >> 1;
    return x;
}

// kSlices[k][b]: the CRC register after byte b followed by k zero bytes.
constexpr std::array<std::array<UInt32, 256>, 16> MakeSlices() {
    std::array<std::array<UInt32, 256>, 16> slices{};
    for (UInt32 b = 0; b < 256; ++b) slices[0][b] = TableEntry(b);
    for (std::size_t k = 1; k < 16; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const UInt32 previous = slices[k - 1][b];
            slices[k][b] = (previous >> 8) ^ slices[0][previous & 0xFF];
        }
    }
    return slices;
}
constexpr auto kSlices = MakeSlices();
static_assert(kSlices[0][1] == 0x77073096U && kSlices[0][255] == 0x2D02EF8DU);

inline UInt32 Load32LE(const UInt8* p) {
    return UInt32{p[0]} | UInt32{p[1]} << 8 | UInt32{p[2]} << 16 | UInt32{p[3]} << 24;
}

// One byte at a time through kCRC32Table; `x` is the complemented register.
UInt32 UpdateBytes(UInt32 x, const UInt8* p, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) x = kCRC32Table[(x ^ p[i]) & 0xFF] ^ (x >> 8);
    return x;
}

// The register after 16 bytes given as four little-endian words, the register
// already added to the first.
inline UInt32 Slice16(UInt32 a, UInt32 b, UInt32 c, UInt32 d) {
    const auto& t = kSlices;
    return t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^ t[11][b & 0xFF] ^
           t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^
           t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^
           t[0][d >> 24];
}

UInt32 UpdateSliced(UInt32 x, const UInt8* p, std::size_t length) {
    for (; length >= 16; p += 16, length -= 16) {
        x = Slice16(Load32LE(p) ^ x, Load32LE(p + 4), Load32LE(p + 8), Load32LE(p + 12));
    }
    return UpdateBytes(x, p, length);
}

#if KEELWARD_CRC32_CARRYLESS

// x^n mod P with P = x^32 + x^26 + ... + 1 in normal bit order (bit d holds x^d).
constexpr UInt64 PowerModP(unsigned n) {
    UInt64 r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0) r ^= 0x104C11DB7ULL;
    }
    return r;
}

// A 128-bit register loaded from 16 message bytes holds the coefficient of x^(127-k)
// in bit k; a carry-less product of two such 64-bit halves comes out one place too
// high, i.e. multiplied by x. The fold constant for "multiply by x^n" is therefore
// x^(n-1) mod P, stored with x^d in bit 63-d.
constexpr UInt64 FoldConstant(unsigned n) {
    const UInt64 poly = PowerModP(n - 1);
    UInt64 reflected = 0;
    for (unsigned d = 0; d < 32; ++d) {
        if (((poly >> d) & 1) != 0) reflected |= UInt64{1} << (63 - d);
    }
    return reflected;
}

// Folding forward by D bits multiplies the low half (the earlier bytes) of each
// 128-bit lane by x^(D+64) and the high half by x^D.
struct FoldConstants {
    UInt64 low;
    UInt64 high;
};
constexpr FoldConstants FoldBy(unsigned bits) { return {FoldConstant(bits + 64), FoldConstant(bits)}; }
constexpr FoldConstants kFold2048 = FoldBy(2048);  // four 512-bit registers ahead
constexpr FoldConstants kFold1536 = FoldBy(1536);
constexpr FoldConstants kFold1024 = FoldBy(1024);  // four 256-bit registers ahead
constexpr FoldConstants kFold768 = FoldBy(768);
constexpr FoldConstants kFold512 = FoldBy(512);
constexpr FoldConstants kFold384 = FoldBy(384);
constexpr FoldConstants kFold256 = FoldBy(256);
constexpr FoldConstants kFold128 = FoldBy(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Constants128(FoldConstants k) {
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(x, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load128(const UInt8* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The register enters by being added to the first four message bytes.
__attribute__((target("pclmul,sse2"))) inline __m128i Start128(UInt32 x, const UInt8* p) {
    return _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(x)));
}

// Folds the remaining whole 16-byte blocks into `folded`, whose value stands for the
// bytes before `p`; the last 16 folded bytes and the tail then go through the table,
// which yields the exact CRC without a separate Barrett reduction.
__attribute__((target("pclmul,sse2"))) UInt32 Finish(__m128i folded, const UInt8* p, std::size_t length) {
    const __m128i k128 = Constants128(kFold128);
    for (; length >= 16; p += 16, length -= 16) folded = Fold(folded, k128, Load128(p));
    // Taken out of the register word by word: reloading a stored register in pieces
    // stalls store forwarding.
    const UInt32 x = Slice16(static_cast<UInt32>(_mm_cvtsi128_si32(folded)),
                             static_cast<UInt32>(_mm_cvtsi128_si32(_mm_srli_si128(folded, 4))),
                             static_cast<UInt32>(_mm_cvtsi128_si32(_mm_srli_si128(folded, 8))),
                             static_cast<UInt32>(_mm_cvtsi128_si32(_mm_srli_si128(folded, 12))));
    return UpdateSliced(x, p, length);
}

// Four 128-bit lanes, 64 bytes per step. Requires length >= 64.
__attribute__((target("pclmul,sse2"))) UInt32 UpdateCarryLess(UInt32 x, const UInt8* p, std::size_t length) {
    const __m128i k512 = Constants128(kFold512);
    const __m128i k128 = Constants128(kFold128);
    __m128i x0 = Start128(x, p);
    __m128i x1 = Load128(p + 16);
    __m128i x2 = Load128(p + 32);
    __m128i x3 = Load128(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x0 = Fold(x0, k512, Load128(p));
        x1 = Fold(x1, k512, Load128(p + 16));
        x2 = Fold(x2, k512, Load128(p + 32));
        x3 = Fold(x3, k512, Load128(p + 48));
    }
    // The products of the three folds do not wait for each other.
    x3 = Fold(x0, Constants128(kFold384), Fold(x1, Constants128(kFold256), Fold(x2, k128, x3)));
    return Finish(x3, p, length);
}

#define KEELWARD_TARGET_VPCLMUL256 __attribute__((target("avx2,pclmul,vpclmulqdq")))

KEELWARD_TARGET_VPCLMUL256 inline __m256i Load256(const UInt8* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KEELWARD_TARGET_VPCLMUL256 inline __m256i Fold256(__m256i x, __m256i constants, __m256i next) {
    const __m256i low = _mm256_clmulepi64_epi128(x, constants, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(x, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

// Four 256-bit registers, 128 bytes per step. Requires length >= 128.
KEELWARD_TARGET_VPCLMUL256 UInt32 UpdateCarryLess256(UInt32 x, const UInt8* p, std::size_t length) {
    const __m256i k1024 = _mm256_broadcastsi128_si256(Constants128(kFold1024));
    const __m256i k256 = _mm256_broadcastsi128_si256(Constants128(kFold256));
    __m256i x0 = _mm256_xor_si256(Load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(x))));
    __m256i x1 = Load256(p + 32);
    __m256i x2 = Load256(p + 64);
    __m256i x3 = Load256(p + 96);
    p += 128;
    length -= 128;
    for (; length >= 128; p += 128, length -= 128) {
        x0 = Fold256(x0, k1024, Load256(p));
        x1 = Fold256(x1, k1024, Load256(p + 32));
        x2 = Fold256(x2, k1024, Load256(p + 64));
        x3 = Fold256(x3, k1024, Load256(p + 96));
    }
    x3 = Fold256(x0, _mm256_broadcastsi128_si256(Constants128(kFold768)),
                 Fold256(x1, _mm256_broadcastsi128_si256(Constants128(kFold512)), Fold256(x2, k256, x3)));
    for (; length >= 32; p += 32, length -= 32) x3 = Fold256(x3, k256, Load256(p));
    const __m128i folded = Fold(_mm256_castsi256_si128(x3), Constants128(kFold128), _mm256_extracti128_si256(x3, 1));
    return Finish(folded, p, length);
}

#define KEELWARD_TARGET_VPCLMUL512 __attribute__((target("avx512f,avx512vl,pclmul,vpclmulqdq")))

KEELWARD_TARGET_VPCLMUL512 inline __m512i Load512(const UInt8* p) { return _mm512_loadu_si512(p); }

KEELWARD_TARGET_VPCLMUL512 inline __m512i Fold512(__m512i x, __m512i constants, __m512i next) {
    const __m512i low = _mm512_clmulepi64_epi128(x, constants, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(x, constants, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

// Written out rather than broadcast: GCC 12 warns of an uninitialized value inside
// _mm512_broadcast_i32x4 (and the 256-bit extracts, hence the store below).
KEELWARD_TARGET_VPCLMUL512 inline __m512i Constants512(FoldConstants k) {
    const auto low = static_cast<long long>(k.low);
    const auto high = static_cast<long long>(k.high);
    return _mm512_set4_epi64(high, low, high, low);
}

// Four 512-bit registers, 256 bytes per step. Requires length >= 256.
KEELWARD_TARGET_VPCLMUL512 UInt32 UpdateCarryLess512(UInt32 x, const UInt8* p, std::size_t length) {
    const __m512i k2048 = Constants512(kFold2048);
    const __m512i k512 = Constants512(kFold512);
    __m512i x0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(x))));
    __m512i x1 = Load512(p + 64);
    __m512i x2 = Load512(p + 128);
    __m512i x3 = Load512(p + 192);
    p += 256;
    length -= 256;
    for (; length >= 256; p += 256, length -= 256) {
        x0 = Fold512(x0, k2048, Load512(p));
        x1 = Fold512(x1, k2048, Load512(p + 64));
        x2 = Fold512(x2, k2048, Load512(p + 128));
        x3 = Fold512(x3, k2048, Load512(p + 192));
    }
    x3 = Fold512(x0, Constants512(kFold1536), Fold512(x1, Constants512(kFold1024), Fold512(x2, k512, x3)));
    for (; length >= 64; p += 64, length -= 64) x3 = Fold512(x3, k512, Load512(p));
    // The four lanes stand 384, 256, 128 and 0 bits before the end.
    const __m512i lanes =
        _mm512_setr_epi64(static_cast<long long>(kFold384.low), static_cast<long long>(kFold384.high),
                          static_cast<long long>(kFold256.low), static_cast<long long>(kFold256.high),
                          static_cast<long long>(kFold128.low), static_cast<long long>(kFold128.high), 0, 0);
    const __m512i low = _mm512_clmulepi64_epi128(x3, lanes, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(x3, lanes, 0x11);
    // The last lane is multiplied by 0 above and enters unchanged.
    const __m512i sum = _mm512_ternarylogic_epi64(low, high, _mm512_maskz_mov_epi64(0xC0, x3), 0x96);
    alignas(64) UInt8 bytes[64];
    _mm512_store_si512(bytes, sum);
    const __m128i folded = _mm_xor_si128(_mm_xor_si128(Load128(bytes), Load128(bytes + 16)),
                                         _mm_xor_si128(Load128(bytes + 32), Load128(bytes + 48)));
    return Finish(folded, p, length);
}

using Update = UInt32 (*)(UInt32 x, const UInt8* p, std::size_t length);

// The widest folding the processor allows, and the least length it takes.
struct Kernel {
    Update update;
    std::size_t minimum;
};

Kernel ChooseKernel() {
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512) return {UpdateCarryLess512, 256};
    if (level >= SimdLevel::kAVX2 && __builtin_cpu_supports("vpclmulqdq") != 0) return {UpdateCarryLess256, 128};
    if (level >= SimdLevel::kSSE) return {UpdateCarryLess, 64};
    return {UpdateSliced, 0};
}

#endif

}  // namespace

#define KEELWARD_CRC_4(i) TableEntry(i), TableEntry(i + 1), TableEntry(i + 2), TableEntry(i + 3)
#define KEELWARD_CRC_16(i) KEELWARD_CRC_4(i), KEELWARD_CRC_4(i + 4), KEELWARD_CRC_4(i + 8), KEELWARD_CRC_4(i + 12)
#define KEELWARD_CRC_64(i) KEELWARD_CRC_16(i), KEELWARD_CRC_16(i + 16), KEELWARD_CRC_16(i + 32), KEELWARD_CRC_16(i + 48)
UInt32 kCRC32Table[256] = {KEELWARD_CRC_64(0), KEELWARD_CRC_64(64), KEELWARD_CRC_64(128), KEELWARD_CRC_64(192)};
#undef KEELWARD_CRC_64
#undef KEELWARD_CRC_16
#undef KEELWARD_CRC_4

const UInt8 kPolyTerms[14] = {0, 1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26};

std::atomic<Boolean> gCRC32TableInitialized{0};

namespace {

// Builds the table from kPolyTerms. The built values equal the table's initial
// contents, so an entry is written only if it differs: readers running CRC32 at the
// same time then never race with a write. The once-flag makes concurrent first
// calls wait for the single build.
void CRC32MakeTable() {
    static std::once_flag sOnce;
    std::call_once(sOnce, [] {
        UInt32 polynomial = 0;
        for (const UInt8 n : kPolyTerms) polynomial |= UInt32{1} << (31 - n);
        for (UInt32 i = 0; i < 256; ++i) {
            UInt32 x = i;
            for (int bit = 0; bit < 8; ++bit) x = (x & 1) != 0 ? (x >> 1) ^ polynomial : x >> 1;
            if (kCRC32Table[i] != x) kCRC32Table[i] = x;
        }
        gCRC32TableInitialized.store(1, std::memory_order_release);
    });
}

}  // namespace

UInt32 CRC32(UInt32 crc, const void* data, UInt32 length) {
    if (length == 0) return 0;
    const auto* p = static_cast<const UInt8*>(data);
    UInt32 x = ~crc;
#if KEELWARD_CRC32_CARRYLESS
    static const Kernel sKernel = ChooseKernel();
    // Shorter inputs go to the 128-bit folding, which is the fastest for them.
    if (length >= sKernel.minimum) return ~sKernel.update(x, p, length);
    if (length >= 64 && sKernel.minimum > 64) return ~UpdateCarryLess(x, p, length);
#endif
    return ~UpdateSliced(x, p, length);
}

UInt32 CRC32Dynamic(UInt32 crc, const void* data, UInt32 length) {
    if (gCRC32TableInitialized.load(std::memory_order_acquire) == 0) CRC32MakeTable();
    return CRC32(crc, data, length);
}

}  // namespace keelward
