// The SSE level's kernels (SSSE3 and SSE4.1): UTF8Valid's table check, the 16-byte
// UTF-8 decoder and the 8-unit UTF-16 encoder.
#include "util/strings/TranscodingInternal.h"

#if KEELWARD_TRANSCODING_WIDE
#include <bit>
#include <cstring>
#include <limits>

namespace keelward::transcoding {

namespace {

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

}  // namespace

// flatten: the template and the operations are inlined here, where their instructions
// are allowed.
__attribute__((target("ssse3"), flatten)) size_t CheckByTables128(const UInt8* p, size_t n) {
    return CheckByTables<SSSE3Tables>(p, n);
}

namespace {

// The 16- and 32-byte decoders, for processors without AVX-512. They work as
// DecodeBlock512 does, each byte in a 16-bit lane that gets the UniChar of the
// character its byte ends, but find the bytes before each one by loading the text one
// and two bytes earlier, and pack the kept lanes through a table of byte shuffles, 8
// lanes at a time.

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

KEELWARD_TARGET_SSE41 inline __m128i Bytes128(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// Widens 16 ASCII bytes into UniChars at out.
template <bool kSwap>
KEELWARD_TARGET_SSE41 inline void StoreWidened128(__m128i v, UniChar* out) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), kSwap ? _mm_unpacklo_epi8(zero, v) : _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8),
                     kSwap ? _mm_unpackhi_epi8(zero, v) : _mm_unpackhi_epi8(v, zero));
}

// The vector operations of DecodeBlocks over 16 bytes (see CheckByTables for why they
// take registers by reference).
struct SSE41Decoding {
    using Vector = __m128i;
    static constexpr unsigned kWidth = 16;

    KEELWARD_TARGET_SSE41 static void Load(Vector& v, const UInt8* p) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    KEELWARD_TARGET_SSE41 static bool IsASCII(const Vector& v) { return _mm_movemask_epi8(v) == 0; }
    template <bool kSwap>
    KEELWARD_TARGET_SSE41 static void StoreWidened(const Vector& v, UniChar* out) {
        StoreWidened128<kSwap>(v, out);
    }
    // Signed comparisons: 80 to FF are -128 to -1.
    KEELWARD_TARGET_SSE41 static UInt64 Bits(const Vector& v) { return Bits128(v); }
    template <int kBound>
    KEELWARD_TARGET_SSE41 static UInt64 Below(const Vector& v) {
        return Bits128(_mm_cmplt_epi8(v, Bytes128(kBound)));
    }
    template <int kBound>
    KEELWARD_TARGET_SSE41 static UInt64 Above(const Vector& v) {
        return Bits128(_mm_cmpgt_epi8(v, Bytes128(kBound)));
    }
    template <int kByte>
    KEELWARD_TARGET_SSE41 static UInt64 Equal(const Vector& v) {
        return Bits128(_mm_cmpeq_epi8(v, Bytes128(kByte)));
    }
    template <int kMask, int kByte>
    KEELWARD_TARGET_SSE41 static UInt64 EqualUnder(const Vector& v) {
        return Bits128(_mm_cmpeq_epi8(_mm_and_si128(v, Bytes128(kMask)), Bytes128(kByte)));
    }
    template <int kFirst, int kSecond>
    KEELWARD_TARGET_SSE41 static UInt64 EqualEither(const Vector& v) {
        return Bits128(_mm_or_si128(_mm_cmpeq_epi8(v, Bytes128(kFirst)), _mm_cmpeq_epi8(v, Bytes128(kSecond))));
    }

    // The lanes of the block at `at` (v): built, turned into surrogates where four-byte
    // characters end, packed and stored.
    template <bool kSwap>
    KEELWARD_TARGET_SSE41 static void Decode(const Vector& v, const UInt8* at, bool longForms, UInt64 fourLeads,
                                             UInt64 kept, UniChar*& out) {
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
        __m128i low;
        __m128i high;
        if (!longForms) {
            low = BuildUnits128<false>(_mm_unpacklo_epi8(v, before), before);
            high = BuildUnits128<false>(_mm_unpackhi_epi8(v, before), before);
        } else {
            const __m128i twoBefore = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 2));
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
    }
};

}  // namespace

template <bool kSwap>
__attribute__((target("sse4.1"), flatten)) size_t DecodeBlocks128(const UInt8* p, size_t n, size_t i,
                                                                  UniChar*& result) {
    return DecodeBlocks<SSE41Decoding, kSwap>(p, n, i, result);
}

namespace {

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

// The eight UniChars at p in host order.
template <bool kSwap>
KEELWARD_TARGET_SSE41 inline __m128i LoadUnits128(const UniChar* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return kSwap ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v;
}

}  // namespace

// Encodes the units from text[i] (which begins a character) to the end, for text
// whose surrogates are not yet known to be paired; returns the bytes written, or
// SIZE_MAX at a surrogate without its pair. `out` needs room for 3 bytes a unit plus
// kEncodeSlack.
template <bool kSwap>
KEELWARD_TARGET_SSE41 size_t EncodeChecked128(const UniChar* text, size_t n, size_t i, UInt8* out) {
    constexpr size_t kFailed = std::numeric_limits<size_t>::max();
    UInt8* const start = out;
    while (n - i >= 16) {
        const __m128i v0 = LoadUnits128<kSwap>(text + i);
        const __m128i v1 = LoadUnits128<kSwap>(text + i + 8);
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

// The byte orders Transcoding.cpp asks for.
template size_t DecodeBlocks128<false>(const UInt8* p, size_t n, size_t i, UniChar*& result);
template size_t DecodeBlocks128<true>(const UInt8* p, size_t n, size_t i, UniChar*& result);
template size_t EncodeChecked128<false>(const UniChar* text, size_t n, size_t i, UInt8* out);
template size_t EncodeChecked128<true>(const UniChar* text, size_t n, size_t i, UInt8* out);

}  // namespace keelward::transcoding
#endif
