#include <keelward/checksums/CRC32.h>
#include <keelward/cpu/SimdLevelInternal.h>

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
//    from P at compile time. The registers are then folded into one 128-bit lane;
//    a tail shorter than 16 bytes joins it as one more block, read so that it ends
//    at the last byte, and two more multiplications and Barrett's reduction give the
//    CRC. Inputs shorter than 16 bytes are read under a mask where AVX-512 allows.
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

using Update = UInt32 (*)(UInt32 x, const UInt8* p, std::size_t length);

// One byte at a time through kCRC32Table; `x` is the complemented register.
UInt32 UpdateBytes(UInt32 x, const UInt8* p, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) x = kCRC32Table[(x ^ p[i]) & 0xFF] ^ (x >> 8);
    return x;
}

// The lookups of the four bytes of `word` in the tables for `zeros` to `zeros` - 3
// zero bytes after them, combined.
inline UInt32 SliceWord(UInt32 word, std::size_t zeros) {
    const auto& t = kSlices;
    return (t[zeros][word & 0xFF] ^ t[zeros - 1][(word >> 8) & 0xFF]) ^
           (t[zeros - 2][(word >> 16) & 0xFF] ^ t[zeros - 3][word >> 24]);
}

// Only the first word depends on the register: the other twelve lookups are combined
// on their own, so that the chain from one step's register to the next holds four
// lookups and three combinations rather than all sixteen.
UInt32 UpdateSliced(UInt32 x, const UInt8* p, std::size_t length) {
    for (; length >= 16; p += 16, length -= 16) {
        const UInt32 rest =
            SliceWord(Load32LE(p + 4), 11) ^ SliceWord(Load32LE(p + 8), 7) ^ SliceWord(Load32LE(p + 12), 3);
        x = SliceWord(Load32LE(p) ^ x, 15) ^ rest;
    }
    return UpdateBytes(x, p, length);
}

#if KEELWARD_CRC32_CARRYLESS

constexpr UInt64 kPolynomial = 0x104C11DB7ULL;  // P = x^32 + x^26 + ... + 1, bit d holds x^d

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
constexpr FoldConstants kFold2048 = FoldBy(2048);  // four 512-bit registers ahead
constexpr FoldConstants kFold1536 = FoldBy(1536);
constexpr FoldConstants kFold1024 = FoldBy(1024);  // four 256-bit registers ahead
constexpr FoldConstants kFold768 = FoldBy(768);
constexpr FoldConstants kFold512 = FoldBy(512);
constexpr FoldConstants kFold384 = FoldBy(384);
constexpr FoldConstants kFold256 = FoldBy(256);
constexpr FoldConstants kFold128 = FoldBy(128);

// The final reduction of a 128-bit register F to the CRC, F x^32 mod P: its first 64
// bits are folded into the rest by x^96 (both products land in the last 96 bits, the
// rest moved 32 bits on to stand for the factor x^32), the next 32 bits by x^64, and
// the 64 bits left are reduced by Barrett's method with floor(x^64 / P), both stored
// with x^d in bit 32-d.
constexpr UInt64 kReduce96 = FoldConstant(96);
constexpr UInt64 kReduce64 = FoldConstant(64);
constexpr UInt64 kBarrettQuotient = Reflect(QuotientX64ByP(), 32);
constexpr UInt64 kBarrettPolynomial = Reflect(kPolynomial, 32);
// The same first step for a 512-bit register: its 64-bit part j (0 to 7) is multiplied
// by x^(64 (7 - j) + 32), the last one too, which moves it 32 bits on.
constexpr auto kReduce512 = [] {
    std::array<UInt64, 8> constants{};
    for (unsigned j = 0; j < 8; ++j) constants[j] = FoldConstant(64 * (7 - j) + 32);
    return constants;
}();

// Loaded at offset n (0 to 16), the first 16 bytes move a register's first n bytes to
// its end; loaded at 16 + n, they move its bytes n onward to the start and set the top
// bit where the register ends.
constexpr UInt8 kShifts[48] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                               0x80, 0x80, 0x80, 0x80, 0,    1,    2,    3,    4,    5,    6,    7,
                               8,    9,    10,   11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80,
                               0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

#define KEELWARD_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))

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

// Folds the remaining whole 16-byte blocks into `folded`, whose value stands for at
// least 16 bytes before `p`, then the tail, read as the last 16 bytes, and reduces.
KEELWARD_TARGET_PCLMUL UInt32 Finish(__m128i folded, const UInt8* p, std::size_t length) {
    const __m128i k128 = Constants128(kFold128);
    for (; length >= 16; p += 16, length -= 16) folded = Fold(folded, k128, Load128(p));
    if (length != 0) folded = Append(folded, Load128(p + length - 16), length);
    return Reduce(folded);
}

// Four 128-bit lanes, 64 bytes per step, for 64 bytes or more; one lane for fewer.
KEELWARD_TARGET_PCLMUL UInt32 UpdateCarryLess(UInt32 x, const UInt8* p, std::size_t length) {
    if (length < 16) return UpdateSliced(x, p, length);
    if (length < 64) return Finish(Start128(x, p), p + 16, length - 16);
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

// Four 256-bit registers, 128 bytes per step, for 128 bytes or more.
KEELWARD_TARGET_VPCLMUL256 UInt32 UpdateCarryLess256(UInt32 x, const UInt8* p, std::size_t length) {
    if (length < 128) return UpdateCarryLess(x, p, length);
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

#define KEELWARD_TARGET_VPCLMUL512 __attribute__((target("avx512f,avx512bw,avx512vl,pclmul,vpclmulqdq")))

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

#endif

// The widest folding the processor allows; every kernel takes any length.
Update ChooseKernel() {
#if KEELWARD_CRC32_CARRYLESS
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512) return UpdateCarryLess512;
    if (level >= SimdLevel::kAVX2 && __builtin_cpu_supports("vpclmulqdq") != 0) return UpdateCarryLess256;
    if (level >= SimdLevel::kSSE) return UpdateCarryLess;
#endif
    return UpdateSliced;
}

// The kernel every call goes through. It starts as a stand-in that chooses the kernel,
// puts it in its place and runs it; threads that make the first calls together all
// choose the same one. A plain load per call, where a guarded static would add a
// check and keep the caller from being a leaf.
UInt32 ChooseAndUpdate(UInt32 x, const UInt8* p, std::size_t length);
std::atomic<Update> gUpdate{ChooseAndUpdate};

UInt32 ChooseAndUpdate(UInt32 x, const UInt8* p, std::size_t length) {
    const Update update = ChooseKernel();
    gUpdate.store(update, std::memory_order_relaxed);
    return update(x, p, length);
}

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
    return ~gUpdate.load(std::memory_order_relaxed)(~crc, static_cast<const UInt8*>(data), length);
}

UInt32 CRC32Dynamic(UInt32 crc, const void* data, UInt32 length) {
    if (gCRC32TableInitialized.load(std::memory_order_acquire) == 0) CRC32MakeTable();
    return CRC32(crc, data, length);
}

}  // namespace keelward
