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

// The 24 bytes 32 alphabet characters `c` decode to, at the start of the register;
// `high` holds the high four bits of each.
KEELWARD_BASE64_TARGET_AVX2 inline __m256i DecodeBytesAVX2(__m256i c, __m256i high) {
    const __m256i offsets = NibbleTable(kNibbleOffsets);
    const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
    const __m256i values = _mm256_add_epi8(c, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(high, slash)));
    const __m256i lanes =
        _mm256_madd_epi16(_mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140)), _mm256_set1_epi32(0x00011000));
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                          9, 8, 14, 13, 12, -1, -1, -1, -1);
    // Twelve bytes at the start of each half, then the halves joined.
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, pack), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}

}  // namespace

// DecodeBlocksSSSE3 with blocks of 32 characters and 24 bytes.
KEELWARD_BASE64_TARGET_AVX2 std::size_t DecodeBlocksAVX2(const UInt8* p, std::size_t length, UInt8*& output,
                                                         UInt32& capacity) {
    const __m256i lowSets = NibbleTable(kLowNibbleSets.data());
    const __m256i highSets = NibbleTable(kHighNibbleSets);
    const __m256i offsets = NibbleTable(kNibbleOffsets);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                          9, 8, 14, 13, 12, -1, -1, -1, -1);
    UInt8* out = output;
    UInt32 room = capacity;
    std::size_t consumed = 0;
    // As in DecodeBlocksSSSE3, pairs of blocks of alphabet characters share one test
    // and one loop step, the first storing a whole register.
    for (;;) {
        const std::size_t pairs = std::min((length - consumed) / 64, std::size_t{room / 48});
        const std::size_t end = consumed + 64 * pairs;
        UInt8* const start = out;
        while (consumed < end) {
            const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + consumed));
            const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + consumed + 32));
            const __m256i high0 = _mm256_and_si256(_mm256_srli_epi32(c0, 4), nibble);
            const __m256i high1 = _mm256_and_si256(_mm256_srli_epi32(c1, 4), nibble);
            const __m256i foreign =
                _mm256_or_si256(_mm256_and_si256(_mm256_shuffle_epi8(lowSets, _mm256_and_si256(c0, nibble)),
                                                 _mm256_shuffle_epi8(highSets, high0)),
                                _mm256_and_si256(_mm256_shuffle_epi8(lowSets, _mm256_and_si256(c1, nibble)),
                                                 _mm256_shuffle_epi8(highSets, high1)));
            if (!_mm256_testz_si256(foreign, foreign)) break;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), DecodeBytesAVX2(c0, high0));
            const __m256i bytes1 = DecodeBytesAVX2(c1, high1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_castsi256_si128(bytes1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(bytes1, 1));
            out += 48;
            consumed += 64;
        }
        room -= static_cast<UInt32>(out - start);
        if (consumed < end || pairs == 0) break;
    }
    while (length - consumed >= 32 && room >= 24) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + consumed));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
        const __m256i low = _mm256_and_si256(c, nibble);
        const __m256i foreign =
            _mm256_and_si256(_mm256_shuffle_epi8(lowSets, low), _mm256_shuffle_epi8(highSets, high));
        const auto alphabet =
            static_cast<UInt32>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(foreign, _mm256_setzero_si256())));
        const __m256i slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
        const __m256i values = _mm256_add_epi8(c, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(high, slash)));
        const __m256i lanes = _mm256_madd_epi16(_mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140)),
                                                _mm256_set1_epi32(0x00011000));
        // Twelve bytes at the start of each half, then the halves joined: 24 bytes.
        const __m256i packed =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lanes, pack), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
        if (alphabet != 0xFFFFFFFF) {
            const auto pads = static_cast<UInt32>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('='))));
            alignas(32) UInt8 all[32];
            _mm256_store_si256(reinterpret_cast<__m256i*>(all), packed);
            if (!StepOverForeignBytes<32>(all, alphabet, pads, consumed, out, room)) break;
            continue;
        }
        // Two plain stores: vpmaskmovd is slow on some processors.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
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
