// The AVX2 level's kernels: UTF8Valid's table check and register masks, the 32-byte
// UTF-8 decoder and the 16-unit UTF-16 encoder.
#include "util/strings/TranscodingInternal.h"

#if KEELWARD_TRANSCODING_WIDE
#include <bit>
#include <cstring>
#include <limits>

namespace keelward::transcoding {

namespace {

// Gathers the top bit of each of the 32 bytes into bit k of the result, so a comparison register
// (lanes all ones or all zeros) becomes a 32-bit lane mask.
KEELWARD_TARGET_AVX2 inline UInt32 Bits256(__m256i comparison) {
    return static_cast<UInt32>(_mm256_movemask_epi8(comparison));
}

// AVX2 has no unsigned byte compare, so this uses the fact that the unsigned max of a byte and the
// threshold equals the byte exactly when the byte is at least the threshold; e.g. 0xC1 against
// 0xC2 gives max 0xC2, not equal, so the lane is zero.
KEELWARD_TARGET_AVX2 inline __m256i AtLeast256(__m256i bytes, UInt8 threshold) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, _mm256_set1_epi8(static_cast<char>(threshold))), bytes);
}

// Flags C0 and C1 (at least C0 but not at least C2) and every byte from FE up, none of which may
// appear in UTF-8.
KEELWARD_TARGET_AVX2 inline UInt32 Forbidden256(__m256i bytes) {
    return Bits256(_mm256_andnot_si256(AtLeast256(bytes, 0xC2), AtLeast256(bytes, 0xC0))) |
           Bits256(AtLeast256(bytes, 0xFE));
}

// The masks for one 32-byte register: `previous` supplies only the bytes that come before lane 0,
// which feed the overlong and forbidden checks.
KEELWARD_TARGET_AVX2 UTF8Register<UInt32> Classify256(__m256i previous, __m256i current) {
    UTF8Register<UInt32> r;
    // One lane mask per entry of kLeadThresholds, each built from the unsigned at-least test.
    for (int k = 0; k < 5; ++k) r.atLeast[k] = Bits256(AtLeast256(current, kLeadThresholds[k]));
    // The compare is signed, so C0 is -64 and only bytes 80 to BF (-128 to -65) fall below it: the
    // continuation bytes.
    r.continuation = Bits256(_mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0xC0)), current));
    // The permute joins the high half of `previous` with the low half of `current`, and vpalignr
    // by 15 then gives each lane the byte one before it in the stream, so lane 0 gets byte 31 of
    // `previous`.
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
    // The 16-bit shift moves bits from the neighbouring byte into bits 6 and 7 only, which the
    // 0x0F mask drops; the index never has its top bit set, so vpshufb always looks it up rather
    // than zeroing the lane.
    const __m256i leads = _mm256_and_si256(_mm256_srli_epi16(before, 2), _mm256_set1_epi8(0x0F));
    // Each lane gets the least allowed second byte for the lead before it, or 0 where the table
    // has no entry; with 0 the unsigned test below can never fire.
    const __m256i least = _mm256_shuffle_epi8(table, leads);
    // current < least, unsigned: not (current >= least).
    const UInt32 below = ~Bits256(_mm256_cmpeq_epi8(_mm256_max_epu8(current, least), current));
    // Only leads from E0 up whose two low bits are clear count, which leaves the four table leads;
    // e.g. E0 followed by 9F is below A0 and sets the overlong bit, while E0 A0 does not.
    r.overlong = below & Bits256(_mm256_and_si256(AtLeast256(before, 0xE0),
                                                  _mm256_cmpeq_epi8(_mm256_and_si256(before, _mm256_set1_epi8(0x03)),
                                                                    _mm256_setzero_si256())));
    return r;
}

// The 32 bytes at p, or the `n` < 32 there and NULs.
KEELWARD_TARGET_AVX2 inline __m256i LoadRegister256(const UInt8* p, size_t n) {
    // A full register is read straight from p.
    if (n >= 32) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // The zeroed aligned buffer keeps the read within the n bytes at p and makes the rest read as
    // NUL; alignas(32) is what allows the aligned load below.
    alignas(32) UInt8 last[32] = {};
    std::memcpy(last, p, n);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
}

// Loads only the first 32 of the 64 bytes, with an aligned load, so `lanes.data()` must be 32-byte
// aligned.
KEELWARD_TARGET_AVX2 inline __m256i Table256(const std::array<UInt8, 64>& lanes) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.data()));
}

// As TableFaults128, over 32 bytes.
KEELWARD_TARGET_AVX2 __m256i TableFaults256(__m256i previous, __m256i current) {
    const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
    // The 32 bytes from 16 before `current`: vpalignr then takes each 128-bit lane with
    // the end of the one before.
    const __m256i shifted = _mm256_permute2x128_si256(previous, current, 0x21);
    // before1, before2 and before3 hold, in each lane, the byte one, two and three places earlier
    // in the stream.
    const __m256i before1 = _mm256_alignr_epi8(current, shifted, 15);
    const __m256i before2 = _mm256_alignr_epi8(current, shifted, 14);
    const __m256i before3 = _mm256_alignr_epi8(current, shifted, 13);
    // Each lookup maps a nibble to a byte of fault bits; ANDing the three keeps a bit only where
    // the high and low nibbles of the previous byte and the high nibble of this byte all name it.
    const __m256i firstHigh =
        _mm256_shuffle_epi8(Table256(kFirstHighLanes), _mm256_and_si256(_mm256_srli_epi16(before1, 4), lowNibbles));
    const __m256i firstLow = _mm256_shuffle_epi8(Table256(kFirstLowLanes), _mm256_and_si256(before1, lowNibbles));
    const __m256i secondHigh =
        _mm256_shuffle_epi8(Table256(kSecondHighLanes), _mm256_and_si256(_mm256_srli_epi16(current, 4), lowNibbles));
    const __m256i faults = _mm256_and_si256(_mm256_and_si256(firstHigh, firstLow), secondHigh);
    // Saturating subtraction leaves a byte at 0x80 or more exactly where the byte two back is at
    // least E0 or the byte three back at least F0; values from either side that stay below 0x80
    // cannot set the top bit when ORed.
    const __m256i announced = _mm256_or_si256(_mm256_subs_epu8(before2, _mm256_set1_epi8(0xE0 - 0x80)),
                                              _mm256_subs_epu8(before3, _mm256_set1_epi8(0xF0 - 0x80)));
    // The announcement is cut to kTwoConts's bits and toggles those bits in `faults`.
    return _mm256_xor_si256(faults, _mm256_and_si256(announced, _mm256_set1_epi8(static_cast<char>(kTwoConts))));
}

// The vector operations that CheckByTables runs over 32-byte registers.
struct AVX2Tables {
    using Vector = __m256i;
    static constexpr size_t kWidth = 32;

    KEELWARD_TARGET_AVX2 static void Clear(Vector& v) { v = _mm256_setzero_si256(); }
    KEELWARD_TARGET_AVX2 static void Limits(Vector& v) {
        // Loads bytes 32 to 63 of kUnfinishedLimits with an aligned load, so that offset must be
        // 32-byte aligned too.
        v = _mm256_load_si256(reinterpret_cast<const __m256i*>(kUnfinishedLimits.data() + 64 - kWidth));
    }
    KEELWARD_TARGET_AVX2 static void Load(Vector& v, const UInt8* p, size_t n) { v = LoadRegister256(p, n); }
    KEELWARD_TARGET_AVX2 static void Or(Vector& a, const Vector& b) { a = _mm256_or_si256(a, b); }
    // Zero exactly when no byte has its top bit set.
    KEELWARD_TARGET_AVX2 static bool IsASCII(const Vector& v) { return Bits256(v) == 0; }
    KEELWARD_TARGET_AVX2 static void AddFaults(Vector& faults, const Vector& previous, const Vector& current) {
        faults = _mm256_or_si256(faults, TableFaults256(previous, current));
    }
    // Three registers in a row.
    KEELWARD_TARGET_AVX2 static void AddFaults(Vector& faults, const Vector& a, const Vector& b, const Vector& c) {
        // Checks b against the bytes of a, then c against the bytes of b, and merges both into
        // `faults`.
        faults = _mm256_or_si256(faults, _mm256_or_si256(TableFaults256(a, b), TableFaults256(b, c)));
    }
    KEELWARD_TARGET_AVX2 static void Unfinished(Vector& unfinished, const Vector& current, const Vector& limits) {
        // A lane stays zero where its byte is at most the byte of `limits` in that lane; any
        // larger byte leaves a nonzero lane.
        unfinished = _mm256_subs_epu8(current, limits);
    }
    // vptest sets its flag only when v has no bit set, so this is true when any lane holds a bit.
    KEELWARD_TARGET_AVX2 static bool Any(const Vector& v) { return _mm256_testz_si256(v, v) == 0; }
};

}  // namespace

// The target attribute enables AVX2, BMI and BMI2 for this instantiation, and flatten inlines the
// calls made by CheckByTables<AVX2Tables>.
__attribute__((target("avx2,bmi,bmi2"), flatten)) size_t CheckByTables256(const UInt8* p, size_t n) {
    return CheckByTables<AVX2Tables>(p, n);
}

// As ValidateUTF8AVX512, 32 bytes at a time.
KEELWARD_TARGET_AVX2 size_t ValidateUTF8AVX2(const UInt8* p, size_t n, size_t start) {
    // A nonzero `start` needs the 32 bytes before it to be readable, since it reads p + start -
    // 32; at zero there are no earlier bytes and nothing can be pending.
    __m256i previousBytes = start == 0 ? _mm256_setzero_si256() : LoadRegister256(p + start - 32, 32);
    // Only its lead masks matter, for the announcements it carries.
    UTF8Register<UInt32> previous = Classify256(previousBytes, previousBytes);
    size_t i = start;
    for (; i < n; i += 32) {
        // The last pass may see fewer than 32 bytes, padded with NUL by LoadRegister256.
        const __m256i current = LoadRegister256(p + i, n - i);
        // An all-ASCII register cannot finish a sequence still waiting for continuations, so that
        // fails at this block; otherwise there is nothing to carry over.
        if (Bits256(current) == 0) {
            if (previous.Pending()) return i;
            previous = {};
        } else {
            const UTF8Register<UInt32> r = Classify256(previousBytes, current);
            // A fault reports the start of its 32-byte block, not the exact byte.
            if (r.HasFaults(previous)) return i;
            previous = r;
        }
        // Kept so the next Classify256 can take the bytes before its lane 0.
        previousBytes = current;
    }
    // After the loop i is at least n; e.g. n = 40 from start 0 ends at 64, and a sequence still
    // pending reports the last block at 32.
    return previous.Pending() ? i - 32 : n;
}

namespace {

// Going through UInt32 keeps a negative movemask from sign-extending into the upper 32 bits.
KEELWARD_TARGET_AVX2 inline UInt64 Bits256Decode(__m256i comparison) {
    return static_cast<UInt64>(static_cast<UInt32>(_mm256_movemask_epi8(comparison)));
}

KEELWARD_TARGET_AVX2 inline __m256i Bytes256(int byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }

// As BuildUnits128 over two groups of 8 lanes, one in each half of the register.
template <bool kLong>
KEELWARD_TARGET_AVX2 inline __m256i BuildUnits256(__m256i own, __m256i twoBefore) {
    // `own` holds the current byte low and the byte before it high; for C3 A9, the A9 lane is
    // 0xC3A9, giving 0x29 plus (0xC3A9 >> 2) & 0xFC0 = 0xC0, so 0xE9.
    __m256i units = _mm256_and_si256(own, _mm256_set1_epi16(0x7F));
    const __m256i afterOne =
        _mm256_cmpeq_epi16(_mm256_and_si256(own, _mm256_set1_epi16(0xC0)), _mm256_set1_epi16(0x80));
    units = _mm256_add_epi16(
        units, _mm256_and_si256(afterOne, _mm256_and_si256(_mm256_srli_epi16(own, 2), _mm256_set1_epi16(0xFC0))));
    if constexpr (!kLong) return units;
    // Where both the byte and the one before are continuations, the third-byte lane also takes the
    // bits placed at 12 to 15 from two back; for E2 82 AC the AC lane becomes 0xAC + 0x2000 =
    // 0x20AC.
    const __m256i afterTwo = _mm256_cmpeq_epi16(_mm256_and_si256(own, _mm256_set1_epi16(static_cast<short>(0xC0C0))),
                                                _mm256_set1_epi16(static_cast<short>(0x8080)));
    return _mm256_add_epi16(units, _mm256_and_si256(afterTwo, twoBefore));
}

// Lanes 0 to 7 test bits 0 to 7 of `lowHalf`, lanes 8 to 15 those of `highHalf`; e.g. `lowHalf`
// 0x05 sets lanes 0 and 2 to all ones.
KEELWARD_TARGET_AVX2 inline __m256i LaneMask256(unsigned lowHalf, unsigned highHalf) {
    const __m256i laneBits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i bits =
        _mm256_setr_m128i(_mm_set1_epi16(static_cast<short>(lowHalf)), _mm_set1_epi16(static_cast<short>(highHalf)));
    return _mm256_cmpeq_epi16(_mm256_and_si256(bits, laneBits), laneBits);
}

// As Surrogates128; `high` and `low` hold 8 bits for each half.
KEELWARD_TARGET_AVX2 inline __m256i Surrogates256(__m256i units, unsigned high, unsigned low) {
    // At a four-byte sequence's third byte the unit holds the code point shifted right by 6, and
    // at its fourth the low 16 bits; for U+1F600 these are 0x7D8, giving 0x7D + 0xD7C0 = 0xD83D,
    // and 0xF600, giving 0xDE00.
    const __m256i highUnits =
        _mm256_add_epi16(_mm256_srli_epi16(units, 4), _mm256_set1_epi16(static_cast<short>(0xD7C0)));
    const __m256i lowUnits = _mm256_or_si256(_mm256_and_si256(units, _mm256_set1_epi16(0x3FF)),
                                             _mm256_set1_epi16(static_cast<short>(0xDC00)));
    units = _mm256_blendv_epi8(units, highUnits, LaneMask256(high & 0xFF, high >> 8));
    return _mm256_blendv_epi8(units, lowUnits, LaneMask256(low & 0xFF, low >> 8));
}

// Packs the kept lanes of both halves (8 bits each in `lowKept`, `highKept`) in place.
template <bool kSwap>
KEELWARD_TARGET_AVX2 inline __m256i PackHalves256(__m256i units, unsigned lowKept, unsigned highKept) {
    // With kSwap the two bytes of every unit are swapped before packing.
    if constexpr (kSwap) units = _mm256_or_si256(_mm256_slli_epi16(units, 8), _mm256_srli_epi16(units, 8));
    // Each 128-bit half takes its own 16-byte index row, moving the kept units to the front of
    // that half; the rows are read with aligned loads.
    const __m256i indexes =
        _mm256_setr_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable16.indexes[lowKept])),
                          _mm_load_si128(reinterpret_cast<const __m128i*>(kPackTable16.indexes[highKept])));
    return _mm256_shuffle_epi8(units, indexes);
}

// All 16 bytes are written but `out` moves only past the kept units, so the tail must be writable
// and is overwritten by the next store.
KEELWARD_TARGET_AVX2 inline void Store128(UniChar*& out, __m128i units, unsigned kept) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
    out += kPackTable16.counts[kept];
}

// Widens 32 ASCII bytes into UniChars at out.
template <bool kSwap>
KEELWARD_TARGET_AVX2 inline void StoreWidened256(__m256i v, UniChar* out) {
    for (int half = 0; half < 2; ++half) {
        // Zero-extends each 16-byte half into 16 units, so one call writes 32 units.
        __m256i units = _mm256_cvtepu8_epi16(half == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
        if constexpr (kSwap) units = _mm256_slli_epi16(units, 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * half), units);
    }
}

// The 8 bits of group k (lanes 8k to 8k + 7).
inline unsigned Group8(UInt64 bits, unsigned k) { return static_cast<unsigned>(bits >> (8 * k)) & 0xFF; }

// The vector operations of DecodeBlocks over 32 bytes.
struct AVX2Decoding {
    using Vector = __m256i;
    // One call covers 32 input bytes.
    static constexpr unsigned kWidth = 32;

    KEELWARD_TARGET_AVX2 static void Load(Vector& v, const UInt8* p) {
        v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    KEELWARD_TARGET_AVX2 static bool IsASCII(const Vector& v) { return _mm256_movemask_epi8(v) == 0; }
    template <bool kSwap>
    KEELWARD_TARGET_AVX2 static void StoreWidened(const Vector& v, UniChar* out) {
        StoreWidened256<kSwap>(v, out);
    }
    KEELWARD_TARGET_AVX2 static UInt64 Bits(const Vector& v) { return Bits256Decode(v); }
    template <int kBound>
    KEELWARD_TARGET_AVX2 static UInt64 Below(const Vector& v) {
        // The compare is signed, so bytes 80 to FF rank below 00 to 7F.
        return Bits256Decode(_mm256_cmpgt_epi8(Bytes256(kBound), v));
    }
    template <int kBound>
    KEELWARD_TARGET_AVX2 static UInt64 Above(const Vector& v) {
        return Bits256Decode(_mm256_cmpgt_epi8(v, Bytes256(kBound)));
    }
    template <int kByte>
    KEELWARD_TARGET_AVX2 static UInt64 Equal(const Vector& v) {
        return Bits256Decode(_mm256_cmpeq_epi8(v, Bytes256(kByte)));
    }
    template <int kMask, int kByte>
    KEELWARD_TARGET_AVX2 static UInt64 EqualUnder(const Vector& v) {
        // Picks the lanes whose bits under kMask equal kByte.
        return Bits256Decode(_mm256_cmpeq_epi8(_mm256_and_si256(v, Bytes256(kMask)), Bytes256(kByte)));
    }
    template <int kFirst, int kSecond>
    KEELWARD_TARGET_AVX2 static UInt64 EqualEither(const Vector& v) {
        return Bits256Decode(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, Bytes256(kFirst)), _mm256_cmpeq_epi8(v, Bytes256(kSecond))));
    }

    // As SSE41Decoding::Decode, with bytes 0-7 and 16-23 in `low`, 8-15 and 24-31 in
    // `high`.
    template <bool kSwap>
    KEELWARD_TARGET_AVX2 static void Decode(const Vector& v, const UInt8* at, bool longForms, UInt64 fourLeads,
                                            UInt64 kept, UniChar*& out) {
        // Reads from one byte before `at`, so at - 1 must be readable; lane k then holds the byte
        // before lane k of `v`.
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
        __m256i low;
        __m256i high;
        if (!longForms) {
            // AVX2 unpacks work within each 128-bit half, so the low unpack takes bytes 0 to 7 and
            // 16 to 23, the high one 8 to 15 and 24 to 31.
            low = BuildUnits256<false>(_mm256_unpacklo_epi8(v, before), before);
            high = BuildUnits256<false>(_mm256_unpackhi_epi8(v, before), before);
        } else {
            // Putting the byte two back in the high byte of each unit and shifting left by 4
            // leaves its low four bits at 12 to 15 and drops the rest.
            const __m256i twoBefore = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 2));
            const __m256i zero = _mm256_setzero_si256();
            low = BuildUnits256<true>(_mm256_unpacklo_epi8(v, before),
                                      _mm256_slli_epi16(_mm256_unpacklo_epi8(zero, twoBefore), 4));
            high = BuildUnits256<true>(_mm256_unpackhi_epi8(v, before),
                                       _mm256_slli_epi16(_mm256_unpackhi_epi8(zero, twoBefore), 4));
        }
        if (fourLeads != 0) {
            // A four-byte lead at lane j has its third byte at j + 2, which becomes the high
            // surrogate, and its fourth at j + 3, the low one.
            const UInt64 h = fourLeads << 2;
            const UInt64 l = fourLeads << 3;
            low = Surrogates256(low, Group8(h, 0) | Group8(h, 2) << 8, Group8(l, 0) | Group8(l, 2) << 8);
            high = Surrogates256(high, Group8(h, 1) | Group8(h, 3) << 8, Group8(l, 1) | Group8(l, 3) << 8);
        }
        low = PackHalves256<kSwap>(low, Group8(kept, 0), Group8(kept, 2));
        high = PackHalves256<kSwap>(high, Group8(kept, 1), Group8(kept, 3));
        // Stores the groups as bytes 0 to 7, 8 to 15, 16 to 23, 24 to 31, which keeps the input
        // order.
        Store128(out, _mm256_castsi256_si128(low), Group8(kept, 0));
        Store128(out, _mm256_castsi256_si128(high), Group8(kept, 1));
        Store128(out, _mm256_extracti128_si256(low, 1), Group8(kept, 2));
        Store128(out, _mm256_extracti128_si256(high, 1), Group8(kept, 3));
    }
};

}  // namespace

template <bool kSwap>
__attribute__((target("avx2,bmi,bmi2"), flatten)) size_t DecodeBlocks256(const UInt8* p, size_t n, size_t i,
                                                                         UniChar*& result) {
    // The target attribute and flatten work as for CheckByTables256.
    return DecodeBlocks<AVX2Decoding, kSwap>(p, n, i, result);
}

namespace {

// As EncodeEightUnits128 over sixteen units (AVX2): each half of the register packs
// its own eight or two groups of four through the same tables.
KEELWARD_TARGET_AVX2 inline __m256i ShuffleHalves256(__m256i bytes, const ByteShuffles& table, unsigned low,
                                                     unsigned high) {
    // Each 128-bit half takes its own row of `table`, read with aligned loads.
    const __m256i indexes = _mm256_setr_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(table.indexes[low])),
                                              _mm_load_si128(reinterpret_cast<const __m128i*>(table.indexes[high])));
    return _mm256_shuffle_epi8(bytes, indexes);
}

// Writes 16 bytes but moves `out` only by `count`; the slack is overwritten by the next store.
KEELWARD_TARGET_AVX2 inline void StoreCounted(__m128i bytes, unsigned count, UInt8*& out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    out += count;
}

// Returns false without writing anything when a unit is a surrogate; otherwise writes the UTF-8 of
// all sixteen units.
KEELWARD_TARGET_AVX2 inline bool EncodeSixteenUnits256(__m256i v, UInt8*& out) {
    const __m256i zero = _mm256_setzero_si256();
    // The unit's top five bits: zero below 0x800, and 0xD800 for D800 to DFFF.
    const __m256i kind = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800)));
    const __m256i below0800 = _mm256_cmpeq_epi16(kind, zero);
    const __m256i sixBits = _mm256_set1_epi16(0x3F);
    const __m256i shifted6 = _mm256_srli_epi16(v, 6);
    const __m256i last = _mm256_and_si256(v, sixBits);
    if (static_cast<UInt32>(_mm256_movemask_epi8(below0800)) == 0xFFFFFFFF) {
        const __m256i two = _mm256_cmpgt_epi16(v, _mm256_set1_epi16(0x7F));
        // Low byte (v >> 6) | C0, high byte (v & 3F) | 80, so memory holds lead then continuation;
        // e.g. 0xE9 gives 0xA9C3, bytes C3 A9.
        const __m256i twoBytes = _mm256_or_si256(_mm256_or_si256(shifted6, _mm256_slli_epi16(last, 8)),
                                                 _mm256_set1_epi16(static_cast<short>(0x80C0)));
        // Bits 0-7: units 0-7 take two bytes; bits 16-23: units 8-15.
        const auto bits = static_cast<UInt32>(_mm256_movemask_epi8(_mm256_packs_epi16(two, zero)));
        const unsigned low = bits & 0xFF;
        const unsigned high = bits >> 16 & 0xFF;
        // One-byte units keep their own value, two-byte units take the pair; the table then drops
        // the unused bytes in each half.
        const __m256i packed = ShuffleHalves256(_mm256_blendv_epi8(v, twoBytes, two), kTwoByteShuffles, low, high);
        StoreCounted(_mm256_castsi256_si128(packed), kTwoByteShuffles.counts[low], out);
        StoreCounted(_mm256_extracti128_si256(packed, 1), kTwoByteShuffles.counts[high], out);
        return true;
    }
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(kind, _mm256_set1_epi16(static_cast<short>(0xD800)))) != 0) {
        return false;
    }
    // Units below 0x80 take a single byte.
    const __m256i one = _mm256_cmpeq_epi16(_mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF80))), zero);
    // The lead is (v >> 12) | E0 for three bytes, (v >> 6) | C0 for two, and v itself for one;
    // e.g. 0x20AC gives E2.
    const __m256i first =
        _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_or_si256(_mm256_srli_epi16(v, 12), _mm256_set1_epi16(0xE0)),
                                              _mm256_or_si256(shifted6, _mm256_set1_epi16(0xC0)), below0800),
                           v, one);
    // For 0x20AC the middle byte is (0x82 & 3F) | 80 = 82 and the last (0x2C | 80) = AC.
    const __m256i second = _mm256_or_si256(_mm256_blendv_epi8(_mm256_and_si256(shifted6, sixBits), last, below0800),
                                           _mm256_set1_epi16(0x80));
    const __m256i third = _mm256_or_si256(last, _mm256_set1_epi16(0x80));
    // Each unit now holds its first byte low and its second high.
    const __m256i firstTwo = _mm256_or_si256(first, _mm256_slli_epi16(second, 8));
    // Per half, bit k: unit k takes one byte; bit k + 8: fewer than three.
    const auto shorter = static_cast<UInt32>(_mm256_movemask_epi8(_mm256_packs_epi16(one, below0800)));
    // twoOrMore takes bits 0 to 7 and 16 to 23; three shifts the fewer-than-three bits down onto
    // the same positions and inverts them.
    const UInt32 twoOrMore = ~shorter & 0x00FF00FF;
    const UInt32 three = ~shorter >> 8 & 0x00FF00FF;
    // Groups of four units: 0-3 and 8-11 in the low unpack, 4-7 and 12-15 in the high.
    const unsigned g0 = (twoOrMore & 0xF) | (three & 0xF) << 4;
    const unsigned g1 = (twoOrMore >> 4 & 0xF) | (three & 0xF0);
    const unsigned g2 = (twoOrMore >> 16 & 0xF) | (three >> 16 & 0xF) << 4;
    const unsigned g3 = (twoOrMore >> 20 & 0xF) | (three >> 16 & 0xF0);
    // Interleaving gives each unit four bytes: first, second, third and a zero, so a group of four
    // units fills one 16-byte half.
    const __m256i lowGroups = ShuffleHalves256(_mm256_unpacklo_epi16(firstTwo, third), kThreeByteShuffles, g0, g2);
    const __m256i highGroups = ShuffleHalves256(_mm256_unpackhi_epi16(firstTwo, third), kThreeByteShuffles, g1, g3);
    StoreCounted(_mm256_castsi256_si128(lowGroups), kThreeByteShuffles.counts[g0], out);
    StoreCounted(_mm256_castsi256_si128(highGroups), kThreeByteShuffles.counts[g1], out);
    StoreCounted(_mm256_extracti128_si256(lowGroups, 1), kThreeByteShuffles.counts[g2], out);
    StoreCounted(_mm256_extracti128_si256(highGroups, 1), kThreeByteShuffles.counts[g3], out);
    return true;
}

}  // namespace

// EncodeCheckedUTF8's steps at AVX2, sixteen units at a time (32 while ASCII); returns
// the units taken, or SIZE_MAX at a surrogate without its pair.
template <bool kSwap>
KEELWARD_TARGET_AVX2 size_t EncodeCheckedBlocks256(const UniChar* text, size_t n, UInt8*& result) {
    UInt8* out = result;
    size_t i = 0;
    // Stops with fewer than 16 units left, which the caller handles.
    while (n - i >= 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        if constexpr (kSwap) v = _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
        const __m256i above7F = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF80)));
        if (_mm256_testz_si256(above7F, above7F)) {
            // With no unit above 7F, unsigned saturation keeps each value, and 0x08 moves the two
            // packed quarters into the low 128 bits.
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
            // On failure `result` is left as it was.
            if (!EncodeCheckedCharacter<kSwap>(text, n, i, out)) return std::numeric_limits<size_t>::max();
        }
    }
    // `result` moves only when every block encoded.
    result = out;
    return i;
}

// The byte orders Transcoding.cpp asks for.
template size_t DecodeBlocks256<false>(const UInt8* p, size_t n, size_t i, UniChar*& result);
template size_t DecodeBlocks256<true>(const UInt8* p, size_t n, size_t i, UniChar*& result);
template size_t EncodeCheckedBlocks256<false>(const UniChar* text, size_t n, UInt8*& result);
template size_t EncodeCheckedBlocks256<true>(const UniChar* text, size_t n, UInt8*& result);

}  // namespace keelward::transcoding
#endif
