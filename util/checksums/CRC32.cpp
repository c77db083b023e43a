#include <keelward/checksums/CRC32.h>
#include "util/checksums/CRC32Internal.h"
#include "util/cpu/SimdLevelInternal.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>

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
// alignment in the tests. The carry-less kernels of each level live in CRC32Sse.cpp,
// CRC32Avx2.cpp and CRC32Avx512.cpp.

namespace keelward {

using namespace crc32;

namespace {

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

// The lookups of the four bytes of `word` in the tables for `zeros` to `zeros` - 3
// zero bytes after them, combined.
inline UInt32 SliceWord(UInt32 word, std::size_t zeros) {
    const auto& t = kSlices;
    return (t[zeros][word & 0xFF] ^ t[zeros - 1][(word >> 8) & 0xFF]) ^
           (t[zeros - 2][(word >> 16) & 0xFF] ^ t[zeros - 3][word >> 24]);
}

}  // namespace

namespace crc32 {

// One byte at a time through kCRC32Table; `x` is the complemented register.
UInt32 UpdateBytes(UInt32 x, const UInt8* p, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) x = kCRC32Table[(x ^ p[i]) & 0xFF] ^ (x >> 8);
    return x;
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

}  // namespace crc32

namespace {

using Update = UInt32 (*)(UInt32 x, const UInt8* p, std::size_t length);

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
