// Base64 as defined, one character and one group at a time: what every vector path
// of the library must match byte for byte, for tests and fuzz targets alike.
#pragma once

#include <keelward/checksums/Base64.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace keelward::testing {

// Each 6 bits, most significant first, name a character; "=" pads the final group.
inline std::string DefinedBase64Encode(const UInt8* p, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, length - i);
        UInt32 v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? p[i + k] : 0);
        for (std::size_t k = 0; k < 4; ++k) text += k <= n ? kBase64EncodeTable[(v >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

// Lines of at most 76 characters, each `tabCount` tabs ahead and a line feed after:
// a group goes on a new line once the current one holds more than 75 characters.
inline std::string DefinedBase64EncodeLines(const UInt8* p, std::size_t length, std::size_t tabCount) {
    const std::string text = DefinedBase64Encode(p, length);
    std::string lines;
    for (std::size_t i = 0; i < text.size(); i += 76) lines += std::string(tabCount, '\t') + text.substr(i, 76) + "\n";
    return lines;
}

struct DefinedDecoding {
    SInt32 result;      // the bytes written, or -1 when the capacity ran out
    std::string bytes;  // what is written, also when the capacity ran out
};

// The lenient decoding: foreign bytes are skipped, the first "=" ends the text and
// completes a started group (one byte for one or two characters, two for three), an
// unfinished final group is dropped, and a group that does not fit ends with -1.
inline DefinedDecoding DefinedBase64Decode(const char* text, std::size_t length, UInt32 capacity) {
    std::string bytes;
    UInt32 slots[4] = {0, 0, 0, 0};
    std::size_t filled = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const UInt8 v = kBase64DecodeTable[static_cast<UInt8>(text[i])];
        if (v == kBase64SkipMark) continue;
        const bool pad = v == kBase64PadMark;
        if (pad && filled == 0) break;
        if (!pad) slots[filled++] = v;
        if (!pad && filled < 4) continue;
        const std::size_t count = pad ? (filled == 3 ? 2 : 1) : 3;
        if (bytes.size() + count > capacity) return {-1, bytes};
        const UInt32 group = slots[0] << 18 | slots[1] << 12 | slots[2] << 6 | slots[3];
        for (std::size_t k = 0; k < count; ++k) bytes += static_cast<char>(group >> (16 - 8 * k));
        if (pad) break;
        filled = 0;
        std::fill(slots, slots + 4, 0);
    }
    return {static_cast<SInt32>(bytes.size()), bytes};
}

}  // namespace keelward::testing
