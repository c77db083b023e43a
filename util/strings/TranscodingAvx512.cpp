// The AVX-512 level's kernels: UTF8Valid's byte tables and register masks, the UniChar
// count and the 64-byte decoder of UTF-8, and the measure and encoder of UTF-16.
#include "util/strings/TranscodingInternal.h"

#if KEELWARD_TRANSCODING_WIDE
#include <bit>
#include <cstring>
#include <limits>

namespace keelward::transcoding {

namespace {

// The least second byte each lead allows, indexed by the lead's low six bits; 0 for
// every lead without an overlong form. Only leads from E0 up are looked up.
alignas(64) constexpr UInt8 kLeastSecondByte[64] = {
    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0,
    0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0, 0, 0x88, 0, 0, 0, 0x84, 0, 0, 0};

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

}  // namespace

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

namespace {

// What 64 bytes add to the count beyond one UniChar each: one per four-byte lead, less
// one per continuation byte.
KEELWARD_TARGET_AVX512 inline size_t UnitsBeyondBytes512(__m512i v) {
    const UInt64 continuations = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(0xC0)));
    // Wraps below zero, as the count it is added to is unsigned.
    return static_cast<size_t>(std::popcount(AtLeast512(v, 0xF0))) - static_cast<size_t>(std::popcount(continuations));
}

}  // namespace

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

namespace {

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

}  // namespace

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
    result = out;
    return PastAnsweredBytes(p, n, i, carried);
}

namespace {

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

}  // namespace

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

namespace {

// Encodes the sixteen UniChars in the 32-bit lanes of `units`, whose surrogates are
// known to be paired, and moves out past the bytes, which need room for kEncodeSlack
// more. `previous` holds the sixteen units before them: a pair's four bytes come from
// the lane of its low surrogate, and a high surrogate's lane gives none.
// Inlined, so that `out` stays in a register across the loop's steps.
[[gnu::always_inline]] KEELWARD_TARGET_AVX512 inline void EncodeBlock512(__m512i units, __m512i previous, UInt8*& out) {
    const UInt16 above7F = _mm512_cmpge_epu32_mask(units, _mm512_set1_epi32(0x80));
    const UInt16 above7FF = _mm512_cmpge_epu32_mask(units, _mm512_set1_epi32(0x800));
    const __m512i kind = _mm512_and_si512(units, _mm512_set1_epi32(0xFC00));
    const UInt16 high = _mm512_cmpeq_epi32_mask(kind, _mm512_set1_epi32(0xD800));
    const UInt16 low = _mm512_cmpeq_epi32_mask(kind, _mm512_set1_epi32(0xDC00));
    const __m512i preceding = _mm512_maskz_alignr_epi32(kEveryLane32, units, previous, 15);
    const __m512i codePoints =
        _mm512_mask_add_epi32(units, low, _mm512_maskz_slli_epi32(kEveryLane32, preceding, 10),
                              _mm512_sub_epi32(units, _mm512_set1_epi32((0xD800 << 10) + 0xDC00 - 0x10000)));
    const __m512i one = _mm512_set1_epi32(1);
    __m512i length = _mm512_mask_add_epi32(one, above7F, one, one);
    length = _mm512_mask_add_epi32(length, above7FF, length, one);
    length = _mm512_mask_add_epi32(length, low, length, one);
    length = _mm512_mask_mov_epi32(length, high, _mm512_setzero_si512());
    // The payload's groups of six bits, from the highest (bits 18 up) in byte 0 to the
    // lowest in byte 3, each picked out by vpmultishiftqb as the byte at its bit
    // offset (the second lane of each quadword 32 bits further). The bytes the shorter
    // forms leave unused are then shifted out at the bottom, each group cut to its six
    // bits (a lead's payload fits in them) and each length's marks added.
    const __m512i groups =
        _mm512_maskz_multishift_epi64_epi8(~__mmask64{0}, _mm512_set1_epi64(0x20262C3200060C12), codePoints);
    const __m512i unused = _mm512_maskz_permutexvar_epi32(
        kEveryLane32, length, _mm512_setr_epi32(32, 24, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m512i marks = _mm512_maskz_permutexvar_epi32(
        kEveryLane32, length,
        _mm512_setr_epi32(0, 0, 0x80C0, 0x8080E0, static_cast<int>(0x808080F0u), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // ASCII is its own single byte, with its seventh bit that the groups lack.
    const __m512i encoded =
        _mm512_mask_mov_epi32(_mm512_ternarylogic_epi32(_mm512_maskz_srlv_epi32(kEveryLane32, groups, unused),
                                                        _mm512_set1_epi32(0x3F3F3F3F), marks, 0xEA),  // (a & b) | c
                              ~above7F, units);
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

}  // namespace

// Narrows the ASCII that begins text, in whole blocks of 64 units, into bytes at out;
// returns the units narrowed.
template <bool kSwap>
KEELWARD_TARGET_AVX512 size_t NarrowASCII512(const UniChar* text, size_t n, UInt8* out) {
    size_t i = 0;
    while (n - i >= 64 && NarrowASCIIBlock512<kSwap>(text + i, out + i)) i += 64;
    return i;
}

template <bool kSwap>
KEELWARD_TARGET_AVX512 bool BeginsWithASCIIUnits512(const UniChar* text) {
    return UnitsAtLeast512(LoadUnits512<kSwap>(text, 32), 0x80) == 0;
}

namespace {

// The low bits of `bits` spread to the set bits of `mask`, as pdep does; in two halves
// where only the 32-bit instruction exists.
KEELWARD_TARGET_AVX512 inline UInt64 Deposit64(UInt32 bits, UInt64 mask) {
#if defined(__x86_64__)
    return _pdep_u64(bits, mask);
#else
    const auto low = static_cast<UInt32>(mask);
    const auto high = static_cast<UInt32>(mask >> 32);
    return _pdep_u32(bits, low) | UInt64{_pdep_u32(bits >> std::popcount(low), high)} << 32;
#endif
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
    const UInt64 kept = UInt64{0x5555555555555555} | Deposit64(two, UInt64{0xAAAAAAAAAAAAAAAA});
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, bytes));
    out += std::popcount(kept);
}

// Encodes the sixteen units in the 32-bit lanes of `units`, none a surrogate, as one
// to three bytes each. Bytes 0 to 2 of a lane take the unit's bits from 12, 6 and 0
// up (picked out by vpmultishiftqb; the second lane of each quadword 32 bits further),
// which make its three-byte form; the shorter forms keep the last two bytes or the
// last one.
KEELWARD_TARGET_AVX512 inline void EncodeBMPBlock512(__m512i units, UInt8*& out) {
    const UInt16 twoOrMore = _mm512_cmpge_epu32_mask(units, _mm512_set1_epi32(0x80));
    const UInt16 three = _mm512_cmpge_epu32_mask(units, _mm512_set1_epi32(0x800));
    const __m512i groups =
        _mm512_maskz_multishift_epi64_epi8(~__mmask64{0}, _mm512_set1_epi64(0x2020262C0000060C), units);
    // The lead of three bytes holds four bits, the other bytes of a longer form six;
    // ASCII is its own last byte.
    const __m512i payload =
        _mm512_mask_mov_epi32(_mm512_set1_epi32(0x00FF0000), twoOrMore, _mm512_set1_epi32(0x003F3F0F));
    const __m512i marks = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(twoOrMore, _mm512_set1_epi32(0x0080C000)), three,
                                                _mm512_set1_epi32(0x008080E0));
    const __m512i bytes = _mm512_ternarylogic_epi32(groups, payload, marks, 0xEA);  // (a & b) | c
    const UInt64 kept = UInt64{0x4444444444444444} | Deposit64(twoOrMore, UInt64{0x2222222222222222}) |
                        Deposit64(three, UInt64{0x1111111111111111});
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(kept, bytes));
    out += std::popcount(kept);
}

}  // namespace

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
    // Where the wider steps are tried again: a unit their last try refused lies before.
    size_t asciiFrom = 0;
    size_t twoByteFrom = 0;
    size_t i = 0;
    while (n - i >= 16) {
        // Where surrogates come and go (mixed text), choosing a step per block would be
        // mispredicted half the time: after a block with them the next sixteen take the
        // general step without trying the others.
        if (generalSteps == 0 && awaitingLow == 0) {
            if (i >= asciiFrom && n - i >= 64) {
                if (NarrowASCIIBlock512<kSwap>(text + i, out)) {
                    out += 64;
                    i += 64;
                    previous = _mm512_setzero_si512();
                    continue;
                }
                asciiFrom = i + 64;
            }
            // Text of one- and two-byte characters, 32 units a step.
            if (i >= twoByteFrom && n - i >= 32) {
                const __m512i wide = LoadUnits512<kSwap>(text + i, 32);
                if (UnitsAtLeast512(wide, 0x800) == 0) {
                    EncodeTwoByteBlock512(wide, out);
                    i += 32;
                    previous = _mm512_setzero_si512();
                    continue;
                }
                twoByteFrom = i + 32;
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

// The byte orders Transcoding.cpp asks for.
template size_t DecodeBlocks512<false>(const UInt8* p, size_t n, UniChar*& result);
template size_t DecodeBlocks512<true>(const UInt8* p, size_t n, UniChar*& result);
template size_t MeasureUTF8AVX512<false>(const UniChar* text, size_t n);
template size_t MeasureUTF8AVX512<true>(const UniChar* text, size_t n);
template size_t EncodeBlocks512<false>(const UniChar* text, size_t n, UInt8*& result);
template size_t EncodeBlocks512<true>(const UniChar* text, size_t n, UInt8*& result);
template size_t NarrowASCII512<false>(const UniChar* text, size_t n, UInt8* out);
template size_t NarrowASCII512<true>(const UniChar* text, size_t n, UInt8* out);
template bool BeginsWithASCIIUnits512<false>(const UniChar* text);
template bool BeginsWithASCIIUnits512<true>(const UniChar* text);

}  // namespace keelward::transcoding
#endif
