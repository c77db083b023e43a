// What Base64's portable paths (Base64.cpp) and the kernels of each vector level
// (Base64Sse.cpp, Base64Avx2.cpp, Base64Avx512.cpp) share: the decoding table, the
// state of a group being decoded, the tables more than one level uses, and the
// kernels' declarations. Private to the checksums area and its tests.
#pragma once

#include <keelward/checksums/Base64.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEELWARD_BASE64_WIDE 1
#endif

namespace keelward::base64 {

constexpr std::array<UInt8, 256> MakeDecodeTable() {
    std::array<UInt8, 256> table{};
    for (auto& entry : table) entry = kBase64SkipMark;
    for (UInt8 i = 0; i < 64; ++i) table[static_cast<UInt8>(kBase64EncodeTable[i])] = i;
    table['='] = kBase64PadMark;
    return table;
}
inline constexpr std::array<UInt8, 256> kDecode = MakeDecodeTable();

// The values of a group whose characters are still being collected; the slots from
// `count` on are 0, so a "=" after a lone character gives its 6 bits and two 0 bits.
struct OpenGroup {
    UInt8 values[4] = {0, 0, 0, 0};
    UInt32 count = 0;
};

// A full line holds 19 groups: 57 bytes, 76 characters.
inline constexpr UInt32 kLineGroups = 19;

#if KEELWARD_BASE64_WIDE
// The instruction sets of each level's kernels, as function attributes: the files are
// built for the baseline, so that nothing compiled for a level can end up in code that
// runs on processors without it.
#define KEELWARD_BASE64_TARGET_SSSE3 __attribute__((target("ssse3")))
#define KEELWARD_BASE64_TARGET_AVX2 __attribute__((target("avx2")))
#define KEELWARD_BASE64_TARGET_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

// The wide paths follow the published table-lookup schemes (Muła and Lemire). A
// store reaches past the bytes its step produces only where the next step's store
// writes over them, so nothing is written past the reported count.

// The nibble tables of SSE and AVX2 decoding. The high four bits of a character give
// its class, one bit: 0x01 for 2 (whose alphabet characters are "+" and "/"), 0x02
// for 3 (0-9), 0x04 for 4 and 6 (all but 0), 0x08 for 5 and 7 (0-A), and 0x10 for the
// others, which have none. The low four bits give the classes whose alphabet holds
// them. A character is in the alphabet when its class is among those: one test of
// the whole register (vptest) at AVX2. The low bits are looked up with the character
// itself as index, so that a byte of 0x80 or more finds no class (a table lookup
// gives 0 for an index with its top bit set) and needs no mask.
constexpr std::array<UInt8, 16> MakeLowNibbleClasses() {
    std::array<UInt8, 16> classes{};
    for (unsigned low = 0; low < 16; ++low) {
        classes[low] = static_cast<UInt8>((low == 0xB || low == 0xF ? 0x01 : 0) | (low <= 9 ? 0x02 : 0) |
                                          (low != 0 ? 0x04 : 0) | (low <= 0xA ? 0x08 : 0));
    }
    return classes;
}
inline constexpr std::array<UInt8, 16> kLowNibbleClasses = MakeLowNibbleClasses();
inline constexpr UInt8 kHighNibbleClass[16] = {0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                               0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
// Added to a character to give its value, by high nibble; "/" (0x2F) takes entry 1.
inline constexpr SInt8 kNibbleOffsets[16] = {0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a',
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

// The kernels of the vector levels, which Base64.cpp picks by ActiveSimdLevel (the
// suffix names the level; the SSSE3 kernels are in Base64Sse.cpp, and so on).

// Encode whole groups while their loads stay inside `groups`; return the groups encoded.
KEELWARD_BASE64_TARGET_SSSE3 std::size_t EncodeBlocksSSSE3(const UInt8* in, std::size_t groups, char* out);
KEELWARD_BASE64_TARGET_AVX2 std::size_t EncodeBlocksAVX2(const UInt8* in, std::size_t groups, char* out);
KEELWARD_BASE64_TARGET_VBMI std::size_t EncodeBlocksAVX512(const UInt8* in, std::size_t groups, char* out);

// Stand in for EncodeLinesOneByOne.
KEELWARD_BASE64_TARGET_SSSE3 char* EncodeLinesSSSE3(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out);
KEELWARD_BASE64_TARGET_AVX2 char* EncodeLinesAVX2(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out);
KEELWARD_BASE64_TARGET_VBMI char* EncodeLinesAVX512(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out);

// Decode from a group's start; return the characters consumed and move the output and
// its room past the bytes written (where each stops is said where it is defined).
KEELWARD_BASE64_TARGET_SSSE3 std::size_t DecodeBlocksSSSE3(const UInt8* p, std::size_t length, UInt8*& output,
                                                           UInt32& capacity);
KEELWARD_BASE64_TARGET_AVX2 std::size_t DecodeBlocksAVX2(const UInt8* p, std::size_t length, UInt8*& output,
                                                         UInt32& capacity);
KEELWARD_BASE64_TARGET_VBMI std::size_t DecodeBlocksAVX512(const UInt8* p, std::size_t length, UInt8*& out,
                                                           UInt32& room, OpenGroup& open);
#endif

}  // namespace keelward::base64
