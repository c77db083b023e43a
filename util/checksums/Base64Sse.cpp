// Base64 at the SSE level (SSSE3): 16 characters a step each way.
#include "util/checksums/Base64Internal.h"

#if KEELWARD_BASE64_WIDE
#include <algorithm>

namespace keelward::base64 {

namespace {

// The 12 bytes 16 alphabet characters `c` decode to, in the first 12 of the register
// (the last 4 are 0); `high` holds the high four bits of each character.
KEELWARD_BASE64_TARGET_SSSE3 inline __m128i DecodeBytesSSSE3(__m128i c, __m128i high, __m128i offsets) {
    const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    const __m128i values = _mm_add_epi8(c, _mm_shuffle_epi8(offsets, _mm_add_epi8(high, slash)));
    // a * 64 + b in each 16-bit lane, then ab * 4096 + cd in each 32-bit lane.
    const __m128i lanes =
        _mm_madd_epi16(_mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140)), _mm_set1_epi32(0x00011000));
    return _mm_shuffle_epi8(lanes, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

// For each character of `c`, its class (chosen by `high`, its high four bits) less
// the classes its low four bits belong to: not 0 for a character outside the alphabet.
KEELWARD_BASE64_TARGET_SSSE3 inline __m128i OutsideAlphabetSSSE3(__m128i c, __m128i high, __m128i lowClasses,
                                                                 __m128i highClass) {
    return _mm_andnot_si128(_mm_shuffle_epi8(lowClasses, c), _mm_shuffle_epi8(highClass, high));
}

// The 12 bytes at the start of `bytes` stored exactly: a 16-byte store would clobber
// the caller's data after the count.
KEELWARD_BASE64_TARGET_SSSE3 inline void Store12(UInt8* out, __m128i bytes) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    const SInt32 last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    std::memcpy(out + 8, &last, 4);
}

}  // namespace

// Decodes blocks of 16 alphabet characters into 12 bytes while at least 12 bytes of
// room remain, stepping over line breaks and other skipped bytes between whole groups;
// stops at a "=" or a skipped byte inside a group, after decoding the whole groups
// before it, and leaves the rest to the general path.
// Returns the characters consumed, skipped ones included, and moves `output` and
// `capacity` past the bytes written. (The loop works on local copies: the byte stores
// could alias the caller's variables, which would then be reloaded at every step.)
KEELWARD_BASE64_TARGET_SSSE3 std::size_t DecodeBlocksSSSE3(const UInt8* p, std::size_t length, UInt8*& output,
                                                           UInt32& capacity) {
    const __m128i lowClasses = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowNibbleClasses.data()));
    const __m128i highClass = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighNibbleClass));
    const __m128i offsets = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleOffsets));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const auto highNibbles = [nibble](__m128i c)
                                 KEELWARD_BASE64_TARGET_SSSE3 { return _mm_and_si128(_mm_srli_epi32(c, 4), nibble); };
    UInt8* out = output;
    UInt32 room = capacity;
    std::size_t consumed = 0;
    // While they hold only alphabet characters, pairs of blocks share one test and one
    // loop step. Every store but the last of a run writes a whole register: the 4
    // bytes past a block's 12 are the next block's first, written over by its store.
    // The last one (the second block of a pair whose next pair ends the run, or fails
    // its test) writes exactly 12, so nothing is written past the reported count; the
    // next pair is therefore loaded and tested before this one is stored.
    const std::size_t end = 32 * std::min(length / 32, std::size_t{room / 24});
    if (end != 0) {
        __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        __m128i high0 = highNibbles(c0);
        __m128i high1 = highNibbles(c1);
        const auto passes = [&](__m128i a, __m128i highA, __m128i b, __m128i highB) KEELWARD_BASE64_TARGET_SSSE3 {
            const __m128i left = _mm_or_si128(OutsideAlphabetSSSE3(a, highA, lowClasses, highClass),
                                              OutsideAlphabetSSSE3(b, highB, lowClasses, highClass));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(left, _mm_setzero_si128())) == 0xFFFF;
        };
        if (passes(c0, high0, c1, high1)) {
            __m128i bytes0 = DecodeBytesSSSE3(c0, high0, offsets);
            __m128i bytes1 = DecodeBytesSSSE3(c1, high1, offsets);
            for (;;) {
                consumed += 32;
                bool next = consumed < end;
                if (next) {
                    c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + consumed));
                    c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + consumed + 16));
                    high0 = highNibbles(c0);
                    high1 = highNibbles(c1);
                    next = passes(c0, high0, c1, high1);
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes0);
                if (!next) {
                    Store12(out + 12, bytes1);
                    out += 24;
                    break;
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), bytes1);
                out += 24;
                bytes0 = DecodeBytesSSSE3(c0, high0, offsets);
                bytes1 = DecodeBytesSSSE3(c1, high1, offsets);
            }
            room -= static_cast<UInt32>(consumed / 32 * 24);
        }
    }
    while (length - consumed >= 16 && room >= 12) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + consumed));
        const __m128i high = highNibbles(c);
        const __m128i bytes = DecodeBytesSSSE3(c, high, offsets);
        const auto alphabet = static_cast<UInt32>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(OutsideAlphabetSSSE3(c, high, lowClasses, highClass), _mm_setzero_si128())));
        if (alphabet != 0xFFFF) {
            const auto pads = static_cast<UInt32>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('='))));
            alignas(16) UInt8 all[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(all), bytes);
            if (!StepOverForeignBytes<16>(all, alphabet, pads, consumed, out, room)) break;
            continue;
        }
        Store12(out, bytes);
        out += 12;
        room -= 12;
        consumed += 16;
    }
    output = out;
    capacity = room;
    return consumed;
}

namespace {

// SSSE3 encoding: four groups (12 bytes, 16 characters) per step, as EncodeBlockAVX2
// does in each half of its register: `spread` puts the bytes of each group, b0 b1 b2,
// into a 32-bit lane as b1 b0 b2 b1, two multiplies of 16-bit lanes move the four
// 6-bit values into their bytes, and one table lookup by range gives each character.
KEELWARD_BASE64_TARGET_SSSE3 inline __m128i EncodeBlockSSSE3(__m128i loaded, __m128i spread) {
    // Offsets by range: index 0 for 0-25, 1 for 26-51, 2-11 for the digits, 12 for
    // "+", 13 for "/".
    const __m128i offsets = _mm_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
    const __m128i v = _mm_shuffle_epi8(loaded, spread);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    const __m128i indexes = _mm_or_si128(high, low);
    // 0 for 0-25; 1 for 26-51, one more for each digit, then "+" and "/".
    const __m128i range =
        _mm_sub_epi8(_mm_subs_epu8(indexes, _mm_set1_epi8(51)), _mm_cmpgt_epi8(indexes, _mm_set1_epi8(25)));
    return _mm_add_epi8(indexes, _mm_shuffle_epi8(offsets, range));
}

// The groups at the first 12 of 16 loaded bytes, and at the last 12.
KEELWARD_BASE64_TARGET_SSSE3 inline __m128i SpreadSSSE3() {
    return _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
}
KEELWARD_BASE64_TARGET_SSSE3 inline __m128i SpreadLateSSSE3() {
    return _mm_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14);
}

}  // namespace

// Encodes 12 bytes into 16 characters per step while at least 16 input bytes remain
// (the load reads 16) and `groups` allows; returns the groups encoded.
KEELWARD_BASE64_TARGET_SSSE3 std::size_t EncodeBlocksSSSE3(const UInt8* in, std::size_t groups, char* out) {
    const __m128i spread = SpreadSSSE3();
    std::size_t done = 0;
    // Four blocks a step, so that the loop's own work is spread over more of them.
    for (; groups - done >= 16 + 2; done += 16, in += 48, out += 64) {
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k),
                             EncodeBlockSSSE3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12 * k)), spread));
        }
    }
    for (; groups - done >= 4 + 2; done += 4, in += 12, out += 16) {  // 6 groups = 18 bytes >= 16 to load
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         EncodeBlockSSSE3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread));
    }
    return done;
}

// EncodeLinesOneByOne in one pass at SSSE3: a line's 19 groups are four blocks and a
// fifth of the last four groups, loaded from 4 bytes before them so that no load
// reads past the line's 57 bytes.
KEELWARD_BASE64_TARGET_SSSE3 char* EncodeLinesSSSE3(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out) {
    constexpr UInt32 kLate = kLineGroups - 4;  // the first group of the fifth block
    const __m128i spread = SpreadSSSE3();
    const __m128i spreadLate = SpreadLateSSSE3();
    const __m128i tabs = _mm_set1_epi8('\t');
    for (; lines > 0; --lines, in += 3 * kLineGroups) {
        // A line takes at least 77 bytes, so a whole register of tabs stays inside it;
        // the characters overwrite what lies past the indent.
        if (tabCount <= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), tabs);
        } else {
            std::memset(out, '\t', tabCount);
        }
        out += tabCount;
        for (UInt32 group = 0; group < kLate; group += 4) {
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(out + 4 * group),
                EncodeBlockSSSE3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * group)), spread));
        }
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + 4 * kLate),
            EncodeBlockSSSE3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * kLate - 4)), spreadLate));
        out[4 * kLineGroups] = '\n';
        out += 4 * kLineGroups + 1;
    }
    return out;
}

}  // namespace keelward::base64
#endif
