#include <keelward/checksums/Base64.h>
#include <keelward/cpu/SimdLevelInternal.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEELWARD_BASE64_SSSE3 1
#endif

namespace keelward {

namespace {

constexpr std::array<UInt8, 256> MakeDecodeTable() {
    std::array<UInt8, 256> table{};
    for (auto& entry : table) entry = kBase64SkipMark;
    for (UInt8 i = 0; i < 64; ++i) table[static_cast<UInt8>(kBase64EncodeTable[i])] = i;
    table['='] = kBase64PadMark;
    return table;
}
constexpr std::array<UInt8, 256> kDecode = MakeDecodeTable();

// Speed: the encoder takes 192 or 48, 24 or 12 bytes at a time (AVX-512 VBMI, AVX2,
// SSSE3, as ActiveSimdLevel allows) and otherwise looks up two characters at a time
// from a 12-bit table. The decoder takes 256 or 64, 32 or 16 alphabet characters at a
// time the same way, and otherwise four at a time through four tables that hold each
// character's 6 bits already shifted into place. At AVX-512, vpcompressb squeezes the
// bytes outside the alphabet out, so text in lines stays on the wide path; at AVX2 and
// SSE, the wide path steps over such bytes where they fall between whole groups, as
// line breaks in text of 76-character lines do; elsewhere the general, byte-at-a-time
// path takes over at the first such byte. The general path alone deals with padding
// and a capacity that ends inside a group.
constexpr std::array<std::array<char, 2>, 4096> MakePairTable() {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (std::size_t v = 0; v < 4096; ++v) pairs[v] = {kBase64EncodeTable[v >> 6], kBase64EncodeTable[v & 0x3F]};
    return pairs;
}
constexpr auto kPairs = MakePairTable();

constexpr UInt32 kNotAlphabet = 0x01000000;

constexpr std::array<UInt32, 256> MakeShiftedTable(unsigned shift) {
    std::array<UInt32, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) table[c] = kDecode[c] < 64 ? UInt32{kDecode[c]} << shift : kNotAlphabet;
    return table;
}
constexpr auto kShifted0 = MakeShiftedTable(18);
constexpr auto kShifted1 = MakeShiftedTable(12);
constexpr auto kShifted2 = MakeShiftedTable(6);
constexpr auto kShifted3 = MakeShiftedTable(0);

inline void EncodeGroup(const UInt8* in, char* out) {
    const UInt32 v = UInt32{in[0]} << 16 | UInt32{in[1]} << 8 | in[2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
}

// The final one or two bytes with "=" padding; missing bytes count as 0 and are
// never read.
inline void EncodeFinalGroup(const UInt8* in, UInt32 remaining, char* out) {
    const UInt32 b0 = in[0];
    const UInt32 b1 = remaining > 1 ? in[1] : 0;
    out[0] = kBase64EncodeTable[b0 >> 2];
    out[1] = kBase64EncodeTable[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[2] = remaining > 1 ? kBase64EncodeTable[(b1 & 0x0F) << 2] : '=';
    out[3] = '=';
}

// The values of a group whose characters are still being collected; the slots from
// `count` on are 0, so a "=" after a lone character gives its 6 bits and two 0 bits.
struct OpenGroup {
    UInt8 values[4] = {0, 0, 0, 0};
    UInt32 count = 0;
};

// Encodes whole groups by the widest path the processor allows.
void EncodeGroups(const UInt8* in, std::size_t groups, char* out);

// A full line holds 19 groups: 57 bytes, 76 characters.
constexpr UInt32 kLineGroups = 19;

// Writes `lines` full lines, each `tabCount` tabs, 76 characters and a line feed;
// returns the end of the output.
char* EncodeLinesOneByOne(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out) {
    for (; lines > 0; --lines, in += 3 * kLineGroups) {
        std::memset(out, '\t', tabCount);
        out += tabCount;
        EncodeGroups(in, kLineGroups, out);
        out[4 * kLineGroups] = '\n';
        out += 4 * kLineGroups + 1;
    }
    return out;
}

#if KEELWARD_BASE64_SSSE3
// The nibble tables of SSE and AVX2 decoding. A character is in the alphabet when the
// set its low four bits choose and the set its high four bits choose share no bit:
// one bit per high nibble (2: only B and F, 3: only 0-9, 4 and 6: all but 0, 5 and 7:
// only 0-A), and 0x10 for every other high nibble, which every low nibble's set holds.
constexpr std::array<UInt8, 16> MakeLowNibbleSets() {
    std::array<UInt8, 16> sets{};
    for (unsigned low = 0; low < 16; ++low) {
        sets[low] = static_cast<UInt8>(0x10 | (low != 0xB && low != 0xF ? 0x01 : 0) | (low >= 0xA ? 0x02 : 0) |
                                       (low == 0 ? 0x04 : 0) | (low >= 0xB ? 0x08 : 0));
    }
    return sets;
}
constexpr std::array<UInt8, 16> kLowNibbleSets = MakeLowNibbleSets();
constexpr UInt8 kHighNibbleSets[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
// Added to a character to give its value, by high nibble; "/" (0x2F) takes entry 1.
constexpr SInt8 kNibbleOffsets[16] = {0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a',
                                      0, 0,        0,        0,        0,    0,    0,        0};

// Copies `count` bytes, at most 24, in moves of fixed size that may overlap: for the
// few bytes of a block, a library call would cost more than decoding the block.
inline void CopyFewBytes(UInt8* to, const UInt8* from, std::size_t count) {
    if (count >= 8) {
        std::memcpy(to, from, 8);
        if (count > 16) std::memcpy(to + 8, from + 8, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 0) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}

// For a block of `kWidth` characters that holds a byte outside the alphabet (the
// first 0 bit of `alphabet`), and its decoded `bytes`: stores the bytes of the whole
// groups before that byte and moves past them. When the byte starts a group and the
// bytes outside the alphabet from there on hold no "=" (a bit of `pads`), moves past
// them too, to the next alphabet character or the end of the block, and returns true:
// line breaks and indents keep the vector path. Otherwise returns false for the general
// path to take a group begun before the byte, or a "=". The bytes skipped are found
// in the masks, not read again: that would put two loads on each step's critical path.
template <std::size_t kWidth>
inline bool StepOverForeignBytes(const UInt8* bytes, UInt32 alphabet, UInt32 pads, std::size_t& consumed, UInt8*& out,
                                 UInt32& room) {
    const auto first = static_cast<std::size_t>(std::countr_one(alphabet));
    const std::size_t groups = first / 4;
    CopyFewBytes(out, bytes, 3 * groups);
    out += 3 * groups;
    room -= static_cast<UInt32>(3 * groups);
    if (first % 4 != 0) {
        consumed += 4 * groups;
        return false;
    }
    // With ones past the end of the block, and the ones before `first` cleared, the
    // lowest one is where the run of other bytes ends.
    const UInt64 characters = UInt64{alphabet} | ~UInt64{0} << kWidth;
    const auto next = static_cast<std::size_t>(std::countr_zero(characters & (characters + 1)));
    if ((pads & ((UInt64{1} << next) - 1)) != 0) {
        consumed += first;
        return false;
    }
    // The next block's position depends on the masks alone, which is the shortest
    // chain from one block's load to the next.
    consumed += next;
    return true;
}

// The 12 bytes 16 alphabet characters `c` decode to, at the start of the register;
// `high` holds the high four bits of each.
__attribute__((target("ssse3"))) inline __m128i DecodeBytesSSSE3(__m128i c, __m128i high) {
    const __m128i offsets = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleOffsets));
    const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    const __m128i values = _mm_add_epi8(c, _mm_shuffle_epi8(offsets, _mm_add_epi8(high, slash)));
    const __m128i lanes =
        _mm_madd_epi16(_mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140)), _mm_set1_epi32(0x00011000));
    return _mm_shuffle_epi8(lanes, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

// Decodes blocks of 16 alphabet characters into 12 bytes while at least 12 bytes of
// room remain, stepping over line breaks and other skipped bytes between whole groups;
// stops at a "=" or a skipped byte inside a group, after decoding the whole groups
// before it, and leaves the rest to the general path.
// Returns the characters consumed, skipped ones included, and moves `output` and
// `capacity` past the bytes written. (The loop works on local copies: the byte stores
// could alias the caller's variables, which would then be reloaded at every step.)
__attribute__((target("ssse3"))) std::size_t DecodeBlocksSSSE3(const UInt8* p, std::size_t length, UInt8*& output,
                                                               UInt32& capacity) {
    const __m128i lowSets = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLowNibbleSets.data()));
    const __m128i highSets = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHighNibbleSets));
    const __m128i offsets = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleOffsets));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i pairWeights = _mm_set1_epi32(0x01400140);  // a * 64 + b in each 16-bit lane
    const __m128i quadWeights = _mm_set1_epi32(0x00011000);  // ab * 4096 + cd in each 32-bit lane
    const __m128i bigEndian = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    UInt8* out = output;
    UInt32 room = capacity;
    std::size_t consumed = 0;
    // Pairs of blocks of alphabet characters share one test and one loop step; the
    // first stores a whole register, whose last 4 bytes the second's bytes overwrite.
    for (;;) {
        const std::size_t pairs = std::min((length - consumed) / 32, std::size_t{room / 24});
        const std::size_t end = consumed + 32 * pairs;
        UInt8* const start = out;
        while (consumed < end) {
            const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + consumed));
            const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + consumed + 16));
            const __m128i high0 = _mm_and_si128(_mm_srli_epi32(c0, 4), nibble);
            const __m128i high1 = _mm_and_si128(_mm_srli_epi32(c1, 4), nibble);
            const __m128i foreign = _mm_or_si128(
                _mm_and_si128(_mm_shuffle_epi8(lowSets, _mm_and_si128(c0, nibble)), _mm_shuffle_epi8(highSets, high0)),
                _mm_and_si128(_mm_shuffle_epi8(lowSets, _mm_and_si128(c1, nibble)), _mm_shuffle_epi8(highSets, high1)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(foreign, _mm_setzero_si128())) != 0xFFFF) break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), DecodeBytesSSSE3(c0, high0));
            const __m128i bytes1 = DecodeBytesSSSE3(c1, high1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), bytes1);
            const SInt32 last = _mm_cvtsi128_si32(_mm_srli_si128(bytes1, 8));
            std::memcpy(out + 20, &last, 4);
            out += 24;
            consumed += 32;
        }
        room -= static_cast<UInt32>(out - start);
        if (consumed < end || pairs == 0) break;
    }
    while (length - consumed >= 16 && room >= 12) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + consumed));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
        const __m128i foreign =
            _mm_and_si128(_mm_shuffle_epi8(lowSets, _mm_and_si128(c, nibble)), _mm_shuffle_epi8(highSets, high));
        const auto alphabet = static_cast<UInt32>(_mm_movemask_epi8(_mm_cmpeq_epi8(foreign, _mm_setzero_si128())));
        const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
        const __m128i values = _mm_add_epi8(c, _mm_shuffle_epi8(offsets, _mm_add_epi8(high, slash)));
        const __m128i lanes = _mm_madd_epi16(_mm_maddubs_epi16(values, pairWeights), quadWeights);
        // Exactly the decoded bytes: a 16-byte store would clobber caller data after the count.
        const __m128i bytes = _mm_shuffle_epi8(lanes, bigEndian);
        if (alphabet != 0xFFFF) {
            const auto pads = static_cast<UInt32>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('='))));
            alignas(16) UInt8 all[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(all), bytes);
            if (!StepOverForeignBytes<16>(all, alphabet, pads, consumed, out, room)) break;
            continue;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        const SInt32 last = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
        std::memcpy(out + 8, &last, 4);
        out += 12;
        room -= 12;
        consumed += 16;
    }
    output = out;
    capacity = room;
    return consumed;
}

// SSSE3 encoding: four groups (12 bytes, 16 characters) per step, as EncodeBlockAVX2
// does in each half of its register: `spread` puts the bytes of each group, b0 b1 b2,
// into a 32-bit lane as b1 b0 b2 b1, two multiplies of 16-bit lanes move the four
// 6-bit values into their bytes, and one table lookup by range gives each character.
__attribute__((target("ssse3"))) inline __m128i EncodeBlockSSSE3(__m128i loaded, __m128i spread) {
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
__attribute__((target("ssse3"))) inline __m128i SpreadSSSE3() {
    return _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
}
__attribute__((target("ssse3"))) inline __m128i SpreadLateSSSE3() {
    return _mm_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14);
}

// Encodes 12 bytes into 16 characters per step while at least 16 input bytes remain
// (the load reads 16) and `groups` allows; returns the groups encoded.
__attribute__((target("ssse3"))) std::size_t EncodeBlocksSSSE3(const UInt8* in, std::size_t groups, char* out) {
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
__attribute__((target("ssse3"))) char* EncodeLinesSSSE3(const UInt8* in, std::size_t lines, UInt32 tabCount,
                                                        char* out) {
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

// The wide paths follow the published table-lookup schemes (Muła and Lemire). No
// store reaches past the bytes the step produces, so nothing is written past the
// reported count.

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

#define KEELWARD_TARGET_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

// Encodes one block: the 16 groups whose bytes `spread` picks from `a` and `b`.
KEELWARD_TARGET_VBMI inline __m512i EncodeBlockAVX512(__m512i a, __m512i spread, __m512i b, __m512i shifts,
                                                      __m512i alphabet) {
    // The zero-masking forms, with every lane kept where no mask is meant: the plain
    // ones trip GCC 12's uninitialized-value warning inside its headers.
    const __m512i bytes = _mm512_maskz_permutex2var_epi8(~UInt64{0}, a, spread, b);
    const __m512i indexes = _mm512_maskz_multishift_epi64_epi8(~UInt64{0}, shifts, bytes);
    return _mm512_maskz_permutexvar_epi8(~UInt64{0}, indexes, alphabet);
}

// Encodes the 16 groups at `in`; reads only their 48 bytes.
KEELWARD_TARGET_VBMI inline void EncodeOneBlockAVX512(const UInt8* in, char* out, __m512i spread, __m512i shifts,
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

// Encodes every group when there are at least 16, else none; returns the groups
// encoded. Four blocks (192 bytes) come from three loads, so the main loop reads
// nothing it does not encode. A block may overlap the one before it and then writes
// the same characters again: the first, to move the output to a cache line start,
// and the last, to end at the last group.
KEELWARD_TARGET_VBMI std::size_t EncodeBlocksAVX512(const UInt8* in, std::size_t groups, char* out) {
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
KEELWARD_TARGET_VBMI char* EncodeLinesAVX512(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out) {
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

// The 48 bytes of 64 characters' values, three at the start of each 32-bit lane.
KEELWARD_TARGET_VBMI inline __m512i DecodeLanesAVX512(__m512i values) {
    const __m512i pairWeights = _mm512_set1_epi32(0x01400140);  // a * 64 + b in each 16-bit lane
    const __m512i quadWeights = _mm512_set1_epi32(0x00011000);  // ab * 4096 + cd in each 32-bit lane
    return _mm512_madd_epi16(_mm512_maddubs_epi16(values, pairWeights), quadWeights);
}

// Decodes the whole groups of alphabet characters that start the 64 at `p`, at most
// `most` (up to 16) of them, and stores their bytes; returns their count. Text broken
// into lines thus keeps the wide path up to each line end.
KEELWARD_TARGET_VBMI inline std::size_t DecodeBlockAVX512(const UInt8* p, UInt8* out, std::size_t most, __m512i low,
                                                          __m512i high, __m512i pack) {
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
KEELWARD_TARGET_VBMI inline bool DecodeStepAVX512(const UInt8* p, std::size_t& consumed, UInt8*& out, UInt32& room,
                                                  std::size_t most, __m512i low, __m512i high, __m512i pack) {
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
KEELWARD_TARGET_VBMI std::size_t DecodeRunAVX512(const UInt8* p, std::size_t length, UInt8* out, UInt32 room,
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
KEELWARD_TARGET_VBMI std::size_t SqueezeBlocksAVX512(const UInt8* p, std::size_t length, UInt8*& output,
                                                     UInt32& capacity, OpenGroup& open, __m512i low, __m512i high,
                                                     __m512i pack) {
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

// A run of alphabet characters at full speed, then, from the first byte outside the
// alphabet on, squeezed blocks. The open group is empty unless the squeezing left one.
KEELWARD_TARGET_VBMI std::size_t DecodeBlocksAVX512(const UInt8* p, std::size_t length, UInt8*& out, UInt32& room,
                                                    OpenGroup& open) {
    if (length < 64) return 0;
    const __m512i low = _mm512_load_si512(kDecodeValues.data());
    const __m512i high = _mm512_load_si512(kDecodeValues.data() + 64);
    const __m512i pack = _mm512_load_si512(kDecodePack.data());
    const std::size_t run = DecodeRunAVX512(p, length, out, room, low, high, pack);
    out += run / 4 * 3;
    room -= static_cast<UInt32>(run / 4 * 3);
    return run + SqueezeBlocksAVX512(p + run, length - run, out, room, open, low, high, pack);
}

// AVX2 encoding: 8 groups (24 bytes, 32 characters) per step, each 128-bit half
// taking 12 bytes arranged as for AVX-512 by `spread`. Multiplying 16-bit lanes moves
// the four 6-bit values into place (vpmulhuw for those at bits 10 and 22, vpmullw for
// those at 4 and 16); the character is the value plus an offset chosen by its range.
__attribute__((target("avx2"))) inline __m256i EncodeBlockAVX2(__m256i loaded, __m256i spread) {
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
__attribute__((target("avx2"))) inline __m256i LoadHalves(const UInt8* low, const UInt8* high) {
    return _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)));
}

// Each half's groups at the first 12 of its 16 bytes.
__attribute__((target("avx2"))) inline __m256i SpreadAVX2() {
    return _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10,
                            9, 11, 10);
}

// After the first block, each block is one load from 4 bytes before its groups: the
// lower half takes its 12 bytes from the last 12 of its 16, the upper half from the
// first 12 of its own, which saves joining two loads.
__attribute__((target("avx2"))) std::size_t EncodeBlocksAVX2(const UInt8* in, std::size_t groups, char* out) {
    const __m256i spread = SpreadAVX2();
    const __m256i spreadAfter = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14, 1, 0, 2, 1, 4,
                                                 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    std::size_t done = 0;
    if (groups < 8 + 2) return 0;  // 10 groups = 30 bytes >= 28 to load
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), EncodeBlockAVX2(LoadHalves(in, in + 12), spread));
    for (done = 8, in += 24, out += 32; groups - done >= 8 + 2; done += 8, in += 24, out += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            EncodeBlockAVX2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in - 4)), spreadAfter));
    }
    return done;
}

// EncodeLinesOneByOne in one pass at AVX2: a line's 19 groups are two blocks and a
// third of the last eight groups, which overlaps the second. Its upper half takes its
// groups from the last 12 of 16 bytes, so that no load reads past the line's 57 bytes.
__attribute__((target("avx2"))) char* EncodeLinesAVX2(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out) {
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

__attribute__((target("avx2"))) inline __m256i NibbleTable(const void* table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(table)));
}

// The 24 bytes 32 alphabet characters `c` decode to, at the start of the register;
// `high` holds the high four bits of each.
__attribute__((target("avx2"))) inline __m256i DecodeBytesAVX2(__m256i c, __m256i high) {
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

// DecodeBlocksSSSE3 with blocks of 32 characters and 24 bytes.
__attribute__((target("avx2"))) std::size_t DecodeBlocksAVX2(const UInt8* p, std::size_t length, UInt8*& output,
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

void EncodeGroups(const UInt8* in, std::size_t groups, char* out) {
    std::size_t done = 0;
    const SimdLevel level = ActiveSimdLevel();
    const auto advance = [&](std::size_t encoded) {
        done += encoded;
        in += 3 * encoded;
        out += 4 * encoded;
    };
    if (level >= SimdLevel::kAVX512) advance(EncodeBlocksAVX512(in, groups, out));
    if (level >= SimdLevel::kAVX2) advance(EncodeBlocksAVX2(in, groups - done, out));
    if (level >= SimdLevel::kSSE) advance(EncodeBlocksSSSE3(in, groups - done, out));
    for (; done < groups; ++done, in += 3, out += 4) EncodeGroup(in, out);
}

char* EncodeLines(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out) {
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512) return EncodeLinesAVX512(in, lines, tabCount, out);
    if (level >= SimdLevel::kAVX2) return EncodeLinesAVX2(in, lines, tabCount, out);
    if (level >= SimdLevel::kSSE) return EncodeLinesSSSE3(in, lines, tabCount, out);
    return EncodeLinesOneByOne(in, lines, tabCount, out);
}

// Decodes the text at `p`, which starts a group, by the widest path the processor
// allows; returns the characters consumed. The wide paths go on past bytes outside
// the alphabet, and the AVX-512 path alone may leave an open group.
std::size_t DecodeBlocks(const UInt8* p, std::size_t length, UInt8*& out, UInt32& room, OpenGroup& open) {
    if (length < 16) return 0;  // shorter than any block: the text's last groups, or noisy text
    std::size_t consumed = 0;
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512) {
        consumed = DecodeBlocksAVX512(p, length, out, room, open);
        // It stopped at a "=", a full output or an open group, which stop the narrower
        // paths too.
        if (open.count != 0 || length - consumed >= 64) return consumed;
    }
    if (level >= SimdLevel::kAVX2) consumed += DecodeBlocksAVX2(p + consumed, length - consumed, out, room);
    if (level >= SimdLevel::kSSE) consumed += DecodeBlocksSSSE3(p + consumed, length - consumed, out, room);
    return consumed;
}
#else
void EncodeGroups(const UInt8* in, std::size_t groups, char* out) {
    for (; groups > 0; --groups, in += 3, out += 4) EncodeGroup(in, out);
}

char* EncodeLines(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out) {
    return EncodeLinesOneByOne(in, lines, tabCount, out);
}

std::size_t DecodeBlocks(const UInt8*, std::size_t, UInt8*&, UInt32&, OpenGroup&) { return 0; }
#endif

inline SInt32 Finish(UInt32 count, UInt32* outCount, SInt32 result) {
    if (outCount != nullptr) *outCount = count;
    return result;
}

}  // namespace

const UInt8 kBase64DecodeTable[256] = {
#define KEELWARD_B64_4(i) kDecode[i], kDecode[i + 1], kDecode[i + 2], kDecode[i + 3]
#define KEELWARD_B64_16(i) KEELWARD_B64_4(i), KEELWARD_B64_4(i + 4), KEELWARD_B64_4(i + 8), KEELWARD_B64_4(i + 12)
#define KEELWARD_B64_64(i) KEELWARD_B64_16(i), KEELWARD_B64_16(i + 16), KEELWARD_B64_16(i + 32), KEELWARD_B64_16(i + 48)
    KEELWARD_B64_64(0), KEELWARD_B64_64(64), KEELWARD_B64_64(128), KEELWARD_B64_64(192)
#undef KEELWARD_B64_64
#undef KEELWARD_B64_16
#undef KEELWARD_B64_4
};

UInt32 Base64EncodedSize(UInt32 byteCount) { return static_cast<UInt32>((UInt64{byteCount} + 2) / 3 * 4); }

SInt32 Base64Encode(const void* data, UInt32 byteCount, UInt32 capacity, char* output, UInt32* outCount) {
    const auto* in = static_cast<const UInt8*>(data);
    const UInt32 groups = byteCount / 3;
    const UInt32 fitting = groups < capacity / 4 ? groups : capacity / 4;
    EncodeGroups(in, fitting, output);
    in += std::size_t{fitting} * 3;
    char* out = output + std::size_t{fitting} * 4;
    UInt32 written = fitting * 4;
    if (fitting < groups) return Finish(written, outCount, -1);

    const UInt32 remaining = byteCount % 3;
    if (remaining != 0) {
        if (UInt64{written} + 4 > capacity) return Finish(written, outCount, -1);
        EncodeFinalGroup(in, remaining, out);
        written += 4;
    }
    return Finish(written, outCount, static_cast<SInt32>(written));
}

UInt32 Base64EncodedLinesSize(UInt32 byteCount, UInt32 tabCount) {
    const UInt64 encoded = Base64EncodedSize(byteCount);
    const UInt64 lines = (encoded + 75) / 76;
    return static_cast<UInt32>(encoded + lines * (UInt64{tabCount} + 1));
}

void Base64EncodeLines(const void* data, UInt32 byteCount, UInt32 tabCount, char* output, UInt32* outCount) {
    const auto* in = static_cast<const UInt8*>(data);
    // Every full line ends with its line feed; what remains, the last groups and the
    // padded final one, makes one more line.
    const UInt32 lines = byteCount / (3 * kLineGroups);
    char* out = EncodeLines(in, lines, tabCount, output);
    in += std::size_t{lines} * 3 * kLineGroups;
    const UInt32 rest = byteCount - lines * 3 * kLineGroups;
    if (rest != 0) {
        std::memset(out, '\t', tabCount);
        out += tabCount;
        EncodeGroups(in, rest / 3, out);
        out += rest / 3 * 4;
        if (rest % 3 != 0) {
            EncodeFinalGroup(in + rest / 3 * 3, rest % 3, out);
            out += 4;
        }
        *out++ = '\n';
    }
    if (outCount != nullptr) *outCount = static_cast<UInt32>(out - output);
}

UInt32 Base64DecodedMaxSize(UInt32 characterCount) { return static_cast<UInt32>((UInt64{characterCount} + 3) / 4 * 3); }

UInt32 Base64DecodedSize(const char* text, UInt32 characterCount) {
    const auto* p = reinterpret_cast<const UInt8*>(text);
    UInt32 count = 0;
    for (UInt32 i = 0; i < characterCount; ++i) count += kDecode[p[i]] < 64 ? 1 : 0;
    return count;
}

SInt32 Base64Decode(const char* text, UInt32 characterCount, UInt32 capacity, void* output, UInt32* outCount) {
    const auto* p = reinterpret_cast<const UInt8*>(text);
    const UInt8* const end = p + characterCount;
    auto* out = static_cast<UInt8*>(output);
    UInt32 room = capacity;

    OpenGroup group;
    while (p < end) {
        if (group.count == 0 && kDecode[*p] < 64) {
            p += DecodeBlocks(p, static_cast<std::size_t>(end - p), out, room, group);
            while (group.count == 0 && end - p >= 4 && room >= 3) {
                const UInt32 v = kShifted0[p[0]] | kShifted1[p[1]] | kShifted2[p[2]] | kShifted3[p[3]];
                if ((v & kNotAlphabet) != 0) break;
                out[0] = static_cast<UInt8>(v >> 16);
                out[1] = static_cast<UInt8>(v >> 8);
                out[2] = static_cast<UInt8>(v);
                out += 3;
                room -= 3;
                p += 4;
            }
            if (p == end) break;
        }

        const UInt8 v = kDecode[*p++];
        if (v == kBase64SkipMark) continue;
        UInt32 count = 3;
        if (v == kBase64PadMark) {
            if (group.count == 0) break;
            count = group.count == 3 ? 2 : 1;
        } else {
            group.values[group.count++] = v;
            if (group.count < 4) continue;
        }
        if (room < count) return Finish(capacity - room, outCount, -1);
        const UInt8* slot = group.values;
        const UInt8 bytes[3] = {
            static_cast<UInt8>(slot[0] << 2 | slot[1] >> 4),
            static_cast<UInt8>((slot[1] & 0x0F) << 4 | slot[2] >> 2),
            static_cast<UInt8>((slot[2] & 0x03) << 6 | slot[3]),
        };
        std::memcpy(out, bytes, count);
        out += count;
        room -= count;
        group = OpenGroup{};
        if (v == kBase64PadMark) break;
    }
    const UInt32 written = capacity - room;
    return Finish(written, outCount, static_cast<SInt32>(written));
}

}  // namespace keelward
