// UTF-8 validation and the conversions between UTF-8, UTF-16 and Latin-1.
//
// Every routine has a portable path written byte by byte (unit by unit for UTF-16),
// which defines its results; the vector paths below must give the same statuses,
// lengths and bytes. ActiveSimdLevel() picks them once per process:
//  - UTF8Valid: the published lookup-table check (three nibble tables over each byte
//    pair; at AVX-512 the two nibble tables of the first byte merged into one of
//    whole bytes) runs over 4 KiB chunks at 64, 32 or 16 bytes a register (AVX-512,
//    AVX2, SSSE3 at the SSE level), four registers at a time, ASCII with one test for
//    the four; a chunk's faults gather in a register tested at its end. A chunk the
//    tables flag, which holds a fault or a five- or six-byte form they do not know,
//    is checked again by exact register masks (AVX-512, AVX2), and the fault's
//    status then comes from the byte-by-byte path.
//  - UTF-8 to UTF-16: with any vector unit, decoded straight into a block of one
//    UniChar per byte (which no text exceeds), then shrunk in place by realloc, with
//    no size pass. With AVX-512, 64 bytes loaded and 60 decoded a step: checked by
//    masks, each byte widened to a 16-bit lane where the UniChar of the character it
//    ends is built from it and the two bytes before, and those lanes compressed; a
//    fault refuses the text at once. AVX2 and SSE4.1 do the same over 32 and 16 bytes
//    (29 and 13 a step, one less with a four-byte lead), loading the text one and two
//    bytes earlier for the bytes before and packing lanes through a table of
//    shuffles. Without a vector unit, a size pass, then character by character.
//  - UTF-16 to UTF-8: with any vector unit, encoded straight into a block of three
//    bytes a unit (the most a unit takes), checking surrogate pairing on the way, then
//    shrunk in place by realloc. With AVX-512, 64 ASCII units narrowed at once, 32
//    units below U+0800 in 16-bit lanes, else 16 units in 32-bit lanes (a pair's bytes
//    from its low surrogate), compressed by vpcompressb. With AVX2 and SSE4.1, 32 or
//    16 ASCII units packed at once, else 16 or 8 units without surrogates: below
//    U+0800 in 16-bit lanes, else each unit's bytes built side by side in 16-bit
//    lanes and joined into 32-bit lanes, packed through tables of shuffles chosen by
//    their lengths; units among surrogates go one by one. Without a vector unit, a
//    size pass that checks pairing, then a table encodes each unit.
#include <keelward/strings/Transcoding.h>
#include <keelward/checksums/SimdLevel.h>
#include <keelward/strings/LaneCounterInternal.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEELWARD_TRANSCODING_WIDE 1
#endif

namespace keelward {
namespace {

constexpr bool kHostIsBigEndian = std::endian::native == std::endian::big;

inline UInt16 Swap16(UInt16 u) { return static_cast<UInt16>((u << 8) | (u >> 8)); }

template <bool kSwap>
inline UInt16 LoadUnit(const UniChar* p) {
    UInt16 u;
    std::memcpy(&u, p, sizeof u);
    return kSwap ? Swap16(u) : u;
}

template <bool kSwap>
inline void StoreUnit(UniChar* p, UInt16 u) {
    if constexpr (kSwap) u = Swap16(u);
    std::memcpy(p, &u, sizeof u);
}

// Whether UTF-16 in the order named by `selector` (not the mark selector) differs
// from the host's.
inline bool SelectorSwaps(UInt32 selector) {
    if (selector == kUTF16BigEndian) return !kHostIsBigEndian;
    if (selector == kUTF16LittleEndian) return kHostIsBigEndian;
    return false;
}

inline SInt32 MeasureIfAuto(const char* text, UInt32& length) {
    if (text == nullptr) return length == 0 ? kNoErr : kErrParam;
    if (length == kAutoLength) length = static_cast<UInt32>(std::strlen(text));
    return kNoErr;
}

// Largest result, in bytes, whose length and terminator the interfaces can describe.
constexpr size_t kMaxResultLength = std::numeric_limits<UInt32>::max() - 1;

// Hands a finished result to the caller, or frees it when the caller did not ask for it.
template <typename T>
void HandOver(T* buffer, size_t length, T** outText, UInt32* outLength) {
    if (outLength != nullptr) *outLength = static_cast<UInt32>(length);
    if (outText != nullptr) {
        *outText = buffer;
    } else {
        std::free(buffer);
    }
}

#if defined(__SSE2__)
inline __m128i Load16(const UInt8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned HighBits16(const UInt8* p) { return static_cast<unsigned>(_mm_movemask_epi8(Load16(p))); }
#else
inline unsigned HighBits16(const UInt8* p) {
    unsigned mask = 0;
    for (unsigned k = 0; k < 16; ++k) mask |= unsigned(p[k] >> 7) << k;
    return mask;
}
#endif

// ---------------------------------------------------------------------------------
// UTF8Valid: the library's own rules (see the header).

struct LeadInfo {
    UInt8 following;     // continuation bytes that follow; 0xFF: not a lead byte
    UInt8 overlongMask;  // bits of which the first continuation byte must have one
};

constexpr std::array<LeadInfo, 256> MakeLeadTable() {
    std::array<LeadInfo, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        LeadInfo info{0xFF, 0};
        if (b < 0x80)
            info = {0, 0};
        else if ((b & 0xE0) == 0xC0)
            info = {1, 0};
        else if ((b & 0xF0) == 0xE0)
            info = {2, UInt8(b == 0xE0 ? 0x20 : 0)};
        else if ((b & 0xF8) == 0xF0)
            info = {3, UInt8(b == 0xF0 ? 0x30 : 0)};
        else if ((b & 0xFC) == 0xF8)
            info = {4, UInt8(b == 0xF8 ? 0x38 : 0)};
        else if ((b & 0xFE) == 0xFC)
            info = {5, UInt8(b == 0xFC ? 0x3C : 0)};
        table[b] = info;
    }
    return table;
}
constexpr std::array<LeadInfo, 256> kLeadTable = MakeLeadTable();

inline bool IsContinuation(UInt8 b) { return (b & 0xC0) == 0x80; }

// The bytes at p as a little-endian word (the first byte lowest).
inline UInt32 LoadWord(const UInt8* p) {
    UInt32 w;
    std::memcpy(&w, p, sizeof w);
    return kHostIsBigEndian ? __builtin_bswap32(w) : w;
}

// A sequence of two to four bytes tested as one word: the bytes after the lead, under
// `mask`, must equal `expected` (each one 10xxxxxx), and the second byte must lie in
// [lowSecond, highSecond]. Leads that cannot pass this test get mask 0, expected 1.
struct WordCheck {
    UInt32 mask;
    UInt32 expected;
    UInt8 lowSecond;
    UInt8 highSecond;
    UInt8 length;
};

constexpr UInt32 kContinuationMask[5] = {0, 0, 0x0000C000u, 0x00C0C000u, 0xC0C0C000u};
constexpr UInt32 kContinuationBits[5] = {0, 0, 0x00008000u, 0x00808000u, 0x80808000u};

// The library's own rules: two to four bytes, overlong forms excluded as UTF8Valid
// excludes them, encoded surrogates and values above U+10FFFF allowed.
constexpr std::array<WordCheck, 256> MakeValidCheckTable() {
    std::array<WordCheck, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        const LeadInfo info = kLeadTable[b];
        WordCheck check{0, 1, 0x80, 0xBF, 0};
        if (info.following >= 1 && info.following <= 3 && !(info.following == 1 && (b & 0x1E) == 0)) {
            const unsigned length = info.following + 1u;
            check = {kContinuationMask[length], kContinuationBits[length],
                     UInt8(b == 0xE0   ? 0xA0
                           : b == 0xF0 ? 0x90
                                       : 0x80),
                     0xBF, UInt8(length)};
        }
        table[b] = check;
    }
    return table;
}
constexpr std::array<WordCheck, 256> kValidCheckTable = MakeValidCheckTable();

// Well-formed UTF-8 (RFC 3629): the above, less encoded surrogates (lead ED) and values
// above U+10FFFF (F4 with a second byte above 8F, and every longer lead).
constexpr std::array<WordCheck, 256> MakeStrictCheckTable() {
    std::array<WordCheck, 256> table = MakeValidCheckTable();
    for (unsigned b = 0xF5; b < 256; ++b) table[b] = {0, 1, 0x80, 0xBF, 0};
    table[0xED].highSecond = 0x9F;
    table[0xF4].highSecond = 0x8F;
    return table;
}
constexpr std::array<WordCheck, 256> kStrictCheckTable = MakeStrictCheckTable();

inline bool PassesWordCheck(const WordCheck& check, UInt32 word) {
    const auto second = static_cast<UInt8>(word >> 8);
    return ((word & check.mask) == check.expected) & (second >= check.lowSecond) & (second <= check.highSecond);
}

// The status of the sequence at p[i] (a byte >= 0x80), checked byte by byte; 0 with
// `length` set when it is valid.
SInt32 CheckSequenceSlowly(const UInt8* p, size_t i, size_t n, size_t& length) {
    const UInt8 lead = p[i];
    const LeadInfo info = kLeadTable[lead];
    if (info.following == 0xFF) return kErrBadLeadByte;
    if (info.following == 1 && (lead & 0x1E) == 0) return kErrRange;
    const size_t available = n - i - 1;
    const size_t checked = info.following <= available ? info.following : available;
    for (size_t k = 1; k <= checked; ++k) {
        const UInt8 c = p[i + k];
        if (!IsContinuation(c)) return kErrValue;
        if (k == 1 && info.overlongMask != 0 && (c & info.overlongMask) == 0) return kErrFlags;
    }
    if (checked < info.following) return kErrMalformed;
    length = size_t(info.following) + 1;
    return kNoErr;
}

SInt32 ValidateUTF8(const UInt8* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const UInt8 lead = p[i];
        if (lead < 0x80) {
            if (i + 16 <= n) {
                const unsigned high = HighBits16(p + i);
                i += high == 0 ? 16 : static_cast<size_t>(std::countr_zero(high));
            } else {
                ++i;
            }
            continue;
        }
        if (n - i >= 4) {
            const WordCheck& check = kValidCheckTable[lead];
            if (PassesWordCheck(check, LoadWord(p + i))) {
                i += check.length;
                continue;
            }
        }
        // Near the end, a fault, or a five- or six-byte form: find the exact status.
        size_t length = 0;
        if (const SInt32 status = CheckSequenceSlowly(p, i, n, length); status != kNoErr) return status;
        i += length;
    }
    return kNoErr;
}

#if KEELWARD_TRANSCODING_WIDE
// UTF8Valid's rules over whole registers of W bytes (W = 32 or 64), as bit masks
// with bit i for byte i. A byte must be a continuation byte exactly when one earlier
// byte within five announces it: the byte before is a lead (C0 and up), or the one
// two before leads three bytes or more (E0 and up), three before four or more (F0),
// four before five or more (F8), five before six (FC). Two such announcements, a
// continuation byte without one, one without a continuation byte, the bytes C0, C1,
// FE and FF, and an overlong form (E0, F0, F8 or FC followed by a byte below A0, 90,
// 88 or 84) are faults. The masks only tell that a register holds a fault; the
// byte-by-byte path then finds it and its status.
//
// The announcements are the register's own "at least C0 / E0 / F0 / F8 / FC" masks
// shifted by one to five places, with the bits shifted out of the previous register
// coming in; bits that would be shifted out of the last register mean the text ends
// inside a sequence.
constexpr UInt8 kLeadThresholds[5] = {0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

template <typename Mask>
struct UTF8Register {
    static constexpr int kWidth = 8 * sizeof(Mask);

    Mask atLeast[5];  // per kLeadThresholds
    Mask continuation;
    Mask forbidden;  // C0, C1, FE, FF
    Mask overlong;   // bytes below the least a preceding E0, F0, F8 or FC allows

    // The announcements that reach into the next register.
    static Mask Carried(const UTF8Register& previous, int k) {
        return static_cast<Mask>(previous.atLeast[k - 1] >> (kWidth - k));
    }

    bool Pending() const {
        Mask carried = 0;
        for (int k = 1; k <= 5; ++k) carried |= Carried(*this, k);
        return carried != 0;
    }

    bool HasFaults(const UTF8Register& previous) const {
        Mask any = 0;
        Mask twice = 0;
        for (int k = 1; k <= 5; ++k) {
            const Mask announced = static_cast<Mask>(atLeast[k - 1] << k) | Carried(previous, k);
            twice |= any & announced;
            any |= announced;
        }
        return (twice | (any ^ continuation) | forbidden | overlong) != 0;
    }
};

// The least second byte each lead allows, indexed by the lead's low six bits; 0 for
// every lead without an overlong form. Only leads from E0 up are looked up.
alignas(64) constexpr UInt8 kLeastSecondByte[64] = {
    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0,
    0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0, 0, 0x88, 0, 0, 0, 0x84, 0, 0, 0};

#define KEELWARD_TARGET_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

KEELWARD_TARGET_AVX512 inline UInt64 AtLeast512(__m512i bytes, UInt8 threshold) {
    return _mm512_cmpge_epu8_mask(bytes, _mm512_set1_epi8(static_cast<char>(threshold)));
}

// The bytes no UTF-8 text holds: C0, C1, FE and FF.
KEELWARD_TARGET_AVX512 inline UInt64 Forbidden512(__m512i bytes) {
    return (AtLeast512(bytes, 0xC0) & ~AtLeast512(bytes, 0xC2)) | AtLeast512(bytes, 0xFE);
}

// The bits of the first `count` lanes (up to 64).
inline UInt64 FirstLanes(size_t count) { return count >= 64 ? ~UInt64{0} : (UInt64{1} << count) - 1; }

// The bytes 0, 1, ..., 63: each lane's own index.
KEELWARD_TARGET_AVX512 inline __m512i ByteIndexes512() {
    return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
                           40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
                           17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// Only the lead masks, which are all a following register needs.
KEELWARD_TARGET_AVX512 UTF8Register<UInt64> Leads512(__m512i bytes) {
    UTF8Register<UInt64> r{};
    for (int k = 0; k < 5; ++k) r.atLeast[k] = AtLeast512(bytes, kLeadThresholds[k]);
    return r;
}

KEELWARD_TARGET_AVX512 UTF8Register<UInt64> Classify512(__m512i previous, __m512i current) {
    UTF8Register<UInt64> r = Leads512(current);
    r.continuation = _mm512_cmplt_epi8_mask(current, _mm512_set1_epi8(static_cast<char>(0xC0)));
    // The byte before each one, across the two registers (bit 6 of an index selects
    // `current`).
    const __m512i indexes = _mm512_add_epi8(ByteIndexes512(), _mm512_set1_epi8(63));
    const __m512i before = _mm512_permutex2var_epi8(previous, indexes, current);
    // The bytes before count too: the last byte of `previous` may not have been
    // classified, as the tables flag a lead ending a register only in the next one.
    r.forbidden = Forbidden512(current) | Forbidden512(before);
    // The zero-masking form with every lane kept: the plain one trips GCC 12's
    // uninitialized-value warning inside its header.
    const __m512i least = _mm512_maskz_permutexvar_epi8(~UInt64{0}, before, _mm512_load_si512(kLeastSecondByte));
    r.overlong = _mm512_mask_cmplt_epu8_mask(AtLeast512(before, 0xE0), current, least);
    return r;
}

// Most registers are checked first by the published lookup-table method, which
// knows sequences of up to four bytes and takes a few instructions: three tables,
// looked up by the high and the low four bits of the byte before and the high four
// bits of each byte, each give a set of the faults that byte pair may make, and a
// pair makes a fault where all three agree. Two continuation bytes in a row are a
// fault only where no lead two or three bytes before (E0 and up, F0 and up) announces
// the second. The tables follow UTF8Valid's rules (no surrogate or above-U+10FFFF
// faults, F5 to F7 lead four bytes) and flag every byte from F8 up as a possible
// fault. A register the tables flag, and the one after it (which a five- or six-byte
// form may reach into), are checked again by the masks, which decide.
enum PairFault : UInt8 {
    kTooShort = 1 << 0,   // a lead, then no continuation byte
    kTooLong = 1 << 1,    // ASCII, then a continuation byte
    kOverlong3 = 1 << 2,  // E0 80..9F
    kOverlong4 = 1 << 3,  // F0 80..8F
    kLongLead = 1 << 4,   // F8 to FF, then anything: for the masks to decide
    kOverlong2 = 1 << 5,  // C0 or C1, then a continuation byte
    kTwoConts = 1 << 7,   // continuation byte after continuation byte
};
constexpr UInt8 kAnyPair = kTooShort | kTooLong | kTwoConts;

constexpr UInt8 kFirstHigh[16] = {kTooLong,
                                  kTooLong,
                                  kTooLong,
                                  kTooLong,
                                  kTooLong,
                                  kTooLong,
                                  kTooLong,
                                  kTooLong,
                                  kTwoConts,
                                  kTwoConts,
                                  kTwoConts,
                                  kTwoConts,
                                  kTooShort | kOverlong2,
                                  kTooShort,
                                  kTooShort | kOverlong3,
                                  kTooShort | kOverlong4 | kLongLead};
constexpr UInt8 kFirstLow[16] = {kAnyPair | kOverlong2 | kOverlong3 | kOverlong4,
                                 kAnyPair | kOverlong2,
                                 kAnyPair,
                                 kAnyPair,
                                 kAnyPair,
                                 kAnyPair,
                                 kAnyPair,
                                 kAnyPair,
                                 kAnyPair | kLongLead,
                                 kAnyPair | kLongLead,
                                 kAnyPair | kLongLead,
                                 kAnyPair | kLongLead,
                                 kAnyPair | kLongLead,
                                 kAnyPair | kLongLead,
                                 kAnyPair | kLongLead,
                                 kAnyPair | kLongLead};
constexpr UInt8 kNotContinuation = kTooShort | kLongLead;
constexpr UInt8 kContinuation = kTooLong | kOverlong2 | kTwoConts | kLongLead;
constexpr UInt8 kSecondHigh[16] = {kNotContinuation,
                                   kNotContinuation,
                                   kNotContinuation,
                                   kNotContinuation,
                                   kNotContinuation,
                                   kNotContinuation,
                                   kNotContinuation,
                                   kNotContinuation,
                                   kContinuation | kOverlong3 | kOverlong4,
                                   kContinuation | kOverlong3,
                                   kContinuation,
                                   kContinuation,
                                   kNotContinuation,
                                   kNotContinuation,
                                   kNotContinuation,
                                   kNotContinuation};

// A table in each of the four 128-bit lanes, as vpshufb looks up within lanes.
constexpr std::array<UInt8, 64> InEveryLane(const UInt8 (&table)[16]) {
    std::array<UInt8, 64> lanes{};
    for (std::size_t i = 0; i < 64; ++i) lanes[i] = table[i % 16];
    return lanes;
}
alignas(64) constexpr std::array<UInt8, 64> kFirstHighLanes = InEveryLane(kFirstHigh);
alignas(64) constexpr std::array<UInt8, 64> kFirstLowLanes = InEveryLane(kFirstLow);
alignas(64) constexpr std::array<UInt8, 64> kSecondHighLanes = InEveryLane(kSecondHigh);

// AVX-512 looks the tables up by whole bytes, in 128 entries: a lookup takes the low
// seven bits of its index. The index is max(byte, kSharedIndex), so that ASCII shares
// the entries of F8 to FF; those hold what ASCII needs, and the check finds F8 and up
// from the highest byte instead. C0 and C1 are a fault before any byte, so the first
// byte's table needs only the faults in kByteFaults. Bit 6 (kAnnounces), unused by
// those, marks a lead that announces the byte two after a pair's second byte: the
// first byte F0 to F7, or the second E0 to F7 (see TableFaults512).
constexpr UInt8 kSharedIndex = 0x78;
constexpr UInt8 kByteFaults = kTooShort | kTooLong | kOverlong3 | kOverlong4 | kTwoConts;
constexpr UInt8 kAnnounces = 1 << 6;
constexpr std::array<UInt8, 128> ByteTable(UInt8 (*entry)(unsigned byte), unsigned firstLead, UInt8 shared) {
    std::array<UInt8, 128> table{};
    for (unsigned index = 0; index < 128; ++index) {
        const unsigned byte = index | 0x80;
        table[index] = byte >= 0x80u + kSharedIndex
                           ? shared
                           : static_cast<UInt8>(entry(byte) | (byte >= firstLead ? kAnnounces : 0));
    }
    return table;
}
alignas(64) constexpr std::array<UInt8, 128> kFirstByte = ByteTable(
    [](unsigned byte) {
        const unsigned faults = kFirstHigh[byte >> 4] & kFirstLow[byte & 15];
        return static_cast<UInt8>((faults & kOverlong2) != 0 ? kTooShort | kTooLong : faults & kByteFaults);
    },
    0xF0, kTooLong);
alignas(64) constexpr std::array<UInt8, 128> kSecondByte =
    ByteTable([](unsigned byte) { return kSecondHigh[byte >> 4]; }, 0xE0, kNotContinuation);

KEELWARD_TARGET_AVX512 inline __m512i Table512(const std::array<UInt8, 64>& lanes) {
    return _mm512_load_si512(lanes.data());
}

// The entries of `table` at the low seven bits of each byte of `index`.
KEELWARD_TARGET_AVX512 inline __m512i LookUp512(__m512i index, const std::array<UInt8, 128>& table) {
    return _mm512_permutex2var_epi8(_mm512_load_si512(table.data()), index, _mm512_load_si512(table.data() + 64));
}

// The bytes `distance` (1 to 63) before each byte of `current`, the first ones from
// the end of `previous`.
KEELWARD_TARGET_AVX512 inline __m512i BytesBefore512(__m512i previous, __m512i current, int distance) {
    const __m512i indexes = _mm512_add_epi8(ByteIndexes512(), _mm512_set1_epi8(static_cast<char>(64 - distance)));
    return _mm512_permutex2var_epi8(previous, indexes, current);
}

// The tables' findings over a run of registers. Where a lead two or three bytes before
// (E0 and up, F0 and up) announces a byte, its pair's kTwoConts bit must be set, and
// clear elsewhere. The tables mark the announcing leads of each pair with kAnnounces;
// one shuffle moves the marks two bytes on, and doubling them moves kAnnounces onto
// kTwoConts (an addition, which runs on more of the processor's units than a shift).
struct TableFaults512 {
    __m512i faults;      // kByteFaults bits: the pair's faults, kTwoConts against the announcement
    __m512i cut;         // nonzero where a register before ASCII leaves a sequence unfinished
    __m512i highest;     // the highest byte seen in each lane
    __m512i unfinished;  // nonzero where the register before leaves a sequence unfinished
    __m512i previous;    // the indexes of the register before
    __m512i leads;       // kAnnounces: the register before announces the byte two after this one

    // The lookup indexes of a register's bytes (see kSharedIndex).
    KEELWARD_TARGET_AVX512 static __m512i Indexes(__m512i bytes) {
        return _mm512_max_epu8(bytes, _mm512_set1_epi8(static_cast<char>(kSharedIndex)));
    }

    // The entries of both tables for the pairs ending in the register of `indexes`,
    // with `before` the index of the byte before each.
    KEELWARD_TARGET_AVX512 static void LookUp(__m512i before, __m512i indexes, __m512i& first, __m512i& second) {
        first = LookUp512(before, kFirstByte);
        second = LookUp512(indexes, kSecondByte);
    }

    // kAnnounces where either entry has it.
    KEELWARD_TARGET_AVX512 static __m512i Leads(__m512i first, __m512i second) {
        return _mm512_ternarylogic_epi64(first, second, _mm512_set1_epi8(static_cast<char>(kAnnounces)),
                                         0xA8);  // (a | b) & c
    }

    // Nothing found, following `previous` (or the start of the text, a register of NULs).
    KEELWARD_TARGET_AVX512 static TableFaults512 After(__m512i previous) {
        const __m512i zero = _mm512_setzero_si512();
        const __m512i indexes = Indexes(previous);
        // The bytes before `previous` do not reach past it.
        __m512i first;
        __m512i second;
        LookUp(BytesBefore512(Indexes(zero), indexes, 1), indexes, first, second);
        return {zero, zero, zero, zero, indexes, Leads(first, second)};
    }

    // Takes the next register; the caller keeps `highest`.
    KEELWARD_TARGET_AVX512 void Add(__m512i current) {
        const __m512i indexes = Indexes(current);
        __m512i first;
        __m512i second;
        LookUp(BytesBefore512(previous, indexes, 1), indexes, first, second);
        const __m512i currentLeads = Leads(first, second);
        const __m512i announced = BytesBefore512(leads, currentLeads, 2);
        faults =
            _mm512_ternarylogic_epi64(faults, _mm512_and_si512(first, second), _mm512_add_epi8(announced, announced),
                                      0xF6);  // a | (b ^ c)
        previous = indexes;
        leads = currentLeads;
    }

    // Takes a register of ASCII, which finishes no sequence and announces nothing.
    KEELWARD_TARGET_AVX512 void AddASCII(__m512i current) {
        cut = _mm512_or_si512(cut, unfinished);
        unfinished = _mm512_setzero_si512();
        previous = Indexes(current);
        leads = _mm512_setzero_si512();
    }

    // Takes the next register, ASCII or not, and notes what it leaves unfinished
    // (`limits`: kUnfinishedLimits).
    KEELWARD_TARGET_AVX512 void AddRegister(__m512i current, __m512i limits) {
        if (_mm512_movepi8_mask(current) == 0) {
            AddASCII(current);
        } else {
            Add(current);
            highest = _mm512_max_epu8(highest, current);
            unfinished = _mm512_subs_epu8(current, limits);
        }
    }

    // The text ends after the last register taken.
    KEELWARD_TARGET_AVX512 void End() { cut = _mm512_or_si512(cut, unfinished); }

    KEELWARD_TARGET_AVX512 bool Any() const {
        const UInt64 pairs = _mm512_test_epi8_mask(faults, _mm512_set1_epi8(static_cast<char>(kByteFaults)));
        return (pairs | _mm512_test_epi8_mask(cut, cut) | AtLeast512(highest, 0xF8)) != 0;
    }
};

// The largest byte each of a register's last bytes may be without announcing a byte
// beyond it: a lead of two bytes or more in the last place, three or more in the one
// before, four or more two before. Registers narrower than 64 bytes take the end.
alignas(64) constexpr std::array<UInt8, 64> kUnfinishedLimits = [] {
    std::array<UInt8, 64> limits{};
    limits.fill(0xFF);
    limits[61] = 0xEF;
    limits[62] = 0xDF;
    limits[63] = 0xBF;
    return limits;
}();

// The tables' check alone runs over chunks of this many bytes and tells whether the
// chunk holds a fault, or a five- or six-byte form; only then does a chunk have its
// registers checked exactly. The faults of a chunk gather in one register, tested once
// at the chunk's end.
constexpr size_t kTableChunk = 4096;

// Registers taken together: ASCII passes one such block at a time with a single test.
constexpr size_t kBlockRegisters = 4;

// Checks the text by the tables. Returns n when they flag nothing, else the start of
// the first chunk they flag (and the text before it is valid up to a sequence it may
// cut); the text ending inside a sequence flags its last chunk.
//
// A register after ASCII has nothing announced into it, so ASCII is only checked for
// the sequence the register before it leaves unfinished.
KEELWARD_TARGET_AVX512 size_t CheckByTables512(const UInt8* p, size_t n) {
    constexpr size_t kBlock = 64 * kBlockRegisters;
    const __m512i limits = Table512(kUnfinishedLimits);
    TableFaults512 faults = TableFaults512::After(_mm512_setzero_si512());
    for (size_t chunk = 0; chunk < n; chunk += kTableChunk) {
        const size_t stop = n - chunk > kTableChunk ? chunk + kTableChunk : n;
        size_t i = chunk;
        for (; stop - i >= kBlock; i += kBlock) {
            const __m512i r0 = _mm512_loadu_si512(p + i);
            const __m512i r1 = _mm512_loadu_si512(p + i + 64);
            const __m512i r2 = _mm512_loadu_si512(p + i + 128);
            const __m512i r3 = _mm512_loadu_si512(p + i + 192);
            const __m512i highest = _mm512_max_epu8(_mm512_max_epu8(r0, r1), _mm512_max_epu8(r2, r3));
            if (_mm512_movepi8_mask(highest) == 0) {
                faults.AddASCII(r3);
            } else {
                faults.Add(r0);
                faults.Add(r1);
                faults.Add(r2);
                faults.Add(r3);
                faults.highest = _mm512_max_epu8(faults.highest, highest);
                faults.unfinished = _mm512_subs_epu8(r3, limits);
            }
        }
        // The end of the text, a register at a time; the last one is loaded short and
        // filled with NULs, which the tables then see follow any unfinished sequence.
        for (; i < stop; i += 64) faults.AddRegister(_mm512_maskz_loadu_epi8(FirstLanes(stop - i), p + i), limits);
        if (stop == n) faults.End();
        if (faults.Any()) return chunk;
    }
    return n;
}

// Validates whole registers from `start` (0 or a multiple of 64) while they pass.
// Returns n when all did, else the start of the first register with a fault (or, when
// the text ends inside a sequence, of the last one): everything before it is valid up
// to a sequence it may cut.
KEELWARD_TARGET_AVX512 size_t ValidateUTF8AVX512(const UInt8* p, size_t n, size_t start) {
    __m512i previous = start == 0 ? _mm512_setzero_si512() : _mm512_loadu_si512(p + start - 64);
    bool previousASCII = _mm512_movepi8_mask(previous) == 0;
    // A five- or six-byte form in the register before may reach into the first one.
    bool previousFlagged = start != 0;
    size_t i = start;
    for (; i < n; i += 64) {
        // The last register is loaded short and filled with NULs, which must not follow
        // an unfinished sequence either.
        const UInt64 inside = FirstLanes(n - i);
        const __m512i current = _mm512_maskz_loadu_epi8(inside, p + i);
        const bool ascii = _mm512_movepi8_mask(current) == 0;
        bool flagged = false;
        if (ascii) {
            if (!previousASCII && Leads512(previous).Pending()) return i;
        } else {
            TableFaults512 faults = TableFaults512::After(previous);
            faults.AddRegister(current, Table512(kUnfinishedLimits));
            flagged = faults.Any();
            if ((flagged || previousFlagged) && Classify512(previous, current).HasFaults(Leads512(previous))) return i;
        }
        previous = current;
        previousASCII = ascii;
        previousFlagged = flagged;
    }
    return Leads512(previous).Pending() ? i - 64 : n;
}

#define KEELWARD_TARGET_SSSE3 __attribute__((target("ssse3")))

KEELWARD_TARGET_SSSE3 inline __m128i Table128(const std::array<UInt8, 64>& lanes) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.data()));
}

// The 16 bytes at p, or the `n` < 16 there and NULs.
KEELWARD_TARGET_SSSE3 inline __m128i LoadRegister128(const UInt8* p, size_t n) {
    if (n >= 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    alignas(16) UInt8 last[16] = {};
    std::memcpy(last, p, n);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(last));
}

// The tables' faults of `current` after `previous` (see PairFault), with kTwoConts
// where an announcement disagrees with them: zero bytes where there are none.
KEELWARD_TARGET_SSSE3 __m128i TableFaults128(__m128i previous, __m128i current) {
    const __m128i lowNibbles = _mm_set1_epi8(0x0F);
    const __m128i before1 = _mm_alignr_epi8(current, previous, 15);
    const __m128i before2 = _mm_alignr_epi8(current, previous, 14);
    const __m128i before3 = _mm_alignr_epi8(current, previous, 13);
    const __m128i firstHigh =
        _mm_shuffle_epi8(Table128(kFirstHighLanes), _mm_and_si128(_mm_srli_epi16(before1, 4), lowNibbles));
    const __m128i firstLow = _mm_shuffle_epi8(Table128(kFirstLowLanes), _mm_and_si128(before1, lowNibbles));
    const __m128i secondHigh =
        _mm_shuffle_epi8(Table128(kSecondHighLanes), _mm_and_si128(_mm_srli_epi16(current, 4), lowNibbles));
    const __m128i faults = _mm_and_si128(_mm_and_si128(firstHigh, firstLow), secondHigh);
    const __m128i announced = _mm_or_si128(_mm_subs_epu8(before2, _mm_set1_epi8(0xE0 - 0x80)),
                                           _mm_subs_epu8(before3, _mm_set1_epi8(0xF0 - 0x80)));
    return _mm_xor_si128(faults, _mm_and_si128(announced, _mm_set1_epi8(static_cast<char>(kTwoConts))));
}

// As CheckByTables512 with the tables of TableFaults128 or TableFaults256, over the
// registers of `V` (SSSE3Tables, AVX2Tables).
template <class V>
inline size_t CheckByTables(const UInt8* p, size_t n) {
    using Vector = typename V::Vector;
    constexpr size_t kBlock = V::kWidth * kBlockRegisters;
    Vector limits;
    Vector previous;
    Vector unfinished;
    Vector faults;
    V::Limits(limits);
    V::Clear(previous);
    V::Clear(unfinished);
    for (size_t chunk = 0; chunk < n; chunk += kTableChunk) {
        const size_t stop = n - chunk > kTableChunk ? chunk + kTableChunk : n;
        V::Clear(faults);
        size_t i = chunk;
        for (; stop - i >= kBlock; i += kBlock) {
            Vector r[kBlockRegisters];
            for (size_t k = 0; k < kBlockRegisters; ++k) V::Load(r[k], p + i + k * V::kWidth, V::kWidth);
            // The four registers go two by two, in the ASCII test as in the tables,
            // which keeps the chains short.
            static_assert(kBlockRegisters == 4);
            Vector any = r[0];
            Vector any23 = r[2];
            V::Or(any, r[1]);
            V::Or(any23, r[3]);
            V::Or(any, any23);
            if (V::IsASCII(any)) {
                V::Or(faults, unfinished);
                V::Clear(unfinished);
            } else {
                V::AddFaults(faults, previous, r[0], r[1]);
                V::AddFaults(faults, r[1], r[2], r[3]);
                V::Unfinished(unfinished, r[kBlockRegisters - 1], limits);
            }
            previous = r[kBlockRegisters - 1];
        }
        for (; i < stop; i += V::kWidth) {
            Vector current;
            V::Load(current, p + i, stop - i);
            if (V::IsASCII(current)) {
                V::Or(faults, unfinished);
                V::Clear(unfinished);
            } else {
                V::AddFaults(faults, previous, current);
                V::Unfinished(unfinished, current, limits);
            }
            previous = current;
        }
        if (stop == n) V::Or(faults, unfinished);
        if (V::Any(faults)) return chunk;
    }
    return n;
}

// The vector operations of CheckByTables. They take and give registers by reference
// (as Adler-32's lane sets do): the template, built for no particular instruction
// set, passes none by value, whose calling convention would depend on the set.
struct SSSE3Tables {
    using Vector = __m128i;
    static constexpr size_t kWidth = 16;

    KEELWARD_TARGET_SSSE3 static void Clear(Vector& v) { v = _mm_setzero_si128(); }
    KEELWARD_TARGET_SSSE3 static void Limits(Vector& v) {
        v = _mm_load_si128(reinterpret_cast<const __m128i*>(kUnfinishedLimits.data() + 64 - kWidth));
    }
    KEELWARD_TARGET_SSSE3 static void Load(Vector& v, const UInt8* p, size_t n) { v = LoadRegister128(p, n); }
    KEELWARD_TARGET_SSSE3 static void Or(Vector& a, const Vector& b) { a = _mm_or_si128(a, b); }
    KEELWARD_TARGET_SSSE3 static bool IsASCII(const Vector& v) { return _mm_movemask_epi8(v) == 0; }
    KEELWARD_TARGET_SSSE3 static void AddFaults(Vector& faults, const Vector& previous, const Vector& current) {
        faults = _mm_or_si128(faults, TableFaults128(previous, current));
    }
    // Three registers in a row.
    KEELWARD_TARGET_SSSE3 static void AddFaults(Vector& faults, const Vector& a, const Vector& b, const Vector& c) {
        faults = _mm_or_si128(faults, _mm_or_si128(TableFaults128(a, b), TableFaults128(b, c)));
    }
    KEELWARD_TARGET_SSSE3 static void Unfinished(Vector& unfinished, const Vector& current, const Vector& limits) {
        unfinished = _mm_subs_epu8(current, limits);
    }
    KEELWARD_TARGET_SSSE3 static bool Any(const Vector& v) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
    }
};

// flatten: the template and the operations are inlined here, where their instructions
// are allowed.
__attribute__((target("ssse3"), flatten)) size_t CheckByTables128(const UInt8* p, size_t n) {
    return CheckByTables<SSSE3Tables>(p, n);
}

#define KEELWARD_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2")))

KEELWARD_TARGET_AVX2 inline UInt32 Bits256(__m256i comparison) {
    return static_cast<UInt32>(_mm256_movemask_epi8(comparison));
}

KEELWARD_TARGET_AVX2 inline __m256i AtLeast256(__m256i bytes, UInt8 threshold) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, _mm256_set1_epi8(static_cast<char>(threshold))), bytes);
}

KEELWARD_TARGET_AVX2 inline UInt32 Forbidden256(__m256i bytes) {
    return Bits256(_mm256_andnot_si256(AtLeast256(bytes, 0xC2), AtLeast256(bytes, 0xC0))) |
           Bits256(AtLeast256(bytes, 0xFE));
}

KEELWARD_TARGET_AVX2 UTF8Register<UInt32> Classify256(__m256i previous, __m256i current) {
    UTF8Register<UInt32> r;
    for (int k = 0; k < 5; ++k) r.atLeast[k] = Bits256(AtLeast256(current, kLeadThresholds[k]));
    r.continuation = Bits256(_mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0xC0)), current));
    const __m256i before = _mm256_alignr_epi8(current, _mm256_permute2x128_si256(previous, current, 0x21), 15);
    // As in Classify512, the bytes before count too.
    r.forbidden = Forbidden256(current) | Forbidden256(before);
    // vpshufb looks up within 16-byte lanes by the low four bits, so the table is
    // indexed by bits 2-5 of the lead (E0 -> 8, F0 -> 12, F8 -> 14, FC -> 15), which
    // tell the four leads apart among those from E0 up.
    const __m256i table = _mm256_setr_epi8(
        0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(0xA0), 0, 0, 0, static_cast<char>(0x90), 0, static_cast<char>(0x88),
        static_cast<char>(0x84), 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(0xA0), 0, 0, 0, static_cast<char>(0x90), 0,
        static_cast<char>(0x88), static_cast<char>(0x84));
    const __m256i leads = _mm256_and_si256(_mm256_srli_epi16(before, 2), _mm256_set1_epi8(0x0F));
    const __m256i least = _mm256_shuffle_epi8(table, leads);
    // current < least, unsigned: not (current >= least).
    const UInt32 below = ~Bits256(_mm256_cmpeq_epi8(_mm256_max_epu8(current, least), current));
    r.overlong = below & Bits256(_mm256_and_si256(AtLeast256(before, 0xE0),
                                                  _mm256_cmpeq_epi8(_mm256_and_si256(before, _mm256_set1_epi8(0x03)),
                                                                    _mm256_setzero_si256())));
    return r;
}

// The 32 bytes at p, or the `n` < 32 there and NULs.
KEELWARD_TARGET_AVX2 inline __m256i LoadRegister256(const UInt8* p, size_t n) {
    if (n >= 32) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    alignas(32) UInt8 last[32] = {};
    std::memcpy(last, p, n);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
}

KEELWARD_TARGET_AVX2 inline __m256i Table256(const std::array<UInt8, 64>& lanes) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.data()));
}

// As TableFaults128, over 32 bytes.
KEELWARD_TARGET_AVX2 __m256i TableFaults256(__m256i previous, __m256i current) {
    const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
    // The 32 bytes from 16 before `current`: vpalignr then takes each 128-bit lane with
    // the end of the one before.
    const __m256i shifted = _mm256_permute2x128_si256(previous, current, 0x21);
    const __m256i before1 = _mm256_alignr_epi8(current, shifted, 15);
    const __m256i before2 = _mm256_alignr_epi8(current, shifted, 14);
    const __m256i before3 = _mm256_alignr_epi8(current, shifted, 13);
    const __m256i firstHigh =
        _mm256_shuffle_epi8(Table256(kFirstHighLanes), _mm256_and_si256(_mm256_srli_epi16(before1, 4), lowNibbles));
    const __m256i firstLow = _mm256_shuffle_epi8(Table256(kFirstLowLanes), _mm256_and_si256(before1, lowNibbles));
    const __m256i secondHigh =
        _mm256_shuffle_epi8(Table256(kSecondHighLanes), _mm256_and_si256(_mm256_srli_epi16(current, 4), lowNibbles));
    const __m256i faults = _mm256_and_si256(_mm256_and_si256(firstHigh, firstLow), secondHigh);
    const __m256i announced = _mm256_or_si256(_mm256_subs_epu8(before2, _mm256_set1_epi8(0xE0 - 0x80)),
                                              _mm256_subs_epu8(before3, _mm256_set1_epi8(0xF0 - 0x80)));
    return _mm256_xor_si256(faults, _mm256_and_si256(announced, _mm256_set1_epi8(static_cast<char>(kTwoConts))));
}

struct AVX2Tables {
    using Vector = __m256i;
    static constexpr size_t kWidth = 32;

    KEELWARD_TARGET_AVX2 static void Clear(Vector& v) { v = _mm256_setzero_si256(); }
    KEELWARD_TARGET_AVX2 static void Limits(Vector& v) {
        v = _mm256_load_si256(reinterpret_cast<const __m256i*>(kUnfinishedLimits.data() + 64 - kWidth));
    }
    KEELWARD_TARGET_AVX2 static void Load(Vector& v, const UInt8* p, size_t n) { v = LoadRegister256(p, n); }
    KEELWARD_TARGET_AVX2 static void Or(Vector& a, const Vector& b) { a = _mm256_or_si256(a, b); }
    KEELWARD_TARGET_AVX2 static bool IsASCII(const Vector& v) { return Bits256(v) == 0; }
    KEELWARD_TARGET_AVX2 static void AddFaults(Vector& faults, const Vector& previous, const Vector& current) {
        faults = _mm256_or_si256(faults, TableFaults256(previous, current));
    }
    // Three registers in a row.
    KEELWARD_TARGET_AVX2 static void AddFaults(Vector& faults, const Vector& a, const Vector& b, const Vector& c) {
        faults = _mm256_or_si256(faults, _mm256_or_si256(TableFaults256(a, b), TableFaults256(b, c)));
    }
    KEELWARD_TARGET_AVX2 static void Unfinished(Vector& unfinished, const Vector& current, const Vector& limits) {
        unfinished = _mm256_subs_epu8(current, limits);
    }
    KEELWARD_TARGET_AVX2 static bool Any(const Vector& v) { return _mm256_testz_si256(v, v) == 0; }
};

__attribute__((target("avx2,bmi,bmi2"), flatten)) size_t CheckByTables256(const UInt8* p, size_t n) {
    return CheckByTables<AVX2Tables>(p, n);
}

// As ValidateUTF8AVX512, 32 bytes at a time.
KEELWARD_TARGET_AVX2 size_t ValidateUTF8AVX2(const UInt8* p, size_t n, size_t start) {
    __m256i previousBytes = start == 0 ? _mm256_setzero_si256() : LoadRegister256(p + start - 32, 32);
    // Only its lead masks matter, for the announcements it carries.
    UTF8Register<UInt32> previous = Classify256(previousBytes, previousBytes);
    size_t i = start;
    for (; i < n; i += 32) {
        const __m256i current = LoadRegister256(p + i, n - i);
        if (Bits256(current) == 0) {
            if (previous.Pending()) return i;
            previous = {};
        } else {
            const UTF8Register<UInt32> r = Classify256(previousBytes, current);
            if (r.HasFaults(previous)) return i;
            previous = r;
        }
        previousBytes = current;
    }
    return previous.Pending() ? i - 32 : n;
}
#endif

// ---------------------------------------------------------------------------------
// Well-formed UTF-8 (RFC 3629): what UTF8Valid accepts, less the forms that name no
// Unicode scalar value (surrogates, above U+10FFFF, five and six bytes).

// Decodes the character at p (p < end, *p >= 0x80). Returns its byte count, or 0 when
// the bytes there are not a well-formed character.
inline unsigned DecodeMultibyte(const UInt8* p, const UInt8* end, UInt32& codePoint) {
    const UInt8 lead = p[0];
    const size_t available = static_cast<size_t>(end - p);
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) {
        if (available < 2 || !IsContinuation(p[1])) return 0;
        codePoint = (UInt32(lead & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (lead < 0xF0) {
        if (available < 3) return 0;
        const UInt8 low = lead == 0xE0 ? 0xA0 : 0x80;
        const UInt8 high = lead == 0xED ? 0x9F : 0xBF;
        if (p[1] < low || p[1] > high || !IsContinuation(p[2])) return 0;
        codePoint = (UInt32(lead & 0x0F) << 12) | (UInt32(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (lead < 0xF5) {
        if (available < 4) return 0;
        const UInt8 low = lead == 0xF0 ? 0x90 : 0x80;
        const UInt8 high = lead == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < low || p[1] > high || !IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
        codePoint =
            (UInt32(lead & 0x07) << 18) | (UInt32(p[1] & 0x3F) << 12) | (UInt32(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

// UniChars of room past the decoded text that DecodeToUTF16 may scribble on: it
// stores whole vectors and keeps only what they decode to at their start.
constexpr size_t kDecodeSlack = 32;

// UniChars that well-formed UTF-8 decodes to: one per byte that is not a continuation
// byte, and one more per four-byte lead. For any other text it is still an upper bound
// of what DecodeToUTF16 writes before it finds the fault, as every byte adds >= 0.
#if KEELWARD_TRANSCODING_WIDE
// What 64 bytes add to the count beyond one UniChar each: one per four-byte lead, less
// one per continuation byte.
KEELWARD_TARGET_AVX512 inline size_t UnitsBeyondBytes512(__m512i v) {
    const UInt64 continuations = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC0)));
    // Wraps below zero, as the count it is added to is unsigned.
    return static_cast<size_t>(std::popcount(AtLeast512(v, 0xF0))) - static_cast<size_t>(std::popcount(continuations));
}

// Counted as the bytes plus what UnitsBeyondBytes512 adds, so that ASCII, which adds
// nothing, goes 256 bytes a step at the speed of the loads.
KEELWARD_TARGET_AVX512 size_t CountUTF16UnitsAVX512(const UInt8* p, size_t n) {
    size_t units = n;
    size_t i = 0;
    for (; n - i >= 256; i += 256) {
        __m512i v[4];
        for (size_t k = 0; k < 4; ++k) v[k] = _mm512_loadu_si512(p + i + 64 * k);
        if (_mm512_movepi8_mask(_mm512_or_si512(_mm512_or_si512(v[0], v[1]), _mm512_or_si512(v[2], v[3]))) == 0) {
            continue;
        }
        for (size_t k = 0; k < 4; ++k) units += UnitsBeyondBytes512(v[k]);
    }
    // Bytes outside the text load as NULs, which add to neither.
    for (; i < n; i += 64) {
        const __m512i v = _mm512_maskz_loadu_epi8(FirstLanes(n - i), p + i);
        units += UnitsBeyondBytes512(v);
    }
    return units;
}

// GCC 12 warns of an uninitialized value inside its headers for the plain forms of
// some instructions; their zero-masking forms with every lane kept stand in for them.
constexpr __mmask16 kEveryLane32 = 0xFFFF;

// UniChars in the other byte order.
KEELWARD_TARGET_AVX512 inline __m512i SwapUnits512(__m512i units) {
    return _mm512_or_si512(_mm512_slli_epi16(units, 8), _mm512_srli_epi16(units, 8));
}

// Stores the 64 ASCII bytes of v as UniChars at out.
template <bool kSwap>
KEELWARD_TARGET_AVX512 inline void StoreWidened512(__m512i v, UniChar* out) {
    for (int half = 0; half < 2; ++half) {
        __m512i units = _mm512_cvtepu8_epi16(half == 0 ? _mm512_maskz_extracti64x4_epi64(0xF, v, 0)
                                                       : _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
        if constexpr (kSwap) units = _mm512_slli_epi16(units, 8);
        _mm512_storeu_si512(out + 32 * half, units);
    }
}

// vpermb indexes that give each 16-bit lane of one half of a register the byte `back`
// places before the lane's own byte, and the byte before that in its high half. The
// lanes near the start take bytes from the end of the register, which they never use.
constexpr std::array<UInt8, 64> BytesBefore(unsigned half, unsigned back) {
    std::array<UInt8, 64> indexes{};
    for (unsigned lane = 0; lane < 32; ++lane) {
        const unsigned at = 32 * half + lane;
        indexes[2 * lane] = static_cast<UInt8>((at - back) & 63);
        indexes[2 * lane + 1] = static_cast<UInt8>((at - back - 1) & 63);
    }
    return indexes;
}
alignas(64) constexpr std::array<UInt8, 64> kOwnBytes[2] = {BytesBefore(0, 0), BytesBefore(1, 0)};
alignas(64) constexpr std::array<UInt8, 64> kBytesTwoBefore[2] = {BytesBefore(0, 2), BytesBefore(1, 2)};

// The bounds of the byte after each lead, indexed by the lead's low six bits (only
// leads from C0 up are looked up): overlong forms (C0, C1, E0, F0), surrogates (ED)
// and values above U+10FFFF (F4, F5 to FF). C0, C1 and F5 to FF allow no byte at all
// after them, as every continuation byte lies below C0.
constexpr std::array<UInt8, 64> SecondByteBounds(bool least) {
    std::array<UInt8, 64> bounds{};
    for (unsigned low = 0; low < 64; ++low) {
        const unsigned lead = 0xC0 + low;
        UInt8 bound = least ? 0x80 : 0xBF;
        if (least && (lead < 0xC2 || lead > 0xF4)) bound = 0xC0;
        if (least && lead == 0xE0) bound = 0xA0;
        if (least && lead == 0xF0) bound = 0x90;
        if (!least && lead == 0xED) bound = 0x9F;
        if (!least && lead == 0xF4) bound = 0x8F;
        bounds[low] = bound;
    }
    return bounds;
}
alignas(64) constexpr std::array<UInt8, 64> kLeastSecondByteStrict = SecondByteBounds(true);
alignas(64) constexpr std::array<UInt8, 64> kMostSecondByteStrict = SecondByteBounds(false);
// vpermb indexes that give each byte lane the byte before it (lane 0 takes lane 63's).
alignas(64) constexpr std::array<UInt8, 64> kByteBefore = [] {
    std::array<UInt8, 64> indexes{};
    for (unsigned lane = 0; lane < 64; ++lane) indexes[lane] = static_cast<UInt8>((lane - 1) & 63);
    return indexes;
}();

// Bytes a multi-byte step moves on: it decodes every character whose lead lies in the
// first kDecodeStride bytes of the 64 it loads, which end before the 64th byte, so
// that the byte after each of them is there to be checked. A fixed step lets the
// next one start before this one has found where its characters end.
constexpr size_t kDecodeStride = 60;

// Decodes the characters whose leads lie in the first kDecodeStride bytes of v into
// UniChars (swapped when kSwap) and moves `out` past them; false, with nothing
// stored, when the 64 bytes are not well-formed. `carried`: the continuation bytes
// that begin v end a character the step before decoded (and checked), else v must
// begin with a lead. `out` needs room for what the characters decode to plus
// kDecodeSlack.
template <bool kSwap>
KEELWARD_TARGET_AVX512 bool DecodeBlock512(__m512i v, bool carried, UniChar*& out) {
    const UInt64 continuation = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC0)));
    const UInt64 leads = ~continuation;
    const UInt64 two = _mm512_movepi8_mask(v) & leads;
    const UInt64 three = AtLeast512(v, 0xE0);
    const UInt64 four = AtLeast512(v, 0xF0);
    // Each lead announces the continuation bytes after it; a byte must be one exactly
    // when it is announced, except those the step before answers for.
    const UInt64 announced = (two << 1) | (three << 2) | (four << 3);
    const UInt64 answered = carried ? continuation & ~(continuation + 1) : 0;
    const __m512i before = _mm512_maskz_permutexvar_epi8(~UInt64{0}, Table512(kByteBefore), v);
    const UInt64 afterLead = two << 1;
    // vpermb looks the bounds up by the low six bits of the byte before.
    const __m512i least = _mm512_maskz_permutexvar_epi8(~UInt64{0}, before, Table512(kLeastSecondByteStrict));
    const __m512i most = _mm512_maskz_permutexvar_epi8(~UInt64{0}, before, Table512(kMostSecondByteStrict));
    const UInt64 outOfRange =
        _mm512_mask_cmplt_epu8_mask(afterLead, v, least) | _mm512_mask_cmpgt_epu8_mask(afterLead, v, most);
    if ((((announced ^ continuation) & ~answered) | outOfRange) != 0) return false;
    // The characters end before the first lead from kDecodeStride on, which the checks
    // above place in the last four bytes.
    const UInt64 inside =
        FirstLanes(static_cast<size_t>(std::countr_zero(leads & ~FirstLanes(kDecodeStride)))) & ~answered;
    // Every byte gets a 16-bit lane, and each character's UniChar is built in the lane
    // of its last byte from that byte and the two before it. The last byte under 0x7F
    // is the payload of ASCII or of a continuation byte; the byte before under 0x3F
    // that of a two-byte lead or a continuation byte; the one before that under 0x0F
    // that of a three-byte lead. A four-byte character, value U, so has U >> 6 in the
    // lane of its third byte, which gives the high surrogate, and the low ten bits of U
    // in the lane of its last byte.
    const UInt64 fourLeads = four & inside;
    const UInt64 kept = ((leads >> 1) & inside) | (fourLeads << 2);
    const UInt64 afterTwoContinuations = continuation & (continuation << 1);
    for (unsigned half = 0; half < 2; ++half) {
        const auto lanes = [half](UInt64 bits) { return static_cast<__mmask32>(bits >> (32 * half)); };
        const __m512i own = _mm512_maskz_permutexvar_epi8(~UInt64{0}, Table512(kOwnBytes[half]), v);
        const __m512i twoBefore = _mm512_maskz_permutexvar_epi8(~UInt64{0}, Table512(kBytesTwoBefore[half]), v);
        __m512i units = _mm512_and_si512(own, _mm512_set1_epi16(0x7F));
        units = _mm512_mask_add_epi16(units, lanes(continuation), units,
                                      _mm512_and_si512(_mm512_srli_epi16(own, 2), _mm512_set1_epi16(0xFC0)));
        units = _mm512_mask_add_epi16(units, lanes(afterTwoContinuations), units, _mm512_slli_epi16(twoBefore, 12));
        // (U >> 10) - 0x40 + 0xD800, and U & 0x3FF + 0xDC00. Mixed text has four-byte
        // characters in some blocks and not in others, so a branch would be mispredicted.
        units = _mm512_mask_add_epi16(units, lanes(fourLeads << 2), _mm512_srli_epi16(units, 4),
                                      _mm512_set1_epi16(static_cast<short>(0xD7C0)));
        units = _mm512_mask_mov_epi16(units, lanes(fourLeads << 3),
                                      _mm512_or_si512(_mm512_and_si512(units, _mm512_set1_epi16(0x3FF)),
                                                      _mm512_set1_epi16(static_cast<short>(0xDC00))));
        if constexpr (kSwap) units = SwapUnits512(units);
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(lanes(kept), units));
        out += std::popcount(lanes(kept));
    }
    return true;
}

// Widens the ASCII that begins p, in whole blocks of 64 bytes, into UniChars at out
// (swapped when kSwap); returns the bytes widened. Long runs go 256 bytes a step, which
// keeps the store unit busy.
template <bool kSwap>
KEELWARD_TARGET_AVX512 size_t WidenASCII512(const UInt8* p, size_t n, UniChar* out) {
    size_t i = 0;
    while (n - i >= 64) {
        const __m512i v = _mm512_loadu_si512(p + i);
        if (_mm512_movepi8_mask(v) != 0) break;
        StoreWidened512<kSwap>(v, out + i);
        i += 64;
        while (n - i >= 256) {
            __m512i w[4];
            for (size_t k = 0; k < 4; ++k) w[k] = _mm512_loadu_si512(p + i + 64 * k);
            const __m512i any = _mm512_or_si512(_mm512_or_si512(w[0], w[1]), _mm512_or_si512(w[2], w[3]));
            if (_mm512_movepi8_mask(any) != 0) break;
            for (size_t k = 0; k < 4; ++k) StoreWidened512<kSwap>(w[k], out + i + 64 * k);
            i += 256;
        }
    }
    return i;
}

// Decodes 64 bytes at a time while at least 64 remain; returns the bytes consumed,
// which end at a character boundary, and `result` moves past what they decode to;
// SIZE_MAX when they are not well-formed.
template <bool kSwap>
KEELWARD_TARGET_AVX512 size_t DecodeBlocks512(const UInt8* p, size_t n, UniChar*& result) {
    // A copy the vector stores cannot alias, so that it stays in a register.
    UniChar* out = result;
    size_t i = 0;
    bool carried = false;
    while (n - i >= 64) {
        // Tested here, so that no call breaks the loop over multi-byte text.
        const __m512i v = _mm512_loadu_si512(p + i);
        if (_mm512_movepi8_mask(v) == 0) {
            const size_t run = WidenASCII512<kSwap>(p + i, n - i, out);
            i += run;
            out += run;
            carried = false;
            continue;
        }
        if (!DecodeBlock512<kSwap>(v, carried, out)) return std::numeric_limits<size_t>::max();
        i += kDecodeStride;
        carried = true;
    }
    // The continuation bytes the last step answered for.
    if (carried) {
        while (i < n && IsContinuation(p[i])) ++i;
    }
    result = out;
    return i;
}

// The 16- and 32-byte decoders, for processors without AVX-512. They work as
// DecodeBlock512 does, each byte in a 16-bit lane that gets the UniChar of the
// character its byte ends, but find the bytes before each one by loading the text one
// and two bytes earlier, and pack the kept lanes through a table of byte shuffles, 8
// lanes at a time.
#define KEELWARD_TARGET_SSE41 __attribute__((target("sse4.1")))

// pshufb indexes that move the 16-bit lanes named by the bits of the entry's index
// (bit i for lane i) to the front of a register, in order, and how many they are.
struct PackTable16 {
    alignas(16) UInt8 indexes[256][16];
    UInt8 counts[256];
};
constexpr PackTable16 MakePackTable16() {
    PackTable16 table{};
    for (unsigned bits = 0; bits < 256; ++bits) {
        unsigned count = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((bits >> lane) & 1) {
                table.indexes[bits][2 * count] = static_cast<UInt8>(2 * lane);
                table.indexes[bits][2 * count + 1] = static_cast<UInt8>(2 * lane + 1);
                ++count;
            }
        }
        for (unsigned k = 2 * count; k < 16; ++k) table.indexes[bits][k] = 0x80;
        table.counts[bits] = static_cast<UInt8>(count);
    }
    return table;
}
alignas(64) constexpr PackTable16 kPackTable16 = MakePackTable16();

// Faults of a block of up to 32 bytes found from its byte-class masks (bit i for byte
// i), with the rules of DecodeBlock512: each byte must be a continuation byte exactly
// when a lead announces it, except the `answered` ones at its start; C0, C1 and F5 to
// FF never appear; the byte after E0, ED, F0 and F4 lies in that lead's bounds. Only
// bits below `width` count: the leads near the end are checked again by the next block.
// The classes after atLeastE0 are left 0 where that is.
struct ByteClasses {
    UInt64 continuation = 0;  // 80-BF
    UInt64 atLeastC0 = 0;
    UInt64 atLeastE0 = 0;
    UInt64 forbidden = 0;  // C0, C1, F5-FF
    UInt64 atLeastF0 = 0;
    UInt64 belowA0 = 0;  // 80-9F
    UInt64 below90 = 0;  // 80-8F
    UInt64 e0 = 0, ed = 0, f0 = 0, f4 = 0;
};

inline UInt64 BlockFaults(const ByteClasses& c, UInt64 answered, UInt64 width) {
    const UInt64 announced = (c.atLeastC0 << 1) | (c.atLeastE0 << 2) | (c.atLeastF0 << 3);
    UInt64 faults = ((announced ^ c.continuation) & ~answered) | c.forbidden;
    faults |= ((c.e0 << 1) & c.belowA0) | ((c.ed << 1) & c.continuation & ~c.belowA0);
    faults |= ((c.f0 << 1) & c.below90) | ((c.f4 << 1) & c.continuation & ~c.below90);
    return faults & width;
}

// The lanes of the characters decoded from a block whose leads before `stride` count
// (see DecodeBlock512): the last byte of each, and the third of a four-byte one.
inline UInt64 KeptLanes(const ByteClasses& c, UInt64 answered, unsigned stride, UInt64 width, UInt64& fourLeads) {
    const UInt64 leads = ~c.continuation & width;
    // A well-formed block has a lead from `stride` on; the top bit only keeps the
    // count below 64 for the others, which never get here.
    const UInt64 limit = (leads & ~((UInt64{1} << stride) - 1)) | (UInt64{1} << 63);
    const UInt64 inside = ((UInt64{1} << std::countr_zero(limit)) - 1) & ~answered;
    fourLeads = c.atLeastF0 & inside;
    return ((leads >> 1) & inside) | (fourLeads << 2);
}

// 16-bit lanes set where the bit of `bits` for that lane is.
KEELWARD_TARGET_SSE41 inline __m128i LaneMask128(unsigned bits) {
    const __m128i laneBits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<short>(bits)), laneBits), laneBits);
}

// The UniChars of 8 lanes: `own` holds each lane's byte and the byte before it above,
// `twoBefore` the byte two before in its top four bits, which only characters of
// three bytes or more need (kLong). As in DecodeBlock512.
template <bool kLong>
KEELWARD_TARGET_SSE41 inline __m128i BuildUnits128(__m128i own, __m128i twoBefore) {
    __m128i units = _mm_and_si128(own, _mm_set1_epi16(0x7F));
    const __m128i afterOne = _mm_cmpeq_epi16(_mm_and_si128(own, _mm_set1_epi16(0xC0)), _mm_set1_epi16(0x80));
    units = _mm_add_epi16(units, _mm_and_si128(afterOne, _mm_and_si128(_mm_srli_epi16(own, 2), _mm_set1_epi16(0xFC0))));
    if constexpr (!kLong) return units;
    const __m128i afterTwo = _mm_cmpeq_epi16(_mm_and_si128(own, _mm_set1_epi16(static_cast<short>(0xC0C0))),
                                             _mm_set1_epi16(static_cast<short>(0x8080)));
    return _mm_add_epi16(units, _mm_and_si128(afterTwo, twoBefore));
}

// Turns the lanes of four-byte characters into their surrogates: the high one in the
// lane of the third byte (bits `high`), the low one in that of the last (`low`).
KEELWARD_TARGET_SSE41 inline __m128i Surrogates128(__m128i units, unsigned high, unsigned low) {
    const __m128i highUnits = _mm_add_epi16(_mm_srli_epi16(units, 4), _mm_set1_epi16(static_cast<short>(0xD7C0)));
    const __m128i lowUnits =
        _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x3FF)), _mm_set1_epi16(static_cast<short>(0xDC00)));
    units = _mm_blendv_epi8(units, highUnits, LaneMask128(high));
    return _mm_blendv_epi8(units, lowUnits, LaneMask128(low));
}

template <bool kSwap>
KEELWARD_TARGET_SSE41 inline void PackUnits128(__m128i units, unsigned kept, UniChar*& out) {
    if constexpr (kSwap) units = _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8));
    const __m128i indexes = _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable16.indexes[kept]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(units, indexes));
    out += kPackTable16.counts[kept];
}

KEELWARD_TARGET_SSE41 inline UInt64 Bits128(__m128i comparison) {
    return static_cast<UInt64>(static_cast<unsigned>(_mm_movemask_epi8(comparison)));
}

KEELWARD_TARGET_SSE41 inline UInt64 Below128(__m128i v, int bound) {
    return Bits128(_mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(bound))));
}
KEELWARD_TARGET_SSE41 inline UInt64 Above128(__m128i v, int bound) {
    return Bits128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(bound))));
}
KEELWARD_TARGET_SSE41 inline UInt64 Equal128(__m128i v, int byte) {
    return Bits128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte))));
}

KEELWARD_TARGET_SSE41 inline ByteClasses Classify128(__m128i v) {
    ByteClasses c;
    // Signed comparisons: 80 to FF are -128 to -1.
    const UInt64 high = Bits128(v);
    c.continuation = Below128(v, 0xC0);
    c.atLeastC0 = high & ~c.continuation;
    c.atLeastE0 = high & Above128(v, 0xDF);
    c.forbidden = Bits128(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))),
                                         _mm_set1_epi8(static_cast<char>(0xC0))));
    // Text of one- and two-byte characters needs no more.
    if (c.atLeastE0 == 0) return c;
    c.atLeastF0 = high & Above128(v, 0xEF);
    // Nor does text of three-byte characters without the leads E0 and ED, whose second
    // bytes are bounded, as are those of the four-byte leads.
    const UInt64 bounded = Bits128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED)))));
    if ((bounded | c.atLeastF0) == 0) return c;
    c.belowA0 = Below128(v, 0xA0);
    c.below90 = Below128(v, 0x90);
    c.forbidden |= high & Above128(v, 0xF4);
    c.e0 = Equal128(v, 0xE0);
    c.ed = Equal128(v, 0xED);
    c.f0 = Equal128(v, 0xF0);
    c.f4 = Equal128(v, 0xF4);
    return c;
}

// Widens 16 ASCII bytes into UniChars at out.
template <bool kSwap>
KEELWARD_TARGET_SSE41 inline void StoreWidened128(__m128i v, UniChar* out) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), kSwap ? _mm_unpacklo_epi8(zero, v) : _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8),
                     kSwap ? _mm_unpackhi_epi8(zero, v) : _mm_unpackhi_epi8(v, zero));
}

// As DecodeBlocks512, 16 bytes at a time, 13 of them a step (12 where a four-byte
// lead is among them). p[i] must begin a character, with i >= 2.
template <bool kSwap>
KEELWARD_TARGET_SSE41 size_t DecodeBlocks128(const UInt8* p, size_t n, size_t i, UniChar*& result) {
    UniChar* out = result;
    bool carried = false;
    constexpr UInt64 kWidth = 0xFFFF;
    while (n - i >= 16) {
        const __m128i v = Load16(p + i);
        if (_mm_movemask_epi8(v) == 0) {
            StoreWidened128<kSwap>(v, out);
            i += 16;
            out += 16;
            carried = false;
            continue;
        }
        const ByteClasses c = Classify128(v);
        const UInt64 answered = carried ? c.continuation & ~(c.continuation + 1) : 0;
        if (BlockFaults(c, answered, kWidth) != 0) return std::numeric_limits<size_t>::max();
        const unsigned stride = c.atLeastF0 == 0 ? 13 : 12;
        UInt64 fourLeads = 0;
        const UInt64 kept = KeptLanes(c, answered, stride, kWidth, fourLeads);
        const __m128i before = Load16(p + i - 1);
        __m128i low;
        __m128i high;
        if (c.atLeastE0 == 0) {
            low = BuildUnits128<false>(_mm_unpacklo_epi8(v, before), before);
            high = BuildUnits128<false>(_mm_unpackhi_epi8(v, before), before);
        } else {
            const __m128i twoBefore = Load16(p + i - 2);
            const __m128i zero = _mm_setzero_si128();
            low = BuildUnits128<true>(_mm_unpacklo_epi8(v, before),
                                      _mm_slli_epi16(_mm_unpacklo_epi8(zero, twoBefore), 4));
            high = BuildUnits128<true>(_mm_unpackhi_epi8(v, before),
                                       _mm_slli_epi16(_mm_unpackhi_epi8(zero, twoBefore), 4));
        }
        if (fourLeads != 0) {
            low = Surrogates128(low, static_cast<unsigned>(fourLeads << 2) & 0xFF,
                                static_cast<unsigned>(fourLeads << 3) & 0xFF);
            high = Surrogates128(high, static_cast<unsigned>(fourLeads >> 6) & 0xFF,
                                 static_cast<unsigned>(fourLeads >> 5) & 0xFF);
        }
        PackUnits128<kSwap>(low, static_cast<unsigned>(kept) & 0xFF, out);
        PackUnits128<kSwap>(high, static_cast<unsigned>(kept >> 8) & 0xFF, out);
        i += stride;
        carried = true;
    }
    if (carried) {
        while (i < n && IsContinuation(p[i])) ++i;
    }
    result = out;
    return i;
}

#define KEELWARD_TARGET_AVX2_DECODE __attribute__((target("avx2,bmi,bmi2")))

KEELWARD_TARGET_AVX2_DECODE inline UInt64 Bits256Decode(__m256i comparison) {
    return static_cast<UInt64>(static_cast<UInt32>(_mm256_movemask_epi8(comparison)));
}

KEELWARD_TARGET_AVX2_DECODE inline UInt64 Below256(__m256i v, int bound) {
    return Bits256Decode(_mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(bound)), v));
}
KEELWARD_TARGET_AVX2_DECODE inline UInt64 Above256(__m256i v, int bound) {
    return Bits256Decode(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(static_cast<char>(bound))));
}
KEELWARD_TARGET_AVX2_DECODE inline UInt64 Equal256(__m256i v, int byte) {
    return Bits256Decode(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(byte))));
}

KEELWARD_TARGET_AVX2_DECODE inline ByteClasses Classify256Decode(__m256i v) {
    ByteClasses c;
    const UInt64 high = Bits256Decode(v);
    c.continuation = Below256(v, 0xC0);
    c.atLeastC0 = high & ~c.continuation;
    c.atLeastE0 = high & Above256(v, 0xDF);
    c.forbidden = Bits256Decode(_mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xFE))),
                                                  _mm256_set1_epi8(static_cast<char>(0xC0))));
    // Text of one- and two-byte characters needs no more.
    if (c.atLeastE0 == 0) return c;
    c.atLeastF0 = high & Above256(v, 0xEF);
    // Nor does text of three-byte characters without the leads E0 and ED, whose second
    // bytes are bounded, as are those of the four-byte leads.
    const UInt64 bounded =
        Bits256Decode(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE0))),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xED)))));
    if ((bounded | c.atLeastF0) == 0) return c;
    c.belowA0 = Below256(v, 0xA0);
    c.below90 = Below256(v, 0x90);
    c.forbidden |= high & Above256(v, 0xF4);
    c.e0 = Equal256(v, 0xE0);
    c.ed = Equal256(v, 0xED);
    c.f0 = Equal256(v, 0xF0);
    c.f4 = Equal256(v, 0xF4);
    return c;
}

// As BuildUnits128 over two groups of 8 lanes, one in each half of the register.
template <bool kLong>
KEELWARD_TARGET_AVX2_DECODE inline __m256i BuildUnits256(__m256i own, __m256i twoBefore) {
    __m256i units = _mm256_and_si256(own, _mm256_set1_epi16(0x7F));
    const __m256i afterOne =
        _mm256_cmpeq_epi16(_mm256_and_si256(own, _mm256_set1_epi16(0xC0)), _mm256_set1_epi16(0x80));
    units = _mm256_add_epi16(
        units, _mm256_and_si256(afterOne, _mm256_and_si256(_mm256_srli_epi16(own, 2), _mm256_set1_epi16(0xFC0))));
    if constexpr (!kLong) return units;
    const __m256i afterTwo = _mm256_cmpeq_epi16(_mm256_and_si256(own, _mm256_set1_epi16(static_cast<short>(0xC0C0))),
                                                _mm256_set1_epi16(static_cast<short>(0x8080)));
    return _mm256_add_epi16(units, _mm256_and_si256(afterTwo, twoBefore));
}

KEELWARD_TARGET_AVX2_DECODE inline __m256i LaneMask256(unsigned lowHalf, unsigned highHalf) {
    const __m256i laneBits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i bits =
        _mm256_setr_m128i(_mm_set1_epi16(static_cast<short>(lowHalf)), _mm_set1_epi16(static_cast<short>(highHalf)));
    return _mm256_cmpeq_epi16(_mm256_and_si256(bits, laneBits), laneBits);
}

// As Surrogates128; `high` and `low` hold 8 bits for each half.
KEELWARD_TARGET_AVX2_DECODE inline __m256i Surrogates256(__m256i units, unsigned high, unsigned low) {
    const __m256i highUnits =
        _mm256_add_epi16(_mm256_srli_epi16(units, 4), _mm256_set1_epi16(static_cast<short>(0xD7C0)));
    const __m256i lowUnits = _mm256_or_si256(_mm256_and_si256(units, _mm256_set1_epi16(0x3FF)),
                                             _mm256_set1_epi16(static_cast<short>(0xDC00)));
    units = _mm256_blendv_epi8(units, highUnits, LaneMask256(high & 0xFF, high >> 8));
    return _mm256_blendv_epi8(units, lowUnits, LaneMask256(low & 0xFF, low >> 8));
}

// Packs the kept lanes of both halves (8 bits each in `lowKept`, `highKept`) in place.
template <bool kSwap>
KEELWARD_TARGET_AVX2_DECODE inline __m256i PackHalves256(__m256i units, unsigned lowKept, unsigned highKept) {
    if constexpr (kSwap) units = _mm256_or_si256(_mm256_slli_epi16(units, 8), _mm256_srli_epi16(units, 8));
    const __m256i indexes =
        _mm256_setr_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable16.indexes[lowKept])),
                          _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable16.indexes[highKept])));
    return _mm256_shuffle_epi8(units, indexes);
}

KEELWARD_TARGET_AVX2_DECODE inline void Store128(UniChar*& out, __m128i units, unsigned kept) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
    out += kPackTable16.counts[kept];
}

// Widens 32 ASCII bytes into UniChars at out.
template <bool kSwap>
KEELWARD_TARGET_AVX2_DECODE inline void StoreWidened256(__m256i v, UniChar* out) {
    for (int half = 0; half < 2; ++half) {
        __m256i units = _mm256_cvtepu8_epi16(half == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
        if constexpr (kSwap) units = _mm256_slli_epi16(units, 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * half), units);
    }
}

// The 8 bits of group k (lanes 8k to 8k + 7).
inline unsigned Group8(UInt64 bits, unsigned k) { return static_cast<unsigned>(bits >> (8 * k)) & 0xFF; }

// As DecodeBlocks128, 32 bytes at a time, 29 of them a step (28 where a four-byte lead
// is among them).
template <bool kSwap>
KEELWARD_TARGET_AVX2_DECODE size_t DecodeBlocks256(const UInt8* p, size_t n, size_t i, UniChar*& result) {
    UniChar* out = result;
    bool carried = false;
    constexpr UInt64 kWidth = 0xFFFFFFFF;
    while (n - i >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        if (_mm256_movemask_epi8(v) == 0) {
            StoreWidened256<kSwap>(v, out);
            i += 32;
            out += 32;
            carried = false;
            continue;
        }
        const ByteClasses c = Classify256Decode(v);
        const UInt64 answered = carried ? c.continuation & ~(c.continuation + 1) : 0;
        if (BlockFaults(c, answered, kWidth) != 0) return std::numeric_limits<size_t>::max();
        const unsigned stride = c.atLeastF0 == 0 ? 29 : 28;
        UInt64 fourLeads = 0;
        const UInt64 kept = KeptLanes(c, answered, stride, kWidth, fourLeads);
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 1));
        // Bytes 0-7 and 16-23 in `low`, 8-15 and 24-31 in `high`.
        __m256i low;
        __m256i high;
        if (c.atLeastE0 == 0) {
            low = BuildUnits256<false>(_mm256_unpacklo_epi8(v, before), before);
            high = BuildUnits256<false>(_mm256_unpackhi_epi8(v, before), before);
        } else {
            const __m256i twoBefore = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 2));
            const __m256i zero = _mm256_setzero_si256();
            low = BuildUnits256<true>(_mm256_unpacklo_epi8(v, before),
                                      _mm256_slli_epi16(_mm256_unpacklo_epi8(zero, twoBefore), 4));
            high = BuildUnits256<true>(_mm256_unpackhi_epi8(v, before),
                                       _mm256_slli_epi16(_mm256_unpackhi_epi8(zero, twoBefore), 4));
        }
        if (fourLeads != 0) {
            const UInt64 h = fourLeads << 2;
            const UInt64 l = fourLeads << 3;
            low = Surrogates256(low, Group8(h, 0) | Group8(h, 2) << 8, Group8(l, 0) | Group8(l, 2) << 8);
            high = Surrogates256(high, Group8(h, 1) | Group8(h, 3) << 8, Group8(l, 1) | Group8(l, 3) << 8);
        }
        low = PackHalves256<kSwap>(low, Group8(kept, 0), Group8(kept, 2));
        high = PackHalves256<kSwap>(high, Group8(kept, 1), Group8(kept, 3));
        Store128(out, _mm256_castsi256_si128(low), Group8(kept, 0));
        Store128(out, _mm256_castsi256_si128(high), Group8(kept, 1));
        Store128(out, _mm256_extracti128_si256(low, 1), Group8(kept, 2));
        Store128(out, _mm256_extracti128_si256(high, 1), Group8(kept, 3));
        i += stride;
        carried = true;
    }
    if (carried) {
        while (i < n && IsContinuation(p[i])) ++i;
    }
    result = out;
    return i;
}
#endif

size_t CountUTF16Units(const UInt8* p, size_t n) {
#if KEELWARD_TRANSCODING_WIDE
    if (ActiveSimdLevel() >= SimdLevel::kAVX512) return CountUTF16UnitsAVX512(p, n);
#endif
    size_t units = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lastContinuation = _mm_set1_epi8(static_cast<char>(0xBF));
    const __m128i fourByteLead = _mm_set1_epi8(static_cast<char>(0xF0));
    LaneCounter counter;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = Load16(p + i);
        counter.Add(_mm_cmpgt_epi8(v, lastContinuation));               // signed: 00-7F and C0-FF
        counter.Add(_mm_cmpeq_epi8(_mm_max_epu8(v, fourByteLead), v));  // F0-FF
    }
    units = counter.Total();
#endif
    for (; i < n; ++i) units += size_t(!IsContinuation(p[i])) + size_t(p[i] >= 0xF0);
    return units;
}

// Decodes the character at p (*p >= 0x80) into one or two UniChars at out (swapped
// when kSwap) and moves both past it; false when it is not well-formed.
template <bool kSwap>
inline bool DecodeCharacter(const UInt8*& p, const UInt8* end, UniChar*& out) {
    UInt32 codePoint = 0;
    unsigned length = 0;
    if (end - p >= 4) {
        const WordCheck& check = kStrictCheckTable[*p];
        const UInt32 word = LoadWord(p);
        if (!PassesWordCheck(check, word)) return false;
        length = check.length;
        // All four payloads side by side, then the ones past the sequence shifted out.
        constexpr UInt8 kLeadPayload[5] = {0, 0, 0x1F, 0x0F, 0x07};
        const UInt32 all = ((word & kLeadPayload[length]) << 18) | ((word & 0x3F00) << 4) | ((word >> 10) & 0xFC0) |
                           ((word >> 24) & 0x3F);
        codePoint = all >> (6 * (4 - length));
    } else {
        length = DecodeMultibyte(p, end, codePoint);
        if (length == 0) return false;
    }
    p += length;
    if (codePoint < 0x10000) {
        StoreUnit<kSwap>(out++, static_cast<UInt16>(codePoint));
    } else {
        codePoint -= 0x10000;
        StoreUnit<kSwap>(out++, static_cast<UInt16>(0xD800 | (codePoint >> 10)));
        StoreUnit<kSwap>(out++, static_cast<UInt16>(0xDC00 | (codePoint & 0x3FF)));
    }
    return true;
}

// Decodes well-formed UTF-8 into UniChars (swapped when kSwap). Returns the number
// written, or SIZE_MAX at the first fault. `out` must have room for what the text
// decodes to (CountUTF16Units) plus kDecodeSlack.
template <bool kSwap>
size_t DecodeToUTF16(const UInt8* p, size_t n, UniChar* out) {
    constexpr size_t kFailed = std::numeric_limits<size_t>::max();
    [[maybe_unused]] const UInt8* const begin = p;  // only the vector paths look back
    const UInt8* const end = p + n;
    UniChar* const start = out;
#if KEELWARD_TRANSCODING_WIDE
    // The blocks refuse a fault, or leave their last bytes to the steps below.
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512 && n >= 64) {
        const size_t consumed = DecodeBlocks512<kSwap>(p, n, out);
        if (consumed == kFailed) return consumed;
        p += consumed;
    } else if (level >= SimdLevel::kSSE && n >= 34) {
        // The 16- and 32-byte blocks read the two bytes before each: the first
        // characters go one by one.
        while (p < begin + 2) {
            if (*p < 0x80) {
                StoreUnit<kSwap>(out++, *p++);
            } else if (!DecodeCharacter<kSwap>(p, end, out)) {
                return kFailed;
            }
        }
        const size_t from = static_cast<size_t>(p - begin);
        const size_t consumed = level >= SimdLevel::kAVX2 ? DecodeBlocks256<kSwap>(begin, n, from, out)
                                                          : DecodeBlocks128<kSwap>(begin, n, from, out);
        if (consumed == kFailed) return consumed;
        p = begin + consumed;
    }
#endif
    while (p < end) {
        if (*p < 0x80) {
#if defined(__SSE2__)
            if (end - p >= 16) {
                const __m128i v = Load16(p);
                const __m128i zero = _mm_setzero_si128();
                const __m128i lo = kSwap ? _mm_unpacklo_epi8(zero, v) : _mm_unpacklo_epi8(v, zero);
                const __m128i hi = kSwap ? _mm_unpackhi_epi8(zero, v) : _mm_unpackhi_epi8(v, zero);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
                const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
                const size_t run = high == 0 ? 16 : static_cast<size_t>(std::countr_zero(high));
                p += run;
                out += run;
                continue;
            }
#endif
            StoreUnit<kSwap>(out++, *p++);
            continue;
        }
        if (!DecodeCharacter<kSwap>(p, end, out)) return kFailed;
    }
    return static_cast<size_t>(out - start);
}

// `block` (which may be null) resized by realloc for `count` units and `slack` more;
// null, with `block` left as it was, when that fails or the result would be too long.
template <typename Unit>
Unit* ResizeUnits(Unit* block, size_t count, size_t slack) {
    // The second test matters where size_t has 32 bits.
    constexpr size_t kMaxUnits = std::numeric_limits<size_t>::max() / sizeof(Unit);
    if (count > kMaxResultLength / sizeof(Unit) || count > kMaxUnits - slack) return nullptr;
    return static_cast<Unit*>(std::realloc(block, (count + slack) * sizeof(Unit)));
}

// Converts text of n units into a new block of the exact size, plus `slack` units,
// after `mark` units left free; `length` receives the units converted. `convert(from,
// out)` converts the text from unit `from` on, which `measure(from)` measured first;
// both return SIZE_MAX for text that cannot be converted. Text that begins with ASCII,
// which converts unit for unit, may come with `ascii(out)`, which converts that ASCII
// and returns the units it took, into a block sized for ASCII throughout: that spares
// the size pass when it is. Where the ASCII ends the rest is measured and, unless it
// fits that block, the block is resized to the exact size.
template <typename Unit, typename Measure, typename Convert, typename ASCII = std::nullptr_t>
SInt32 ConvertToNewBlock(size_t n, size_t mark, size_t slack, const Measure& measure, const Convert& convert,
                         Unit*& result, size_t& length, const ASCII& ascii = nullptr) {
    constexpr size_t kFailed = std::numeric_limits<size_t>::max();
    Unit* buffer = nullptr;
    size_t taken = 0;
    if constexpr (!std::is_null_pointer_v<ASCII>) {
        buffer = ResizeUnits<Unit>(nullptr, n + mark, slack);
        // Without room for ASCII throughout, the exact size below may still fit.
        if (buffer != nullptr) taken = ascii(buffer + mark);
    }
    size_t converted = 0;
    if (buffer == nullptr || taken != n) {
        const size_t rest = measure(taken);
        if (rest == kFailed) {
            std::free(buffer);
            return kErrConversion;
        }
        const size_t exact = mark + taken + rest;
        if (buffer == nullptr || exact != n + mark) {
            // realloc keeps a block that shrinks where it is. A second block beside it
            // would grow the heap, and freeing both could hand its pages back to the
            // system, for every call after to fault them in afresh.
            Unit* const resized = ResizeUnits(buffer, exact, slack);
            if (resized == nullptr) {
                std::free(buffer);
                return kErrNoMemory;
            }
            buffer = resized;
        }
        converted = convert(taken, buffer + mark + taken);
        if (converted == kFailed) {
            std::free(buffer);
            return kErrConversion;
        }
    }
    result = buffer;
    length = taken + converted;
    return kNoErr;
}

// Decodes UTF-8 into a new block (see ConvertToNewBlock).
template <bool kSwap>
SInt32 DecodeToNewUTF16(const UInt8* bytes, size_t n, size_t mark, UniChar*& result, size_t& units) {
    const auto count = [&](size_t from) { return CountUTF16Units(bytes + from, n - from); };
    const auto decode = [&](size_t from, UniChar* out) { return DecodeToUTF16<kSwap>(bytes + from, n - from, out); };
#if KEELWARD_TRANSCODING_WIDE
    // The vector decoders run near the speed of a size pass, which would add half as
    // much again. No text decodes to more UniChars than it has bytes, so it is decoded
    // straight into a block of that size, which realloc then shrinks where it is.
    if (ActiveSimdLevel() >= SimdLevel::kSSE) {
        if (UniChar* const buffer = ResizeUnits<UniChar>(nullptr, n + mark, kDecodeSlack); buffer != nullptr) {
            const size_t decoded = decode(0, buffer + mark);
            if (decoded == std::numeric_limits<size_t>::max()) {
                std::free(buffer);
                return kErrConversion;
            }
            result = buffer;
            if (decoded != n) {
                if (UniChar* const shrunk = ResizeUnits(buffer, mark + decoded, kDecodeSlack); shrunk != nullptr) {
                    result = shrunk;
                }
            }
            units = decoded;
            return kNoErr;
        }
    }
#endif
    return ConvertToNewBlock(n, mark, kDecodeSlack, count, decode, result, units);
}

// ---------------------------------------------------------------------------------
// UTF-16 to UTF-8.

inline bool IsSurrogate(UInt16 u) { return (u & 0xF800) == 0xD800; }
inline bool IsHighSurrogate(UInt16 u) { return (u & 0xFC00) == 0xD800; }
inline bool IsLowSurrogate(UInt16 u) { return (u & 0xFC00) == 0xDC00; }

#if defined(__SSE2__)
template <bool kSwap>
inline __m128i LoadUnits8(const UniChar* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (kSwap) return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
}

// One bit pair per unit of v whose bits under `mask` equal `value`.
inline unsigned UnitsMatching(__m128i v, UInt16 mask, UInt16 value) {
    const __m128i masked = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(mask)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(masked, _mm_set1_epi16(static_cast<short>(value)))));
}
#endif

// Follows surrogate pairing across units: false at a unit that breaks it.
class SurrogatePairing {
public:
    bool Accept(UInt16 u) {
        if (awaitingLow_) {
            awaitingLow_ = false;
            return IsLowSurrogate(u);
        }
        awaitingLow_ = IsHighSurrogate(u);
        return !IsLowSurrogate(u);
    }
    bool Complete() const { return !awaitingLow_; }
    bool AwaitingLow() const { return awaitingLow_; }

private:
    bool awaitingLow_ = false;
};

#if KEELWARD_TRANSCODING_WIDE
// The 32 UniChars at text, or the first `count` of them and zeros, in host order.
template <bool kSwap>
KEELWARD_TARGET_AVX512 inline __m512i LoadUnits512(const UniChar* text, size_t count) {
    const __m512i units = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(FirstLanes(count)), text);
    return kSwap ? SwapUnits512(units) : units;
}

KEELWARD_TARGET_AVX512 inline UInt32 UnitsAtLeast512(__m512i units, UInt16 least) {
    return _mm512_cmpge_epu16_mask(units, _mm512_set1_epi16(static_cast<short>(least)));
}

KEELWARD_TARGET_AVX512 inline UInt32 UnitsOfSurrogateKind512(__m512i units, UInt16 kind) {
    return _mm512_cmpeq_epi16_mask(_mm512_and_si512(units, _mm512_set1_epi16(static_cast<short>(0xFC00))),
                                   _mm512_set1_epi16(static_cast<short>(kind)));
}

// As MeasureUTF8, 32 units at a time.
template <bool kSwap>
KEELWARD_TARGET_AVX512 size_t MeasureUTF8AVX512(const UniChar* text, size_t n) {
    size_t bytes = n;
    UInt32 awaitingLow = 0;  // the previous block ended with a high surrogate
    for (size_t i = 0; i < n; i += 32) {
        // Units past the text are zeros, which a high surrogate must not precede either.
        const __m512i units = LoadUnits512<kSwap>(text + i, n - i);
        const UInt32 above7F = UnitsAtLeast512(units, 0x80);
        if ((above7F | awaitingLow) == 0) continue;
        const UInt32 high = UnitsOfSurrogateKind512(units, 0xD800);
        const UInt32 low = UnitsOfSurrogateKind512(units, 0xDC00);
        if (((high << 1) | awaitingLow) != low) return std::numeric_limits<size_t>::max();
        awaitingLow = high >> 31;
        // Each pair was counted as 3 + 3 bytes and takes 4.
        bytes += static_cast<size_t>(std::popcount(above7F) + std::popcount(UnitsAtLeast512(units, 0x800)) -
                                     std::popcount(high | low));
    }
    // A high surrogate that ends the text is unpaired.
    return awaitingLow != 0 ? std::numeric_limits<size_t>::max() : bytes;
}
#endif

// Bytes of the UTF-8 form of `n` UniChars, or SIZE_MAX when a surrogate is unpaired.
template <bool kSwap>
size_t MeasureUTF8(const UniChar* text, size_t n) {
#if KEELWARD_TRANSCODING_WIDE
    if (ActiveSimdLevel() >= SimdLevel::kAVX512) return MeasureUTF8AVX512<kSwap>(text, n);
#endif
    size_t bytes = n;
    size_t surrogates = 0;
    SurrogatePairing pairing;
    size_t i = 0;
#if defined(__SSE2__)
    // Each unit adds one byte from U+0080 and one more from U+0800; the counters see
    // two bytes of comparison result per unit.
    LaneCounter extraBytes;
    LaneCounter surrogateUnits;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = LoadUnits8<kSwap>(text + i);
        const __m128i above7F = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(above7F, zero)) == 0xFFFF && !pairing.AwaitingLow()) continue;
        const __m128i above7FF = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
        const __m128i surrogate = _mm_cmpeq_epi16(above7FF, _mm_set1_epi16(static_cast<short>(0xD800)));
        extraBytes.Add(_mm_cmpeq_epi16(_mm_cmpeq_epi16(above7F, zero), zero));
        extraBytes.Add(_mm_cmpeq_epi16(_mm_cmpeq_epi16(above7FF, zero), zero));
        surrogateUnits.Add(surrogate);
        if (_mm_movemask_epi8(surrogate) != 0 || pairing.AwaitingLow()) {
            for (size_t k = i; k < i + 8; ++k) {
                if (!pairing.Accept(LoadUnit<kSwap>(text + k))) return std::numeric_limits<size_t>::max();
            }
        }
    }
    bytes += extraBytes.Total() / 2;
    surrogates += surrogateUnits.Total() / 2;
#endif
    for (; i < n; ++i) {
        const UInt16 u = LoadUnit<kSwap>(text + i);
        if (!pairing.Accept(u)) return std::numeric_limits<size_t>::max();
        bytes += size_t(u >= 0x80) + size_t(u >= 0x800);
        surrogates += size_t(IsSurrogate(u));
    }
    if (!pairing.Complete()) return std::numeric_limits<size_t>::max();
    // Each pair was counted as 3 + 3 bytes and takes 4.
    return bytes - surrogates;
}

// Bytes of room past the encoded text that EncodeUTF8 may scribble on: it stores
// whole words and vectors and keeps only their first bytes.
constexpr size_t kEncodeSlack = 64;

// The UTF-8 form of a unit below U+D800 or above U+DFFF as a little-endian word: the
// bytes fixed by its top ten bits, to which the low six bits are added at `shift`.
struct UnitForm {
    UInt32 prefix;
    UInt8 shift;
    UInt8 length;
};

constexpr std::array<UnitForm, 1024> MakeUnitForms() {
    std::array<UnitForm, 1024> forms{};
    for (UInt32 top = 0; top < 1024; ++top) {
        const UInt32 u = top << 6;
        if (u < 0x80) {
            forms[top] = {u, 0, 1};
        } else if (u < 0x800) {
            forms[top] = {(0xC0u | (u >> 6)) | (0x80u << 8), 8, 2};
        } else {
            forms[top] = {(0xE0u | (u >> 12)) | ((0x80u | ((u >> 6) & 0x3Fu)) << 8) | (0x80u << 16), 16, 3};
        }
    }
    return forms;
}
constexpr std::array<UnitForm, 1024> kUnitForms = MakeUnitForms();

// Encodes one unit that is not a surrogate as one to three bytes, without a branch on
// its length, stored as one word; returns the byte count.
inline size_t EncodeBMPUnit(UInt16 u, UInt8* out) {
    const UnitForm& form = kUnitForms[u >> 6];
    UInt32 word = form.prefix | (UInt32(u & 0x3F) << form.shift);
    if constexpr (kHostIsBigEndian) word = __builtin_bswap32(word);
    std::memcpy(out, &word, sizeof word);
    return form.length;
}

// Encodes the surrogate pair at text; returns 4.
template <bool kSwap>
inline size_t EncodePair(const UniChar* text, UInt8* out) {
    const UInt32 codePoint =
        0x10000 + ((UInt32(LoadUnit<kSwap>(text)) - 0xD800) << 10) + (UInt32(LoadUnit<kSwap>(text + 1)) - 0xDC00);
    out[0] = static_cast<UInt8>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<UInt8>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<UInt8>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<UInt8>(0x80 | (codePoint & 0x3F));
    return 4;
}

// Encodes the character at text[i], whose surrogates are known to be paired, and moves
// i and out past it.
template <bool kSwap>
inline void EncodeCharacter(const UniChar* text, size_t& i, UInt8*& out) {
    const UInt16 u = LoadUnit<kSwap>(text + i);
    if (IsSurrogate(u)) {
        out += EncodePair<kSwap>(text + i, out);
        i += 2;
    } else {
        out += EncodeBMPUnit(u, out);
        ++i;
    }
}

#if KEELWARD_TRANSCODING_WIDE
// Encodes the sixteen UniChars in the 32-bit lanes of `units`, whose surrogates are
// known to be paired, and moves out past the bytes, which need room for kEncodeSlack
// more. `previous` holds the sixteen units before them: a pair's four bytes come from
// the lane of its low surrogate, and a high surrogate's lane gives none.
// Inlined, so that `out` stays in a register across the loop's steps.
[[gnu::always_inline]] KEELWARD_TARGET_AVX512 inline void EncodeBlock512(__m512i units, __m512i previous, UInt8*& out) {
    const __m512i one = _mm512_set1_epi32(1);
    const UInt16 above7F = _mm512_cmpge_epu32_mask(units, _mm512_set1_epi32(0x80));
    const UInt16 above7FF = _mm512_cmpge_epu32_mask(units, _mm512_set1_epi32(0x800));
    const __m512i kind = _mm512_and_si512(units, _mm512_set1_epi32(0xFC00));
    const UInt16 high = _mm512_cmpeq_epi32_mask(kind, _mm512_set1_epi32(0xD800));
    const UInt16 low = _mm512_cmpeq_epi32_mask(kind, _mm512_set1_epi32(0xDC00));
    const __m512i preceding = _mm512_maskz_alignr_epi32(kEveryLane32, units, previous, 15);
    const __m512i codePoints =
        _mm512_mask_add_epi32(units, low, _mm512_maskz_slli_epi32(kEveryLane32, preceding, 10),
                              _mm512_sub_epi32(units, _mm512_set1_epi32((0xD800 << 10) + 0xDC00 - 0x10000)));
    __m512i length = _mm512_mask_add_epi32(one, above7F, one, one);
    length = _mm512_mask_add_epi32(length, above7FF, length, one);
    length = _mm512_mask_add_epi32(length, low, length, one);
    length = _mm512_mask_mov_epi32(length, high, _mm512_setzero_si512());
    // The payload's groups of six bits, the last one in the top byte; the bytes the
    // shorter forms leave unused are then shifted out at the bottom and each length's
    // marks added.
    const __m512i c = codePoints;
    const __m512i groups = _mm512_or_si512(
        _mm512_or_si512(_mm512_maskz_slli_epi32(kEveryLane32, _mm512_and_si512(c, _mm512_set1_epi32(0x3F)), 24),
                        _mm512_maskz_slli_epi32(kEveryLane32, _mm512_and_si512(c, _mm512_set1_epi32(0xFC0)), 10)),
        _mm512_or_si512(_mm512_maskz_srli_epi32(kEveryLane32, _mm512_and_si512(c, _mm512_set1_epi32(0x3F000)), 4),
                        _mm512_maskz_srli_epi32(kEveryLane32, c, 18)));
    const __m512i unused = _mm512_maskz_slli_epi32(kEveryLane32, _mm512_sub_epi32(_mm512_set1_epi32(4), length), 3);
    const __m512i marks = _mm512_maskz_permutexvar_epi32(
        kEveryLane32, length,
        _mm512_setr_epi32(0, 0, 0x80C0, 0x8080E0, static_cast<int>(0x808080F0u), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // ASCII is its own single byte, with its seventh bit that the groups lack.
    const __m512i encoded = _mm512_mask_mov_epi32(
        _mm512_or_si512(_mm512_maskz_srlv_epi32(kEveryLane32, groups, unused), marks), ~above7F, units);
    // Byte k of a lane is kept when k is below the lane's length.
    const __m512i lengthInEveryByte =
        _mm512_shuffle_epi8(length, _mm512_set4_epi32(0x0C0C0C0C, 0x08080808, 0x04040404, 0x00000000));
    const UInt64 kept = _mm512_cmplt_epu8_mask(_mm512_set1_epi32(0x03020100), lengthInEveryByte);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, encoded));
    out += std::popcount(kept);
}

// Narrows the 64 units at text into bytes at out when they are all ASCII; false, with
// nothing stored, when they are not.
template <bool kSwap>
KEELWARD_TARGET_AVX512 inline bool NarrowASCIIBlock512(const UniChar* text, UInt8* out) {
    const __m512i first = LoadUnits512<kSwap>(text, 32);
    const __m512i second = LoadUnits512<kSwap>(text + 32, 32);
    if (UnitsAtLeast512(_mm512_or_si512(first, second), 0x80) != 0) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_maskz_cvtepi16_epi8(~0u, first));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm512_maskz_cvtepi16_epi8(~0u, second));
    return true;
}

// Narrows the ASCII that begins text, in whole blocks of 64 units, into bytes at out;
// returns the units narrowed.
template <bool kSwap>
KEELWARD_TARGET_AVX512 size_t NarrowASCII512(const UniChar* text, size_t n, UInt8* out) {
    size_t i = 0;
    while (n - i >= 64 && NarrowASCIIBlock512<kSwap>(text + i, out + i)) i += 64;
    return i;
}

template <bool kSwap>
KEELWARD_TARGET_AVX512 inline bool BeginsWithASCIIUnits512(const UniChar* text) {
    return UnitsAtLeast512(LoadUnits512<kSwap>(text, 32), 0x80) == 0;
}

// Encodes 32 units in the 16-bit lanes of `units`, all below U+0800, as one or two
// bytes each.
KEELWARD_TARGET_AVX512 inline void EncodeTwoByteBlock512(__m512i units, UInt8*& out) {
    const UInt32 two = UnitsAtLeast512(units, 0x80);
    const __m512i twoBytes =
        _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi16(units, 6),
                                        _mm512_slli_epi16(_mm512_and_si512(units, _mm512_set1_epi16(0x3F)), 8)),
                        _mm512_set1_epi16(static_cast<short>(0x80C0)));
    const __m512i bytes = _mm512_mask_mov_epi16(units, two, twoBytes);
    // Every lane's first byte, and its second where it takes two.
    const UInt64 kept = UInt64{0x5555555555555555} | _pdep_u64(two, UInt64{0xAAAAAAAAAAAAAAAA});
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, bytes));
    out += std::popcount(kept);
}

// Encodes the sixteen units in the 32-bit lanes of `units`, none a surrogate, as one
// to three bytes each.
KEELWARD_TARGET_AVX512 inline void EncodeBMPBlock512(__m512i units, UInt8*& out) {
    const UInt16 twoOrMore = _mm512_cmpge_epu32_mask(units, _mm512_set1_epi32(0x80));
    const UInt16 three = _mm512_cmpge_epu32_mask(units, _mm512_set1_epi32(0x800));
    const __m512i twoBytes = _mm512_or_si512(
        _mm512_or_si512(_mm512_maskz_srli_epi32(kEveryLane32, units, 6),
                        _mm512_and_si512(_mm512_maskz_slli_epi32(kEveryLane32, units, 8), _mm512_set1_epi32(0x3F00))),
        _mm512_set1_epi32(0x80C0));
    const __m512i threeBytes = _mm512_or_si512(
        _mm512_or_si512(_mm512_maskz_srli_epi32(kEveryLane32, units, 12),
                        _mm512_and_si512(_mm512_maskz_slli_epi32(kEveryLane32, units, 2), _mm512_set1_epi32(0x3F00))),
        _mm512_or_si512(_mm512_and_si512(_mm512_maskz_slli_epi32(kEveryLane32, units, 16), _mm512_set1_epi32(0x3F0000)),
                        _mm512_set1_epi32(0x8080E0)));
    const __m512i bytes = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(units, twoOrMore, twoBytes), three, threeBytes);
    const UInt64 kept = UInt64{0x1111111111111111} | _pdep_u64(twoOrMore, UInt64{0x2222222222222222}) |
                        _pdep_u64(three, UInt64{0x4444444444444444});
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, bytes));
    out += std::popcount(kept);
}

// Encodes UniChars sixteen at a time (32 while below U+0800, 64 while ASCII), while
// at least sixteen remain; returns the units taken, which end before any high
// surrogate whose low one was not taken, and moves `result` past the bytes, which need
// room for kEncodeSlack more; SIZE_MAX, with `result` left, at a surrogate without its
// pair. The steps are all of fixed size, so that no step waits for the one before to
// learn where it ends.
template <bool kSwap>
KEELWARD_TARGET_AVX512 size_t EncodeBlocks512(const UniChar* text, size_t n, UInt8*& result) {
    // A copy the vector stores cannot alias, so that it stays in a register.
    UInt8* out = result;
    __m512i previous = _mm512_setzero_si512();
    UInt32 awaitingLow = 0;  // the block before ended with a high surrogate
    UInt32 generalSteps = 0;
    size_t i = 0;
    while (n - i >= 16) {
        // Where surrogates come and go (mixed text), choosing a step per block would be
        // mispredicted half the time: after a block with them the next sixteen take the
        // general step without trying the others.
        if (generalSteps == 0 && awaitingLow == 0) {
            if (n - i >= 64 && NarrowASCIIBlock512<kSwap>(text + i, out)) {
                out += 64;
                i += 64;
                previous = _mm512_setzero_si512();
                continue;
            }
            // Text of one- and two-byte characters, 32 units a step.
            if (n - i >= 32) {
                const __m512i wide = LoadUnits512<kSwap>(text + i, 32);
                if (UnitsAtLeast512(wide, 0x800) == 0) {
                    EncodeTwoByteBlock512(wide, out);
                    i += 32;
                    previous = _mm512_setzero_si512();
                    continue;
                }
            }
        }
        __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        if constexpr (kSwap) loaded = _mm256_or_si256(_mm256_slli_epi16(loaded, 8), _mm256_srli_epi16(loaded, 8));
        const __m512i units = _mm512_maskz_cvtepu16_epi32(kEveryLane32, loaded);
        const __m512i kind = _mm512_and_si512(units, _mm512_set1_epi32(0xFC00));
        const UInt32 high = _mm512_cmpeq_epi32_mask(kind, _mm512_set1_epi32(0xD800));
        const UInt32 low = _mm512_cmpeq_epi32_mask(kind, _mm512_set1_epi32(0xDC00));
        if ((((high << 1) | awaitingLow) & 0xFFFF) != low) return std::numeric_limits<size_t>::max();
        awaitingLow = high >> 15;
        // Blocks without surrogates take the shorter step. A low surrogate first takes
        // its pair from `previous`.
        if ((high | low | generalSteps) == 0) {
            EncodeBMPBlock512(units, out);
        } else {
            EncodeBlock512(units, previous, out);
            generalSteps = (high | low) != 0 ? 16 : generalSteps - 1;
        }
        previous = units;
        i += 16;
    }
    result = out;
    // A high surrogate that ends the last block gave no bytes: its pair is left whole.
    return i != 0 && IsHighSurrogate(LoadUnit<kSwap>(text + i - 1)) ? i - 1 : i;
}
#endif

#if KEELWARD_TRANSCODING_WIDE
// Encoding below AVX-512 (SSE4.1): eight units a step without surrogates. Where all
// lie below U+0800, each 16-bit lane holds its unit's one or two bytes; otherwise each
// unit's three possible bytes are built in 16-bit lanes and joined into 32-bit lanes,
// four units to a register. A table of byte shuffles, chosen by the lanes' lengths,
// then packs the bytes the lanes use.
struct ByteShuffles {
    alignas(16) UInt8 indexes[256][16];
    UInt8 counts[256];
};

// For 8 16-bit lanes: bit k of the index says that lane k takes two bytes, else one.
constexpr ByteShuffles MakeTwoByteShuffles() {
    ByteShuffles table{};
    for (unsigned bits = 0; bits < 256; ++bits) {
        unsigned count = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            table.indexes[bits][count++] = static_cast<UInt8>(2 * lane);
            if ((bits >> lane) & 1) table.indexes[bits][count++] = static_cast<UInt8>(2 * lane + 1);
        }
        for (unsigned k = count; k < 16; ++k) table.indexes[bits][k] = 0x80;
        table.counts[bits] = static_cast<UInt8>(count);
    }
    return table;
}
alignas(64) constexpr ByteShuffles kTwoByteShuffles = MakeTwoByteShuffles();

// For 4 32-bit lanes: bit k of the index says that lane k takes two bytes or more,
// bit k + 4 three.
constexpr ByteShuffles MakeThreeByteShuffles() {
    ByteShuffles table{};
    for (unsigned bits = 0; bits < 256; ++bits) {
        unsigned count = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned length = 1 + ((bits >> lane) & 1) + ((bits >> (lane + 4)) & 1);
            for (unsigned k = 0; k < length; ++k) table.indexes[bits][count++] = static_cast<UInt8>(4 * lane + k);
        }
        for (unsigned k = count; k < 16; ++k) table.indexes[bits][k] = 0x80;
        table.counts[bits] = static_cast<UInt8>(count);
    }
    return table;
}
alignas(64) constexpr ByteShuffles kThreeByteShuffles = MakeThreeByteShuffles();

KEELWARD_TARGET_SSE41 inline void StoreShuffled(__m128i bytes, const ByteShuffles& table, unsigned index, UInt8*& out) {
    const __m128i indexes = _mm_load_si128(reinterpret_cast<const __m128i*>(table.indexes[index]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, indexes));
    out += table.counts[index];
}

// Encodes the eight units of v (host order) when none is a surrogate; false, with
// nothing stored, when one is.
KEELWARD_TARGET_SSE41 inline bool EncodeEightUnits128(__m128i v, UInt8*& out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i kind = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
    const unsigned belowU0800 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(kind, zero)));
    if (belowU0800 == 0xFFFF) {
        const __m128i two = _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F));
        const __m128i twoBytes =
            _mm_or_si128(_mm_or_si128(_mm_srli_epi16(v, 6), _mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x3F)), 8)),
                         _mm_set1_epi16(static_cast<short>(0x80C0)));
        const auto index = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(two, zero)));
        StoreShuffled(_mm_blendv_epi8(v, twoBytes, two), kTwoByteShuffles, index, out);
        return true;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(kind, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0) return false;
    // Each unit's first, second and third byte in 16-bit lanes, where its length
    // uses them; then first and second side by side, and the third beside them in
    // 32-bit lanes.
    const __m128i below0800 = _mm_cmpeq_epi16(kind, zero);
    const __m128i one = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    const __m128i sixBits = _mm_set1_epi16(0x3F);
    const __m128i shifted6 = _mm_srli_epi16(v, 6);
    const __m128i last = _mm_and_si128(v, sixBits);
    const __m128i first = _mm_blendv_epi8(_mm_blendv_epi8(_mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0)),
                                                          _mm_or_si128(shifted6, _mm_set1_epi16(0xC0)), below0800),
                                          v, one);
    const __m128i second =
        _mm_or_si128(_mm_blendv_epi8(_mm_and_si128(shifted6, sixBits), last, below0800), _mm_set1_epi16(0x80));
    const __m128i third = _mm_or_si128(last, _mm_set1_epi16(0x80));
    const __m128i firstTwo = _mm_or_si128(first, _mm_slli_epi16(second, 8));
    // Bit k: unit k takes one byte; bit k + 8: it takes fewer than three.
    const auto shorter = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(one, below0800)));
    const unsigned twoOrMore = ~shorter & 0xFF;
    const unsigned three = ~shorter >> 8 & 0xFF;
    StoreShuffled(_mm_unpacklo_epi16(firstTwo, third), kThreeByteShuffles, (twoOrMore & 0xF) | (three & 0xF) << 4, out);
    StoreShuffled(_mm_unpackhi_epi16(firstTwo, third), kThreeByteShuffles, twoOrMore >> 4 | (three & 0xF0), out);
    return true;
}
#endif

// Encodes UniChars whose surrogates are known to be paired. `out` must have room for
// the encoded text (MeasureUTF8) plus kEncodeSlack.
template <bool kSwap>
size_t EncodeUTF8(const UniChar* text, size_t n, UInt8* out) {
    UInt8* const start = out;
    size_t i = 0;
#if KEELWARD_TRANSCODING_WIDE
    if (ActiveSimdLevel() >= SimdLevel::kAVX512) i = EncodeBlocks512<kSwap>(text, n, out);
#endif
#if defined(__SSE2__)
    // Sixteen units at a time: all ASCII in one store, else one by one without
    // branching on their length.
    while (n - i >= 16) {
        const __m128i v0 = LoadUnits8<kSwap>(text + i);
        const __m128i v1 = LoadUnits8<kSwap>(text + i + 8);
        if ((UnitsMatching(v0, 0xFF80, 0) & UnitsMatching(v1, 0xFF80, 0)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v0, v1));
            out += 16;
            i += 16;
            continue;
        }
        for (const size_t stop = i + 16; i < stop;) EncodeCharacter<kSwap>(text, i, out);
    }
#endif
    while (i < n) EncodeCharacter<kSwap>(text, i, out);
    return static_cast<size_t>(out - start);
}

#if KEELWARD_TRANSCODING_WIDE
// Encodes the character at text[i] and moves i and out past it; false when it is a
// surrogate without its pair.
template <bool kSwap>
inline bool EncodeCheckedCharacter(const UniChar* text, size_t n, size_t& i, UInt8*& out) {
    const UInt16 u = LoadUnit<kSwap>(text + i);
    if (IsSurrogate(u)) {
        if (!IsHighSurrogate(u) || n - i < 2 || !IsLowSurrogate(LoadUnit<kSwap>(text + i + 1))) return false;
        out += EncodePair<kSwap>(text + i, out);
        i += 2;
    } else {
        out += EncodeBMPUnit(u, out);
        ++i;
    }
    return true;
}

// As EncodeEightUnits128 over sixteen units (AVX2): each half of the register packs
// its own eight or two groups of four through the same tables.
KEELWARD_TARGET_AVX2_DECODE inline __m256i ShuffleHalves256(__m256i bytes, const ByteShuffles& table, unsigned low,
                                                            unsigned high) {
    const __m256i indexes = _mm256_setr_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(table.indexes[low])),
                                              _mm_load_si128(reinterpret_cast<const __m128i*>(table.indexes[high])));
    return _mm256_shuffle_epi8(bytes, indexes);
}

KEELWARD_TARGET_AVX2_DECODE inline void StoreCounted(__m128i bytes, unsigned count, UInt8*& out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    out += count;
}

KEELWARD_TARGET_AVX2_DECODE inline bool EncodeSixteenUnits256(__m256i v, UInt8*& out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i kind = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800)));
    const __m256i below0800 = _mm256_cmpeq_epi16(kind, zero);
    const __m256i sixBits = _mm256_set1_epi16(0x3F);
    const __m256i shifted6 = _mm256_srli_epi16(v, 6);
    const __m256i last = _mm256_and_si256(v, sixBits);
    if (static_cast<UInt32>(_mm256_movemask_epi8(below0800)) == 0xFFFFFFFF) {
        const __m256i two = _mm256_cmpgt_epi16(v, _mm256_set1_epi16(0x7F));
        const __m256i twoBytes = _mm256_or_si256(_mm256_or_si256(shifted6, _mm256_slli_epi16(last, 8)),
                                                 _mm256_set1_epi16(static_cast<short>(0x80C0)));
        // Bits 0-7: units 0-7 take two bytes; bits 16-23: units 8-15.
        const auto bits = static_cast<UInt32>(_mm256_movemask_epi8(_mm256_packs_epi16(two, zero)));
        const unsigned low = bits & 0xFF;
        const unsigned high = bits >> 16 & 0xFF;
        const __m256i packed = ShuffleHalves256(_mm256_blendv_epi8(v, twoBytes, two), kTwoByteShuffles, low, high);
        StoreCounted(_mm256_castsi256_si128(packed), kTwoByteShuffles.counts[low], out);
        StoreCounted(_mm256_extracti128_si256(packed, 1), kTwoByteShuffles.counts[high], out);
        return true;
    }
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(kind, _mm256_set1_epi16(static_cast<short>(0xD800)))) != 0) {
        return false;
    }
    const __m256i one = _mm256_cmpeq_epi16(_mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF80))), zero);
    const __m256i first =
        _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_or_si256(_mm256_srli_epi16(v, 12), _mm256_set1_epi16(0xE0)),
                                              _mm256_or_si256(shifted6, _mm256_set1_epi16(0xC0)), below0800),
                           v, one);
    const __m256i second = _mm256_or_si256(_mm256_blendv_epi8(_mm256_and_si256(shifted6, sixBits), last, below0800),
                                           _mm256_set1_epi16(0x80));
    const __m256i third = _mm256_or_si256(last, _mm256_set1_epi16(0x80));
    const __m256i firstTwo = _mm256_or_si256(first, _mm256_slli_epi16(second, 8));
    // Per half, bit k: unit k takes one byte; bit k + 8: fewer than three.
    const auto shorter = static_cast<UInt32>(_mm256_movemask_epi8(_mm256_packs_epi16(one, below0800)));
    const UInt32 twoOrMore = ~shorter & 0x00FF00FF;
    const UInt32 three = ~shorter >> 8 & 0x00FF00FF;
    // Groups of four units: 0-3 and 8-11 in the low unpack, 4-7 and 12-15 in the high.
    const unsigned g0 = (twoOrMore & 0xF) | (three & 0xF) << 4;
    const unsigned g1 = (twoOrMore >> 4 & 0xF) | (three & 0xF0);
    const unsigned g2 = (twoOrMore >> 16 & 0xF) | (three >> 16 & 0xF) << 4;
    const unsigned g3 = (twoOrMore >> 20 & 0xF) | (three >> 16 & 0xF0);
    const __m256i lowGroups = ShuffleHalves256(_mm256_unpacklo_epi16(firstTwo, third), kThreeByteShuffles, g0, g2);
    const __m256i highGroups = ShuffleHalves256(_mm256_unpackhi_epi16(firstTwo, third), kThreeByteShuffles, g1, g3);
    StoreCounted(_mm256_castsi256_si128(lowGroups), kThreeByteShuffles.counts[g0], out);
    StoreCounted(_mm256_castsi256_si128(highGroups), kThreeByteShuffles.counts[g1], out);
    StoreCounted(_mm256_extracti128_si256(lowGroups, 1), kThreeByteShuffles.counts[g2], out);
    StoreCounted(_mm256_extracti128_si256(highGroups, 1), kThreeByteShuffles.counts[g3], out);
    return true;
}

// EncodeCheckedUTF8's steps at AVX2, sixteen units at a time (32 while ASCII); returns
// the units taken, or SIZE_MAX at a surrogate without its pair.
template <bool kSwap>
KEELWARD_TARGET_AVX2_DECODE size_t EncodeCheckedBlocks256(const UniChar* text, size_t n, UInt8*& result) {
    UInt8* out = result;
    size_t i = 0;
    while (n - i >= 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        if constexpr (kSwap) v = _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
        const __m256i above7F = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF80)));
        if (_mm256_testz_si256(above7F, above7F)) {
            const __m256i packed = _mm256_packus_epi16(v, v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
            out += 16;
            i += 16;
            continue;
        }
        if (EncodeSixteenUnits256(v, out)) {
            i += 16;
            continue;
        }
        // The block holds a surrogate: its units one by one, and the low surrogate
        // after them where a pair straddles the next block.
        for (const size_t stop = i + 16; i < stop;) {
            if (!EncodeCheckedCharacter<kSwap>(text, n, i, out)) return std::numeric_limits<size_t>::max();
        }
    }
    result = out;
    return i;
}

// As EncodeUTF8 at SSE4.1 and up, for text whose surrogates are not yet known to be
// paired: returns SIZE_MAX at one that is not. `out` needs room for 3 bytes a unit
// plus kEncodeSlack.
template <bool kSwap>
KEELWARD_TARGET_SSE41 size_t EncodeCheckedUTF8(const UniChar* text, size_t n, UInt8* out) {
    constexpr size_t kFailed = std::numeric_limits<size_t>::max();
    UInt8* const start = out;
    size_t i = 0;
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512) {
        i = EncodeBlocks512<kSwap>(text, n, out);
        if (i == kFailed) return kFailed;
    } else if (level >= SimdLevel::kAVX2) {
        i = EncodeCheckedBlocks256<kSwap>(text, n, out);
        if (i == kFailed) return kFailed;
    }
    while (n - i >= 16) {
        const __m128i v0 = LoadUnits8<kSwap>(text + i);
        const __m128i v1 = LoadUnits8<kSwap>(text + i + 8);
        const __m128i above7F = _mm_and_si128(_mm_or_si128(v0, v1), _mm_set1_epi16(static_cast<short>(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(above7F, _mm_setzero_si128())) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v0, v1));
            out += 16;
            i += 16;
            continue;
        }
        for (const __m128i v : {v0, v1}) {
            if (!EncodeEightUnits128(v, out)) {
                // The block holds a surrogate: its eight units one by one, and the low
                // surrogate after them where a pair straddles the next block.
                for (const size_t stop = i + 8; i < stop;) {
                    if (!EncodeCheckedCharacter<kSwap>(text, n, i, out)) return kFailed;
                }
                break;
            }
            i += 8;
        }
    }
    while (i < n) {
        if (!EncodeCheckedCharacter<kSwap>(text, n, i, out)) return kFailed;
    }
    return static_cast<size_t>(out - start);
}
#endif

// Encodes UTF-16 into a new block (see ConvertToNewBlock).
template <bool kSwap>
SInt32 EncodeToNewUTF8(const UniChar* text, size_t n, UInt8*& result, size_t& size) {
    const auto measure = [&](size_t from) { return MeasureUTF8<kSwap>(text + from, n - from); };
    const auto encode = [&](size_t from, UInt8* out) { return EncodeUTF8<kSwap>(text + from, n - from, out); };
#if KEELWARD_TRANSCODING_WIDE
    // A size pass would add half as much again to encoding: the text is encoded into a
    // block of 3 bytes a unit, the most any unit takes, which realloc then shrinks
    // where it is.
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kSSE && n <= kMaxResultLength / 3) {
        if (UInt8* const buffer = ResizeUnits<UInt8>(nullptr, 3 * n, kEncodeSlack); buffer != nullptr) {
            const size_t encoded = EncodeCheckedUTF8<kSwap>(text, n, buffer);
            if (encoded == std::numeric_limits<size_t>::max()) {
                std::free(buffer);
                return kErrConversion;
            }
            result = buffer;
            if (encoded != 3 * n) {
                if (UInt8* const shrunk = ResizeUnits(buffer, encoded, kEncodeSlack); shrunk != nullptr)
                    result = shrunk;
            }
            size = encoded;
            return kNoErr;
        }
    }
    if (ActiveSimdLevel() >= SimdLevel::kAVX512 && n >= 64 && BeginsWithASCIIUnits512<kSwap>(text)) {
        return ConvertToNewBlock(n, 0, kEncodeSlack, measure, encode, result, size,
                                 [&](UInt8* out) { return NarrowASCII512<kSwap>(text, n, out); });
    }
#endif
    return ConvertToNewBlock(n, 0, kEncodeSlack, measure, encode, result, size);
}

template <bool kSwap>
SInt32 ConvertUTF16ToUTF8(const UniChar* text, size_t n, char** outUTF8, UInt32* outLength) {
    UInt8* buffer = nullptr;
    size_t size = 0;
    if (const SInt32 status = EncodeToNewUTF8<kSwap>(text, n, buffer, size); status != kNoErr) return status;
    buffer[size] = 0;
    HandOver(reinterpret_cast<char*>(buffer), size, outUTF8, outLength);
    return kNoErr;
}

}  // namespace

// ---------------------------------------------------------------------------------

SInt32 UTF8Valid(const char* text, UInt32 length) {
    if (const SInt32 status = MeasureIfAuto(text, length); status != kNoErr) return status;
    const auto* bytes = reinterpret_cast<const UInt8*>(text);
#if KEELWARD_TRANSCODING_WIDE
    static const SimdLevel sLevel = ActiveSimdLevel();
    if (sLevel >= SimdLevel::kSSE) {
        size_t fault = sLevel >= SimdLevel::kAVX512 ? CheckByTables512(bytes, length)
                       : sLevel >= SimdLevel::kAVX2 ? CheckByTables256(bytes, length)
                                                    : CheckByTables128(bytes, length);
        if (fault == length) return kNoErr;
        // The tables flagged a chunk: a fault, or a five- or six-byte form. The register
        // masks, where the level has them, find the register.
        if (sLevel >= SimdLevel::kAVX512) {
            fault = ValidateUTF8AVX512(bytes, length, fault);
        } else if (sLevel >= SimdLevel::kAVX2) {
            fault = ValidateUTF8AVX2(bytes, length, fault);
        }
        if (fault == length) return kNoErr;
        // The text before the register (or chunk) is valid, so the last byte before it
        // that is no continuation byte, among the five a sequence can reach back, begins
        // a character (or, when all five are continuation bytes, the register does).
        size_t start = fault;
        for (size_t back = 1; back <= 5 && back <= fault; ++back) {
            if (!IsContinuation(bytes[fault - back])) {
                start = fault - back;
                break;
            }
        }
        return ValidateUTF8(bytes + start, length - start);
    }
#endif
    return ValidateUTF8(bytes, length);
}

UInt32 UTF16strlen(const UniChar* s) {
    const UniChar* p = s;
    while (*p != 0) ++p;
    return static_cast<UInt32>(p - s);
}

UInt32 UTF16strnlen(const UniChar* s, UInt32 maximum) {
    UInt32 n = 0;
    while (n < maximum && s[n] != 0) ++n;
    return n;
}

const UniChar* UTF16strrchr(const UniChar* s, UInt32 count, UniChar c) {
    if (count == kAutoLength) count = UTF16strlen(s);
    for (UInt32 i = count; i > 0; --i) {
        if (s[i - 1] == c) return s + (i - 1);
    }
    return nullptr;
}

SInt32 UTF16toUTF8(const UniChar* text, UInt32 count, UInt32 flags, char** outUTF8, UInt32* outLength) {
    if (text == nullptr && count != 0) return kErrParam;
    if (count == kAutoLength) count = UTF16strlen(text);
    const UInt32 selector = flags & kUTF16ByteOrderSelectorMask;
    bool swap = SelectorSwaps(selector);
    if (count != 0 && selector == kUTF16ByteOrderMark) {
        const auto* mark = reinterpret_cast<const UInt8*>(text);
        if (mark[0] == 0xFE && mark[1] == 0xFF) {
            swap = !kHostIsBigEndian;
        } else if (mark[0] == 0xFF && mark[1] == 0xFE) {
            swap = kHostIsBigEndian;
        } else {
            return kErrMalformed;
        }
        ++text;
        --count;
    }
    return swap ? ConvertUTF16ToUTF8<true>(text, count, outUTF8, outLength)
                : ConvertUTF16ToUTF8<false>(text, count, outUTF8, outLength);
}

SInt32 UTF8toUTF16(const char* text, UInt32 length, UInt32 flags, UniChar** outUTF16, UInt32* outLength) {
    if (const SInt32 status = MeasureIfAuto(text, length); status != kNoErr) return status;
    const UInt32 selector = flags & kUTF16ByteOrderSelectorMask;
    const bool withMark = selector == kUTF16ByteOrderMark;
    const bool swap = withMark ? !kHostIsBigEndian : SelectorSwaps(selector);
    const auto* bytes = reinterpret_cast<const UInt8*>(text);

    const size_t mark = withMark ? 1 : 0;
    UniChar* buffer = nullptr;
    size_t decoded = 0;
    const SInt32 status = swap ? DecodeToNewUTF16<true>(bytes, length, mark, buffer, decoded)
                               : DecodeToNewUTF16<false>(bytes, length, mark, buffer, decoded);
    if (status != kNoErr) return status;
    if (withMark) {
        const UInt8 bigEndianMark[2] = {0xFE, 0xFF};
        std::memcpy(buffer, bigEndianMark, sizeof bigEndianMark);
    }
    buffer[mark + decoded] = 0;
    HandOver(buffer, mark + decoded, outUTF16, outLength);
    return kNoErr;
}

SInt32 Latin1toUTF8(const char* text, UInt32 length, char** outUTF8, UInt32* outLength) {
    if (const SInt32 status = MeasureIfAuto(text, length); status != kNoErr) return status;
    const auto* bytes = reinterpret_cast<const UInt8*>(text);
    size_t size = length;
    for (UInt32 i = 0; i < length; ++i) size += bytes[i] >> 7;
    if (size > kMaxResultLength) return kErrNoMemory;
    auto* buffer = static_cast<UInt8*>(std::malloc(size + 1));
    if (buffer == nullptr) return kErrNoMemory;

    UInt8* out = buffer;
    UInt32 i = 0;
    while (i < length) {
        if (length - i >= 16 && HighBits16(bytes + i) == 0) {
            std::memcpy(out, bytes + i, 16);
            out += 16;
            i += 16;
            continue;
        }
        const UInt8 b = bytes[i++];
        if (b < 0x80) {
            *out++ = b;
        } else {
            *out++ = static_cast<UInt8>(0xC0 | (b >> 6));
            *out++ = static_cast<UInt8>(0x80 | (b & 0x3F));
        }
    }
    buffer[size] = 0;
    HandOver(reinterpret_cast<char*>(buffer), size, outUTF8, outLength);
    return kNoErr;
}

SInt32 UTF8toLatin1(const char* text, UInt32 length, UInt32 flags, char** outLatin1, UInt32* outLength) {
    if (const SInt32 status = MeasureIfAuto(text, length); status != kNoErr) return status;
    const bool lossy = (flags & kTextConversionLossy) != 0;
    const UInt8* const begin = reinterpret_cast<const UInt8*>(text);
    const UInt8* const end = begin + length;

    // First pass: the whole text must be well-formed; count the characters kept and
    // find where the result ends.
    size_t kept = 0;
    const UInt8* stop = end;
    for (const UInt8* p = begin; p < end;) {
        UInt32 codePoint = *p;
        const unsigned step = codePoint < 0x80 ? 1 : DecodeMultibyte(p, end, codePoint);
        if (step == 0) return kErrConversion;
        if (stop == end) {
            if (codePoint > 0xFF && !lossy) {
                stop = p;
            } else {
                ++kept;
            }
        }
        p += step;
    }
    if (kept == 0 && length != 0) return kErrConversion;

    auto* buffer = static_cast<char*>(std::malloc(kept + 1));
    if (buffer == nullptr) return kErrNoMemory;
    char* out = buffer;
    for (const UInt8* p = begin; p < stop;) {
        UInt32 codePoint = *p;
        p += codePoint < 0x80 ? 1 : DecodeMultibyte(p, end, codePoint);
        *out++ = codePoint > 0xFF ? '?' : static_cast<char>(codePoint);
    }
    buffer[kept] = '\0';
    HandOver(buffer, kept, outLatin1, outLength);
    return kNoErr;
}

void Latin1ToMacText(char* text, UInt32 count) {
    if (count == kAutoLength) count = static_cast<UInt32>(std::strlen(text));
    for (UInt32 i = 0; i < count; ++i) text[i] = static_cast<char>(kLatin1ToMacTable[static_cast<UInt8>(text[i])]);
}

void MacToLatin1Text(char* text, UInt32 count) {
    if (count == kAutoLength) count = static_cast<UInt32>(std::strlen(text));
    for (UInt32 i = 0; i < count; ++i) text[i] = static_cast<char>(kMacToLatin1Table[static_cast<UInt8>(text[i])]);
}

void EndianSwapData16Bit(void* data, UInt32 byteCount) { EndianSwapData16BitCopy(data, byteCount, data); }

void EndianSwapData16BitCopy(const void* source, UInt32 byteCount, void* destination) {
    if (byteCount == kAutoLength) byteCount = 2 * UTF16strlen(static_cast<const UniChar*>(source));
    const auto* from = static_cast<const UInt8*>(source);
    auto* to = static_cast<UInt8*>(destination);
    for (UInt32 i = 0; i + 1 < byteCount; i += 2) {
        const UInt8 first = from[i];
        to[i] = from[i + 1];
        to[i + 1] = first;
    }
}

}  // namespace keelward
