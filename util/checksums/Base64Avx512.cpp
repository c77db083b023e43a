// Base64 at the AVX-512 level (VBMI): 64 characters a step each way.
#include "util/checksums/Base64Internal.h"

#if KEELWARD_BASE64_WIDE
#include <algorithm>
#include <cstdint>

namespace keelward::base64 {

namespace {

// AVX-512 VBMI encoding: 16 groups (48 bytes, 64 characters) per step. vpermb puts
// the bytes of each group, b0 b1 b2, into a 32-bit lane as b1 b0 b2 b1; there the
// four 6-bit values start at bits 10, 4, 22 and 16, which vpmultishiftqb gathers into
// the lane's four bytes; vpermb then looks each up in the 64-character alphabet.
constexpr std::array<UInt8, 64> MakeEncodeSpread() {
    std::array<UInt8, 64> spread{};
    for (std::size_t lane = 0; lane < 16; ++lane) {
        const auto b = static_cast<UInt8>(3 * lane);
        spread[4 * lane] = static_cast<UInt8>(b + 1);
        spread[4 * lane + 1] = b;
        spread[4 * lane + 2] = static_cast<UInt8>(b + 2);
        spread[4 * lane + 3] = static_cast<UInt8>(b + 1);
    }
    return spread;
}
alignas(64) constexpr std::array<UInt8, 64> kEncodeSpread = MakeEncodeSpread();
constexpr UInt64 kEncodeShifts = 0x3036'242A'1016'040AULL;  // bytes 10, 4, 22, 16, 42, 36, 54, 48

// AVX-512 VBMI decoding: vpermi2b looks every character up in the first 128 entries
// of the decoding table (0x80 for what is not in the alphabet; bytes from 0x80 up are
// caught by their own top bit); vpmaddubsw and vpmaddwd join four 6-bit values into
// the 24 bits of a 32-bit lane, and vpermb packs the three bytes of each lane.
constexpr std::array<UInt8, 128> MakeDecodeValues() {
    std::array<UInt8, 128> values{};
    for (std::size_t c = 0; c < 128; ++c) values[c] = kDecode[c] < 64 ? kDecode[c] : 0x80;
    return values;
}
alignas(64) constexpr std::array<UInt8, 128> kDecodeValues = MakeDecodeValues();

constexpr std::array<UInt8, 64> MakeDecodePack() {
    std::array<UInt8, 64> pack{};
    for (std::size_t i = 0; i < 48; ++i) pack[i] = static_cast<UInt8>(4 * (i / 3) + 2 - i % 3);
    return pack;
}
alignas(64) constexpr std::array<UInt8, 64> kDecodePack = MakeDecodePack();

// Four blocks' lanes joined into three stores: store j takes bytes 64j to 64j + 63 of
// the 192 from blocks j and j + 1 (indexes from 64 up name the second).
constexpr std::array<std::array<UInt8, 64>, 3> MakeDecodeJoin() {
    std::array<std::array<UInt8, 64>, 3> join{};
    for (std::size_t j = 0; j < 3; ++j) {
        for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t byte = 64 * j + i;
            join[j][i] = static_cast<UInt8>(kDecodePack[byte % 48] + (byte / 48 == j ? 0 : 64));
        }
    }
    return join;
}
alignas(64) constexpr auto kDecodeJoin = MakeDecodeJoin();
// The mask of the first `count` (0 to 63) bytes of a register.
constexpr UInt64 LowBytes(UInt32 count) { return (UInt64{1} << count) - 1; }
constexpr UInt64 kFirst48 = LowBytes(48);

// Encodes one block: the 16 groups whose bytes `spread` picks from `a` and `b`.
KEELWARD_BASE64_TARGET_VBMI inline __m512i EncodeBlockAVX512(__m512i a, __m512i spread, __m512i b, __m512i shifts,
                                                             __m512i alphabet) {
    // The zero-masking forms, with every lane kept where no mask is meant: the plain
    // ones trip GCC 12's uninitialized-value warning inside its headers.
    const __m512i bytes = _mm512_maskz_permutex2var_epi8(~UInt64{0}, a, spread, b);
    const __m512i indexes = _mm512_maskz_multishift_epi64_epi8(~UInt64{0}, shifts, bytes);
    return _mm512_maskz_permutexvar_epi8(~UInt64{0}, indexes, alphabet);
}

// Encodes the 16 groups at `in`; reads only their 48 bytes.
KEELWARD_BASE64_TARGET_VBMI inline void EncodeOneBlockAVX512(const UInt8* in, char* out, __m512i spread, __m512i shifts,
                                                             __m512i alphabet) {
    const __m512i l = _mm512_maskz_loadu_epi8(kFirst48, in);
    _mm512_storeu_si512(out, EncodeBlockAVX512(l, spread, l, shifts, alphabet));
}

// The bytes from `address` up to the next multiple of 64: stores that start there
// each fill one cache line instead of splitting two, which matters most once the
// data no longer fits the first-level cache.
inline std::size_t BytesToLineStart(const void* address) {
    return (std::size_t{0} - reinterpret_cast<std::uintptr_t>(address)) & 63;
}

}  // namespace

// Encodes every group when there are at least 16, else none; returns the groups
// encoded. Four blocks (192 bytes) come from three loads, so the main loop reads
// nothing it does not encode. A block may overlap the one before it and then writes
// the same characters again: the first, to move the output to a cache line start,
// and the last, to end at the last group.
KEELWARD_BASE64_TARGET_VBMI std::size_t EncodeBlocksAVX512(const UInt8* in, std::size_t groups, char* out) {
    if (groups < 16) return 0;
    const __m512i spread = _mm512_load_si512(kEncodeSpread.data());
    const __m512i shifts = _mm512_set1_epi64(static_cast<long long>(kEncodeShifts));
    const __m512i alphabet = _mm512_loadu_si512(kBase64EncodeTable);
    std::size_t done = 0;
    if (groups >= 64 + 16) {
        EncodeOneBlockAVX512(in, out, spread, shifts, alphabet);
        done = BytesToLineStart(out) / 4;
    }
    // Block k of four starts at byte 48k of the three loads: 0 and 48 in the first, 32
    // in the second, 16 in the third.
    const __m512i spread1 = _mm512_add_epi8(spread, _mm512_set1_epi8(48));
    const __m512i spread2 = _mm512_add_epi8(spread, _mm512_set1_epi8(32));
    const __m512i spread3 = _mm512_add_epi8(spread, _mm512_set1_epi8(16));
    // While 16 bytes more than the four blocks take remain, each block loads its own
    // 64 bytes and spreads its groups from one register.
    for (; groups - done >= 64 + 6; done += 64) {
        const UInt8* block = in + 3 * done;
        char* text = out + 4 * done;
        for (int k = 0; k < 4; ++k) {
            const __m512i l = _mm512_loadu_si512(block + 48 * k);
            _mm512_storeu_si512(text + 64 * k, EncodeBlockAVX512(l, spread, l, shifts, alphabet));
        }
    }
    for (; groups - done >= 64; done += 64) {
        const UInt8* block = in + 3 * done;
        char* text = out + 4 * done;
        const __m512i l0 = _mm512_loadu_si512(block);
        const __m512i l1 = _mm512_loadu_si512(block + 64);
        const __m512i l2 = _mm512_loadu_si512(block + 128);
        _mm512_storeu_si512(text, EncodeBlockAVX512(l0, spread, l0, shifts, alphabet));
        _mm512_storeu_si512(text + 64, EncodeBlockAVX512(l0, spread1, l1, shifts, alphabet));
        _mm512_storeu_si512(text + 128, EncodeBlockAVX512(l1, spread2, l2, shifts, alphabet));
        _mm512_storeu_si512(text + 192, EncodeBlockAVX512(l2, spread3, l2, shifts, alphabet));
    }
    for (; groups - done >= 16; done += 16) {
        EncodeOneBlockAVX512(in + 3 * done, out + 4 * done, spread, shifts, alphabet);
    }
    if (done < groups) {
        EncodeOneBlockAVX512(in + 3 * (groups - 16), out + 4 * (groups - 16), spread, shifts, alphabet);
    }
    return groups;
}

// EncodeLinesOneByOne in one pass: a line's characters are two blocks from one load,
// the first 16 groups and the last 16, which overlap.
KEELWARD_BASE64_TARGET_VBMI char* EncodeLinesAVX512(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out) {
    constexpr UInt32 kLate = kLineGroups - 16;  // the first group of the second block
    const __m512i spread = _mm512_load_si512(kEncodeSpread.data());
    const __m512i spreadLate = _mm512_add_epi8(spread, _mm512_set1_epi8(3 * kLate));
    const __m512i shifts = _mm512_set1_epi64(static_cast<long long>(kEncodeShifts));
    const __m512i alphabet = _mm512_loadu_si512(kBase64EncodeTable);
    const __m512i tabs = _mm512_set1_epi8('\t');
    for (; lines > 0; --lines, in += 3 * kLineGroups) {
        if (tabCount < 64) {
            _mm512_mask_storeu_epi8(out, ~(~UInt64{0} << tabCount), tabs);
        } else {
            std::memset(out, '\t', tabCount);
        }
        out += tabCount;
        const __m512i l = _mm512_maskz_loadu_epi8(~(~UInt64{0} << 3 * kLineGroups), in);
        _mm512_storeu_si512(out, EncodeBlockAVX512(l, spread, l, shifts, alphabet));
        _mm512_storeu_si512(out + 4 * kLate, EncodeBlockAVX512(l, spreadLate, l, shifts, alphabet));
        out[4 * kLineGroups] = '\n';
        out += 4 * kLineGroups + 1;
    }
    return out;
}

namespace {

// The 48 bytes of 64 characters' values, three at the start of each 32-bit lane.
KEELWARD_BASE64_TARGET_VBMI inline __m512i DecodeLanesAVX512(__m512i values) {
    const __m512i pairWeights = _mm512_set1_epi32(0x01400140);  // a * 64 + b in each 16-bit lane
    const __m512i quadWeights = _mm512_set1_epi32(0x00011000);  // ab * 4096 + cd in each 32-bit lane
    return _mm512_madd_epi16(_mm512_maddubs_epi16(values, pairWeights), quadWeights);
}

// Decodes the whole groups of alphabet characters that start the 64 at `p`, at most
// `most` (up to 16) of them, and stores their bytes; returns their count. Text broken
// into lines thus keeps the wide path up to each line end.
KEELWARD_BASE64_TARGET_VBMI inline std::size_t DecodeBlockAVX512(const UInt8* p, UInt8* out, std::size_t most,
                                                                 __m512i low, __m512i high, __m512i pack) {
    const __m512i c = _mm512_loadu_si512(p);
    const __m512i values = _mm512_permutex2var_epi8(low, c, high);
    const auto valid = static_cast<std::size_t>(std::countr_zero(_mm512_movepi8_mask(_mm512_or_si512(values, c))));
    const std::size_t groups = valid / 4 < most ? valid / 4 : most;
    _mm512_mask_storeu_epi8(out, (UInt64{1} << (3 * groups)) - 1,
                            _mm512_maskz_permutexvar_epi8(~UInt64{0}, pack, DecodeLanesAVX512(values)));
    return groups;
}

// DecodeBlockAVX512 at `p + consumed` within the room, moving past what it decoded;
// false when it decoded fewer than `most` groups.
KEELWARD_BASE64_TARGET_VBMI inline bool DecodeStepAVX512(const UInt8* p, std::size_t& consumed, UInt8*& out,
                                                         UInt32& room, std::size_t most, __m512i low, __m512i high,
                                                         __m512i pack) {
    const std::size_t groups = DecodeBlockAVX512(p + consumed, out, most < room / 3 ? most : room / 3, low, high, pack);
    out += 3 * groups;
    room -= static_cast<UInt32>(3 * groups);
    consumed += 4 * groups;
    return groups == most;
}

// Decodes the run of alphabet characters at `p`, four blocks at a time once the text
// has moved to a cache line start; returns the characters consumed, which wrote 3
// bytes for every 4 of them. It stops at the first block with any other byte after
// decoding the whole groups before that byte.
KEELWARD_BASE64_TARGET_VBMI std::size_t DecodeRunAVX512(const UInt8* p, std::size_t length, UInt8* out, UInt32 room,
                                                        __m512i low, __m512i high, __m512i pack) {
    std::size_t consumed = 0;
    // Two blocks first: a line of 76 characters ends in the second. Then, on long runs,
    // the groups that move the text to a cache line start: the main loop loads four
    // cache lines for every three it stores, so aligned loads pay most.
    for (int first = 0; first < 2; ++first) {
        if (length - consumed < 64 || !DecodeStepAVX512(p, consumed, out, room, 16, low, high, pack)) return consumed;
    }
    const std::size_t head = length - consumed >= 512 ? BytesToLineStart(p + consumed) / 4 : 0;
    if (head > 0 && !DecodeStepAVX512(p, consumed, out, room, head, low, high, pack)) return consumed;
    // Four blocks at a time, checked together: their 192 bytes fill three whole stores.
    const __m512i join0 = _mm512_load_si512(kDecodeJoin[0].data());
    const __m512i join1 = _mm512_load_si512(kDecodeJoin[1].data());
    const __m512i join2 = _mm512_load_si512(kDecodeJoin[2].data());
    while (length - consumed >= 256 && room >= 192) {
        const UInt8* text = p + consumed;
        const __m512i c0 = _mm512_loadu_si512(text);
        const __m512i c1 = _mm512_loadu_si512(text + 64);
        const __m512i c2 = _mm512_loadu_si512(text + 128);
        const __m512i c3 = _mm512_loadu_si512(text + 192);
        const __m512i v0 = _mm512_permutex2var_epi8(low, c0, high);
        const __m512i v1 = _mm512_permutex2var_epi8(low, c1, high);
        const __m512i v2 = _mm512_permutex2var_epi8(low, c2, high);
        const __m512i v3 = _mm512_permutex2var_epi8(low, c3, high);
        // One test for all: a byte from 0x80 up, or a value of 0x80, has the top bit.
        const __m512i characters = _mm512_ternarylogic_epi32(c0, c1, _mm512_or_si512(c2, c3), 0xFE);
        const __m512i values = _mm512_ternarylogic_epi32(v0, v1, _mm512_or_si512(v2, v3), 0xFE);
        if (_mm512_movepi8_mask(_mm512_or_si512(characters, values)) != 0) break;
        const __m512i b0 = DecodeLanesAVX512(v0);
        const __m512i b1 = DecodeLanesAVX512(v1);
        const __m512i b2 = DecodeLanesAVX512(v2);
        const __m512i b3 = DecodeLanesAVX512(v3);
        _mm512_storeu_si512(out, _mm512_maskz_permutex2var_epi8(~UInt64{0}, b0, join0, b1));
        _mm512_storeu_si512(out + 64, _mm512_maskz_permutex2var_epi8(~UInt64{0}, b1, join1, b2));
        _mm512_storeu_si512(out + 128, _mm512_maskz_permutex2var_epi8(~UInt64{0}, b2, join2, b3));
        out += 192;
        room -= 192;
        consumed += 256;
    }
    while (length - consumed >= 64 && DecodeStepAVX512(p, consumed, out, room, 16, low, high, pack)) {
    }
    return consumed;
}

// Text broken by bytes outside the alphabet (line ends, indents), in two passes over
// chunks of up to 32 blocks: vpcompressb squeezes each block's alphabet values
// together and appends them to a buffer on the stack, whose whole groups are then
// decoded like plain text. (Carrying the values from block to block in a register
// instead puts a chain of mask operations on every step and runs at half the speed.)
// Stops before a block holding "=", which the general path must see byte by byte,
// when fewer than 64 bytes remain, or when the room may not hold a block's bytes; the
// last 0 to 3 values go over as the open group.
KEELWARD_BASE64_TARGET_VBMI std::size_t SqueezeBlocksAVX512(const UInt8* p, std::size_t length, UInt8*& output,
                                                            UInt32& capacity, OpenGroup& open, __m512i low,
                                                            __m512i high, __m512i pack) {
    constexpr std::size_t kChunkBlocks = 32;
    if (length < 64 || capacity < 48) return 0;  // spares setting up the buffer
    // Local copies, as the byte stores could alias the caller's variables.
    UInt8* out = output;
    UInt32 room = capacity;
    const __m512i pad = _mm512_set1_epi8('=');
    // The up to 3 values carried from the chunk before, a chunk's values, and room for
    // the whole last store and the last load. Zeroed: the last load reads past them.
    alignas(64) UInt8 values[64 * (kChunkBlocks + 2)] = {};
    std::size_t held = 0;
    std::size_t consumed = 0;
    for (bool padded = false; !padded;) {
        // A chunk of b blocks decodes to at most 48 * b bytes: the carried values
        // cannot complete a further group.
        std::size_t blocks = std::min({kChunkBlocks, (length - consumed) / 64, std::size_t{room} / 48});
        if (blocks == 0) break;
        for (; blocks > 0; --blocks, consumed += 64) {
            const __m512i c = _mm512_loadu_si512(p + consumed);
            padded = _mm512_cmpeq_epi8_mask(c, pad) != 0;
            if (padded) break;
            const __m512i v = _mm512_permutex2var_epi8(low, c, high);
            const __mmask64 alphabet = _knot_mask64(_mm512_movepi8_mask(_mm512_or_si512(v, c)));
            _mm512_storeu_si512(values + held, _mm512_maskz_compress_epi8(alphabet, v));
            held += static_cast<std::size_t>(std::popcount(UInt64{alphabet}));
        }
        const std::size_t groups = held / 4;
        std::size_t group = 0;
        for (; groups - group >= 16; group += 16) {
            const __m512i lanes = DecodeLanesAVX512(_mm512_load_si512(values + 4 * group));
            _mm512_mask_storeu_epi8(out + 3 * group, kFirst48, _mm512_maskz_permutexvar_epi8(~UInt64{0}, pack, lanes));
        }
        const __m512i lanes = DecodeLanesAVX512(_mm512_load_si512(values + 4 * group));
        _mm512_mask_storeu_epi8(out + 3 * group, LowBytes(static_cast<UInt32>(3 * (groups - group))),
                                _mm512_maskz_permutexvar_epi8(~UInt64{0}, pack, lanes));
        out += 3 * groups;
        room -= static_cast<UInt32>(3 * groups);
        held %= 4;
        std::memmove(values, values + 4 * groups, held);
    }
    open.count = static_cast<UInt32>(held);
    std::memcpy(open.values, values, held);
    output = out;
    capacity = room;
    return consumed;
}

}  // namespace

// A run of alphabet characters at full speed, then, from the first byte outside the
// alphabet on, squeezed blocks. The open group is empty unless the squeezing left one.
KEELWARD_BASE64_TARGET_VBMI std::size_t DecodeBlocksAVX512(const UInt8* p, std::size_t length, UInt8*& out,
                                                           UInt32& room, OpenGroup& open) {
    if (length < 64) return 0;
    const __m512i low = _mm512_load_si512(kDecodeValues.data());
    const __m512i high = _mm512_load_si512(kDecodeValues.data() + 64);
    const __m512i pack = _mm512_load_si512(kDecodePack.data());
    const std::size_t run = DecodeRunAVX512(p, length, out, room, low, high, pack);
    out += run / 4 * 3;
    room -= static_cast<UInt32>(run / 4 * 3);
    return run + SqueezeBlocksAVX512(p + run, length - run, out, room, open, low, high, pack);
}

}  // namespace keelward::base64
#endif
