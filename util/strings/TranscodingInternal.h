// What the transcoding routines share between their portable paths (Transcoding.cpp)
// and the kernels of each vector level (TranscodingSse.cpp, TranscodingAvx2.cpp,
// TranscodingAvx512.cpp): unit access, the tables more than one level uses, and the
// kernels' declarations. Private to the strings area and its tests.
#pragma once

#include <keelward/strings/Transcoding.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEELWARD_TRANSCODING_WIDE 1
#endif

namespace keelward::transcoding {

using std::size_t;

inline constexpr bool kHostIsBigEndian = std::endian::native == std::endian::big;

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

inline bool IsContinuation(UInt8 b) { return (b & 0xC0) == 0x80; }

inline bool IsSurrogate(UInt16 u) { return (u & 0xF800) == 0xD800; }
inline bool IsHighSurrogate(UInt16 u) { return (u & 0xFC00) == 0xD800; }
inline bool IsLowSurrogate(UInt16 u) { return (u & 0xFC00) == 0xDC00; }

// ---------------------------------------------------------------------------------
// Encoding one character of UTF-16.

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
inline constexpr std::array<UnitForm, 1024> kUnitForms = MakeUnitForms();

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

#if KEELWARD_TRANSCODING_WIDE
// The instruction sets of each level's kernels, as function attributes: the files are
// built for the baseline, so that nothing compiled for a level can end up in code that
// runs on processors without it (as an inline function compiled with a file's flags
// could).
#define KEELWARD_TARGET_SSSE3 __attribute__((target("ssse3")))
#define KEELWARD_TARGET_SSE41 __attribute__((target("sse4.1")))
#define KEELWARD_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#define KEELWARD_TARGET_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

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
inline constexpr UInt8 kLeadThresholds[5] = {0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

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
inline constexpr UInt8 kAnyPair = kTooShort | kTooLong | kTwoConts;

inline constexpr UInt8 kFirstHigh[16] = {kTooLong,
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
inline constexpr UInt8 kFirstLow[16] = {kAnyPair | kOverlong2 | kOverlong3 | kOverlong4,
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
inline constexpr UInt8 kNotContinuation = kTooShort | kLongLead;
inline constexpr UInt8 kContinuation = kTooLong | kOverlong2 | kTwoConts | kLongLead;
inline constexpr UInt8 kSecondHigh[16] = {kNotContinuation,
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
alignas(64) inline constexpr std::array<UInt8, 64> kFirstHighLanes = InEveryLane(kFirstHigh);
alignas(64) inline constexpr std::array<UInt8, 64> kFirstLowLanes = InEveryLane(kFirstLow);
alignas(64) inline constexpr std::array<UInt8, 64> kSecondHighLanes = InEveryLane(kSecondHigh);

// The largest byte each of a register's last bytes may be without announcing a byte
// beyond it: a lead of two bytes or more in the last place, three or more in the one
// before, four or more two before. Registers narrower than 64 bytes take the end.
alignas(64) inline constexpr std::array<UInt8, 64> kUnfinishedLimits = [] {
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
inline constexpr size_t kTableChunk = 4096;

// Registers taken together: ASCII passes one such block at a time with a single test.
inline constexpr size_t kBlockRegisters = 4;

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

// Tables of pshufb indexes and counts that pack the bytes a register's lanes use to its
// front, in order, one entry for each set of lengths (up to 8 bits).
struct ByteShuffles {
    alignas(16) UInt8 indexes[256][16];
    UInt8 counts[256];
};

// For `lanes` lanes of `width` bytes, entry `bits` takes the first `taken(bits, lane)`
// bytes of each lane; its count is of units of `unit` bytes (what the output pointer
// moves by).
template <typename Taken>
constexpr ByteShuffles MakeByteShuffles(unsigned lanes, unsigned width, unsigned unit, Taken taken) {
    ByteShuffles table{};
    for (unsigned bits = 0; bits < 256; ++bits) {
        unsigned count = 0;
        for (unsigned lane = 0; lane < lanes; ++lane) {
            for (unsigned k = 0; k < taken(bits, lane); ++k) {
                table.indexes[bits][count++] = static_cast<UInt8>(width * lane + k);
            }
        }
        for (unsigned k = count; k < 16; ++k) table.indexes[bits][k] = 0x80;
        table.counts[bits] = static_cast<UInt8>(count / unit);
    }
    return table;
}

// Decoding: the 16-bit lanes named by the bits of the entry's index (bit i for lane i),
// counted in UniChars.
alignas(64) inline constexpr ByteShuffles kPackTable16 = MakeByteShuffles(8, 2, 2, [](unsigned bits, unsigned lane) {
    return 2 * ((bits >> lane) & 1);
});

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

// Moves `i` past the continuation bytes there that the last decoding step answered for
// (`carried`), to the next character's start.
inline size_t PastAnsweredBytes(const UInt8* p, size_t n, size_t i, bool carried) {
    if (carried) {
        while (i < n && IsContinuation(p[i])) ++i;
    }
    return i;
}

// The byte classes of a block, by the comparisons of `V` (SSE41Decoding, AVX2Decoding).
template <class V>
inline ByteClasses ClassifyBytes(const typename V::Vector& v) {
    ByteClasses c;
    const UInt64 high = V::Bits(v);
    c.continuation = V::Below(v, 0xC0);
    c.atLeastC0 = high & ~c.continuation;
    c.atLeastE0 = high & V::Above(v, 0xDF);
    c.forbidden = V::EqualUnder(v, 0xFE, 0xC0);
    // Text of one- and two-byte characters needs no more.
    if (c.atLeastE0 == 0) return c;
    c.atLeastF0 = high & V::Above(v, 0xEF);
    // Nor does text of three-byte characters without the leads E0 and ED, whose second
    // bytes are bounded, as are those of the four-byte leads.
    if ((V::EqualEither(v, 0xE0, 0xED) | c.atLeastF0) == 0) return c;
    c.belowA0 = V::Below(v, 0xA0);
    c.below90 = V::Below(v, 0x90);
    c.forbidden |= high & V::Above(v, 0xF4);
    c.e0 = V::Equal(v, 0xE0);
    c.ed = V::Equal(v, 0xED);
    c.f0 = V::Equal(v, 0xF0);
    c.f4 = V::Equal(v, 0xF4);
    return c;
}

// As DecodeBlocks512 (see there for what it returns), over the blocks of `V`: kWidth
// bytes at a time (16 or 32), kWidth - 3 of them a step (kWidth - 4 where a four-byte
// lead is among them). p[i] must begin a character, with i >= 2: each block's bytes
// before it are loaded too. Built, as CheckByTables, into each level's kernel.
template <class V, bool kSwap>
inline size_t DecodeBlocks(const UInt8* p, size_t n, size_t i, UniChar*& result) {
    using Vector = typename V::Vector;
    constexpr UInt64 kLanes = (UInt64{1} << V::kWidth) - 1;
    UniChar* out = result;
    bool carried = false;
    while (n - i >= V::kWidth) {
        Vector v;
        V::Load(v, p + i);
        if (V::IsASCII(v)) {
            V::template StoreWidened<kSwap>(v, out);
            i += V::kWidth;
            out += V::kWidth;
            carried = false;
            continue;
        }
        const ByteClasses c = ClassifyBytes<V>(v);
        const UInt64 answered = carried ? c.continuation & ~(c.continuation + 1) : 0;
        if (BlockFaults(c, answered, kLanes) != 0) return std::numeric_limits<size_t>::max();
        const unsigned stride = c.atLeastF0 == 0 ? V::kWidth - 3 : V::kWidth - 4;
        UInt64 fourLeads = 0;
        const UInt64 kept = KeptLanes(c, answered, stride, kLanes, fourLeads);
        V::template Decode<kSwap>(v, p + i, c.atLeastE0 != 0, fourLeads, kept, out);
        i += stride;
        carried = true;
    }
    result = out;
    return PastAnsweredBytes(p, n, i, carried);
}

// Encoding below AVX-512 (SSE4.1): eight units a step without surrogates. Where all
// lie below U+0800, each 16-bit lane holds its unit's one or two bytes; otherwise each
// unit's three possible bytes are built in 16-bit lanes and joined into 32-bit lanes,
// four units to a register. A table of byte shuffles, chosen by the lanes' lengths,
// then packs the bytes the lanes use.
// For 8 16-bit lanes: bit k of the index says that lane k takes two bytes, else one.
alignas(64) inline constexpr ByteShuffles kTwoByteShuffles = MakeByteShuffles(8, 2, 1,
                                                                              [](unsigned bits, unsigned lane) {
                                                                                  return 1 + ((bits >> lane) & 1);
                                                                              });
// For 4 32-bit lanes: bit k of the index says that lane k takes two bytes or more,
// bit k + 4 three.
alignas(64) inline constexpr ByteShuffles kThreeByteShuffles = MakeByteShuffles(
    4, 4, 1, [](unsigned bits, unsigned lane) { return 1 + ((bits >> lane) & 1) + ((bits >> (lane + 4)) & 1); });

// The kernels of the vector levels, which Transcoding.cpp picks by ActiveSimdLevel:
// each works as the portable path it stands in for, with the contract stated where it
// is defined (the suffix names the register width; the SSE kernels are in
// TranscodingSse.cpp, and so on). The templates are built for both byte orders.

// UTF8Valid: the tables' check over chunks, then the exact register masks.
KEELWARD_TARGET_SSSE3 size_t CheckByTables128(const UInt8* p, size_t n);
KEELWARD_TARGET_AVX2 size_t CheckByTables256(const UInt8* p, size_t n);
KEELWARD_TARGET_AVX512 size_t CheckByTables512(const UInt8* p, size_t n);
KEELWARD_TARGET_AVX2 size_t ValidateUTF8AVX2(const UInt8* p, size_t n, size_t start);
KEELWARD_TARGET_AVX512 size_t ValidateUTF8AVX512(const UInt8* p, size_t n, size_t start);

// UTF-8 to UTF-16.
KEELWARD_TARGET_AVX512 size_t CountUTF16UnitsAVX512(const UInt8* p, size_t n);
template <bool kSwap>
KEELWARD_TARGET_SSE41 size_t DecodeBlocks128(const UInt8* p, size_t n, size_t i, UniChar*& result);
template <bool kSwap>
KEELWARD_TARGET_AVX2 size_t DecodeBlocks256(const UInt8* p, size_t n, size_t i, UniChar*& result);
template <bool kSwap>
KEELWARD_TARGET_AVX512 size_t DecodeBlocks512(const UInt8* p, size_t n, UniChar*& result);

// UTF-16 to UTF-8.
template <bool kSwap>
KEELWARD_TARGET_AVX512 size_t MeasureUTF8AVX512(const UniChar* text, size_t n);
template <bool kSwap>
KEELWARD_TARGET_SSE41 size_t EncodeChecked128(const UniChar* text, size_t n, size_t i, UInt8* out);
template <bool kSwap>
KEELWARD_TARGET_AVX2 size_t EncodeCheckedBlocks256(const UniChar* text, size_t n, UInt8*& result);
template <bool kSwap>
KEELWARD_TARGET_AVX512 size_t EncodeBlocks512(const UniChar* text, size_t n, UInt8*& result);
template <bool kSwap>
KEELWARD_TARGET_AVX512 size_t NarrowASCII512(const UniChar* text, size_t n, UInt8* out);
template <bool kSwap>
KEELWARD_TARGET_AVX512 bool BeginsWithASCIIUnits512(const UniChar* text);
#endif

}  // namespace keelward::transcoding
