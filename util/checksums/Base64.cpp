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
//
// The kernels of each level live in Base64Sse.cpp, Base64Avx2.cpp and Base64Avx512.cpp;
// this file holds the portable paths and picks the kernels.
#include <keelward/checksums/Base64.h>
#include "util/checksums/Base64Internal.h"
#include "util/cpu/SimdLevelInternal.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace keelward {

using namespace base64;

namespace {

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

// Encodes whole groups by the widest path the processor allows.
void EncodeGroups(const UInt8* in, std::size_t groups, char* out);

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

void EncodeGroups(const UInt8* in, std::size_t groups, char* out) {
    std::size_t done = 0;
#if KEELWARD_BASE64_WIDE
    const SimdLevel level = ActiveSimdLevel();
    const auto advance = [&](std::size_t encoded) {
        done += encoded;
        in += 3 * encoded;
        out += 4 * encoded;
    };
    if (level >= SimdLevel::kAVX512) advance(EncodeBlocksAVX512(in, groups, out));
    if (level >= SimdLevel::kAVX2) advance(EncodeBlocksAVX2(in, groups - done, out));
    if (level >= SimdLevel::kSSE) advance(EncodeBlocksSSSE3(in, groups - done, out));
#endif
    for (; done < groups; ++done, in += 3, out += 4) EncodeGroup(in, out);
}

char* EncodeLines(const UInt8* in, std::size_t lines, UInt32 tabCount, char* out) {
#if KEELWARD_BASE64_WIDE
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512) return EncodeLinesAVX512(in, lines, tabCount, out);
    if (level >= SimdLevel::kAVX2) return EncodeLinesAVX2(in, lines, tabCount, out);
    if (level >= SimdLevel::kSSE) return EncodeLinesSSSE3(in, lines, tabCount, out);
#endif
    return EncodeLinesOneByOne(in, lines, tabCount, out);
}

// Decodes the text at `p`, which starts a group, by the widest path the processor
// allows; returns the characters consumed. The wide paths go on past bytes outside
// the alphabet, and the AVX-512 path alone may leave an open group.
std::size_t DecodeBlocks(const UInt8* p, std::size_t length, UInt8*& out, UInt32& room, OpenGroup& open) {
    if (length < 16) return 0;  // shorter than any block: the text's last groups, or noisy text
    std::size_t consumed = 0;
#if KEELWARD_BASE64_WIDE
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512) {
        consumed = DecodeBlocksAVX512(p, length, out, room, open);
        // It stopped at a "=", a full output or an open group, which stop the narrower
        // paths too.
        if (open.count != 0 || length - consumed >= 64) return consumed;
    }
    if (level >= SimdLevel::kAVX2) consumed += DecodeBlocksAVX2(p + consumed, length - consumed, out, room);
    if (level >= SimdLevel::kSSE) consumed += DecodeBlocksSSSE3(p + consumed, length - consumed, out, room);
#else
    static_cast<void>(p);
    static_cast<void>(out);
    static_cast<void>(room);
    static_cast<void>(open);
#endif
    return consumed;
}

// Decodes whole groups of four alphabet characters from `p`, which starts a group,
// while the text and the room last; stops before a group that holds any other
// character and returns where it stopped, with `output` and `capacity` moved past the
// bytes written. (The loop works on local copies: the byte stores could alias the
// caller's variables, which would then be reloaded at every step.)
const UInt8* DecodeGroups(const UInt8* p, const UInt8* end, UInt8*& output, UInt32& capacity) {
    UInt8* out = output;
    std::size_t groups = std::min(static_cast<std::size_t>(end - p) / 4, std::size_t{capacity / 3});
    for (; groups > 0; --groups, p += 4, out += 3) {
        const UInt32 v = kShifted0[p[0]] | kShifted1[p[1]] | kShifted2[p[2]] | kShifted3[p[3]];
        if ((v & kNotAlphabet) != 0) break;
        out[0] = static_cast<UInt8>(v >> 16);
        out[1] = static_cast<UInt8>(v >> 8);
        out[2] = static_cast<UInt8>(v);
    }
    capacity -= static_cast<UInt32>(out - output);
    output = out;
    return p;
}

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
            if (group.count == 0) p = DecodeGroups(p, end, out, room);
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
