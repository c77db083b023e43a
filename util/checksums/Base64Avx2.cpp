// Base64 at the AVX2 level: 32 characters a step each way.
#include "util/checksums/Base64Internal.h"

#if KEELWARD_BASE64_WIDE
#include <algorithm>
#include <cstdint>

namespace keelward::base64 {

namespace {

// AVX2 encoding: 8 groups (24 bytes, 32 characters) per step, each 128-bit half
// taking 12 bytes arranged as for AVX-512 by `spread`. Multiplying 16-bit lanes moves
// the four 6-bit values into place (vpmulhuw for those at bits 10 and 22, vpmullw for
// those at 4 and 16); the character is the value plus an offset chosen by its range.
KEELWARD_BASE64_TARGET_AVX2 inline __m256i EncodeBlockAVX2(__m256i loaded, __m256i spread) {
    // Offsets by range, as in EncodeBlockSSSE3.
    const __m256i offsets = _mm256_setr_epi8('A', 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0, 'A',
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 0, 0);
    const __m256i v = _mm256_shuffle_epi8(loaded, spread);
    const __m256i high =
        _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
    const __m256i low =
        _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    const __m256i indexes = _mm256_or_si256(high, low);
    const __m256i range = _mm256_sub_epi8(_mm256_subs_epu8(indexes, _mm256_set1_epi8(51)),
                                          _mm256_cmpgt_epi8(indexes, _mm256_set1_epi8(25)));
    return _mm256_add_epi8(indexes, _mm256_shuffle_epi8(offsets, range));
}

// The 16 bytes at `low` and at `high` as the two halves of a register.
KEELWARD_BASE64_TARGET_AVX2 inline __m256i LoadHalves(const UInt8* low, const UInt8* high) {
    return _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)));
}

// Each half's groups at the first 12 of its 16 bytes.
KEELWARD_BASE64_TARGET_AVX2 inline __m256i SpreadAVX2() {
    return _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10,
                            9, 11, 10);
}

}  // namespace

// Encodes the 8 groups from group `at` (2 or more) on, loaded from 4 bytes before them.
KEELWARD_BASE64_TARGET_AVX2 inline void EncodeBlockAfterAVX2(const UInt8* in, std::size_t at, char* out,
                                                             __m256i spreadAfter) {
    const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * at - 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * at), EncodeBlockAVX2(loaded, spreadAfter));
}

// After the first block, each block is one load from 4 bytes before its groups: the
// lower half takes its 12 bytes from the last 12 of its 16, the upper half from the
// first 12 of its own, which saves joining two loads.
KEELWARD_BASE64_TARGET_AVX2 std::size_t EncodeBlocksAVX2(const UInt8* in, std::size_t groups, char* out) {
    const __m256i spread = SpreadAVX2();
    const __m256i spreadAfter = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14, 1, 0, 2, 1, 4,
                                                 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    std::size_t done = 0;
    if (groups < 8 + 2) return 0;  // 10 groups = 30 bytes >= 28 to load
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeBlockAVX2(LoadHalves(in, in + 12), spread));
    done = 8;
    // On long inputs the blocks then go on from where their stores start a 32-byte
    // line, so that none splits two cache lines: the first block, and one more from
    // group 2 where that start lies before it, wrote the groups before that start.
    const auto toLine = static_cast<std::size_t>((std::uintptr_t{0} - reinterpret_cast<std::uintptr_t>(out)) & 31);
    if (groups >= 64 && toLine % 4 == 0) {
        done = toLine / 4;
        if (done < 2) {
            EncodeBlockAfterAVX2(in, 2, out, spreadAfter);
            done += 8;
        }
    }
    // Four blocks a step, so that the loop's own work is spread over more of them.
    for (; groups - done >= 32 + 2; done += 32) {
        for (std::size_t k = 0; k < 32; k += 8) EncodeBlockAfterAVX2(in, done + k, out, spreadAfter);
    }
    for (; groups - done >= 8 + 2; done += 8) EncodeBlockAfterAVX2(in, done, out, spreadAfter);
    return done;
}

// EncodeLinesOneByOne in one pass at AVX2: a line's 19 groups are two blocks and a
// third of the last eight groups, which overlaps the second. Its upper half takes its
// groups from the last 12 of 16 bytes, so that no load reads past the line's 57 bytes.
KEELWARD_BASE64_TARGET_AVX2 char* EncodeLinesAVX2(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out) {
    constexpr UInt32 kLate = kLineGroups - 8;  // the first group of the third block
    const __m256i spread = SpreadAVX2();
    const __m256i spreadLate = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 5, 4, 6, 5, 8, 7, 9,
                                                8, 11, 10, 12, 11, 14, 13, 15, 14);
    const __m256i tabs = _mm256_set1_epi8('\t');
    for (; lines > 0; --lines, in += 3 * kLineGroups) {
        // As in EncodeLinesSSSE3: the register of tabs stays inside the line's 77 bytes.
        if (tabCount <= 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), tabs);
        } else {
            std::memset(out, '\t', tabCount);
        }
        out += tabCount;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeBlockAVX2(LoadHalves(in, in + 12), spread));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            EncodeBlockAVX2(LoadHalves(in + 24, in + 36), spread));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * kLate),
                            EncodeBlockAVX2(LoadHalves(in + 3 * kLate, in + 3 * kLate + 8), spreadLate));
        out[4 * kLineGroups] = '\n';
        out += 4 * kLineGroups + 1;
    }
    return out;
}

namespace {

KEELWARD_BASE64_TARGET_AVX2 inline __m256i NibbleTable(const void* table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(table)));
}

// The 24 bytes 32 alphabet characters `c` decode to, in the first 24 of the register
// (the last 8 are 0); `high` holds the high four bits of each character.
KEELWARD_BASE64_TARGET_AVX2 inline __m256i DecodeBytesAVX2(__m256i c, __m256i high, __m256i offsets) {
    const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
    const __m256i values = _mm256_add_epi8(c, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(high, slash)));
    const __m256i lanes =
        _mm256_madd_epi16(_mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140)), _mm256_set1_epi32(0x00011000));
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                          9, 8, 14, 13, 12, -1, -1, -1, -1);
    // Twelve bytes at the start of each half, then the halves joined.
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, pack), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}

// For each character of `c`, its class (chosen by `high`, its high four bits) less
// the classes its low four bits belong to: not 0 for a character outside the alphabet.
KEELWARD_BASE64_TARGET_AVX2 inline __m256i OutsideAlphabetAVX2(__m256i c, __m256i high, __m256i lowClasses,
                                                               __m256i highClass) {
    return _mm256_andnot_si256(_mm256_shuffle_epi8(lowClasses, c), _mm256_shuffle_epi8(highClass, high));
}

// 1 when every character of `c` is in the alphabet, else 0.
KEELWARD_BASE64_TARGET_AVX2 inline int AllInAlphabetAVX2(__m256i c, __m256i high, __m256i lowClasses,
                                                         __m256i highClass) {
    // vptest's carry: no bit of the class outside the low bits' classes.
    return _mm256_testc_si256(_mm256_shuffle_epi8(lowClasses, c), _mm256_shuffle_epi8(highClass, high));
}

// The 24 bytes at the start of `bytes` stored exactly.
KEELWARD_BASE64_TARGET_AVX2 inline void Store24(UInt8* out, __m256i bytes) {
    // Two plain stores: vpmaskmovd is slow on some processors.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
}

}  // namespace

// DecodeBlocksSSSE3 with blocks of 32 characters and 24 bytes.
KEELWARD_BASE64_TARGET_AVX2 std::size_t DecodeBlocksAVX2(const UInt8* p, std::size_t length, UInt8*& output,
                                                         UInt32& capacity) {
    const __m256i lowClasses = NibbleTable(kLowNibbleClasses.data());
    const __m256i highClass = NibbleTable(kHighNibbleClass);
    const __m256i offsets = NibbleTable(kNibbleOffsets);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const auto highNibbles = [nibble](__m256i c) KEELWARD_BASE64_TARGET_AVX2 {
        return _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
    };
    UInt8* out = output;
    UInt32 room = capacity;
    std::size_t consumed = 0;
    // As in DecodeBlocksSSSE3: while they hold only alphabet characters, pairs of
    // blocks share one loop step, and every store but the last of a run writes a whole
    // register, whose 8 bytes past the block's 24 the next block's store overwrites.
    const std::size_t end = 64 * std::min(length / 64, std::size_t{room / 48});
    if (end != 0) {
        const auto passes = [&](__m256i c0, __m256i high0, __m256i c1, __m256i high1) KEELWARD_BASE64_TARGET_AVX2 {
            // One branch for the pair.
            return (AllInAlphabetAVX2(c0, high0, lowClasses, highClass) &
                    AllInAlphabetAVX2(c1, high1, lowClasses, highClass)) != 0;
        };
        __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        __m256i high0 = highNibbles(c0);
        __m256i high1 = highNibbles(c1);
        if (passes(c0, high0, c1, high1)) {
            __m256i bytes0 = DecodeBytesAVX2(c0, high0, offsets);
            __m256i bytes1 = DecodeBytesAVX2(c1, high1, offsets);
            for (;;) {
                consumed += 64;
                // The next pair is loaded and tested before this one is stored, so
                // that its test decides how this one's last block is stored.
                bool next = consumed < end;
                if (next) {
                    c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + consumed));
                    c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + consumed + 32));
                    high0 = highNibbles(c0);
                    high1 = highNibbles(c1);
                    next = passes(c0, high0, c1, high1);
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes0);
                if (!next) {
                    Store24(out + 24, bytes1);
                    out += 48;
                    break;
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 24), bytes1);
                out += 48;
                bytes0 = DecodeBytesAVX2(c0, high0, offsets);
                bytes1 = DecodeBytesAVX2(c1, high1, offsets);
            }
            room -= static_cast<UInt32>(consumed / 64 * 48);
        }
    }
    while (length - consumed >= 32 && room >= 24) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + consumed));
        const __m256i high = highNibbles(c);
        const __m256i packed = DecodeBytesAVX2(c, high, offsets);
        const auto alphabet = static_cast<UInt32>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(OutsideAlphabetAVX2(c, high, lowClasses, highClass), _mm256_setzero_si256())));
        if (alphabet != 0xFFFFFFFF) {
            const auto pads = static_cast<UInt32>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('='))));
            alignas(32) UInt8 all[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(all), packed);
            if (!StepOverForeignBytes<32>(all, alphabet, pads, consumed, out, room)) break;
            continue;
        }
        Store24(out, packed);
        out += 24;
        room -= 24;
        consumed += 32;
    }
    output = out;
    capacity = room;
    return consumed;
}

}  // namespace keelward::base64
#endif
