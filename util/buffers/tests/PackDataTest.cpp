/*
 * Tests PackData, which writes its arguments into a byte buffer under a format string and returns
 * the count written, and UnpackData, which reads a byte range back into destinations under the
 * same format and returns the count read. Both return -1 on a bad format, and unpacking also
 * returns -1 when the data runs out. Each letter takes its own arguments from the variadic list,
 * with any count or capacity passed before its pointer. Cases cover byte order, widths, text cut
 * to a capacity, null destinations that skip a field, and fields finished before a failure staying
 * written. MemReverse and MemReverseCopy are checked on their own.
 */
#include <keelward/buffers/PackData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace keelward {
namespace {

using Bytes = std::vector<UInt8>;

// A negative result is recorded as a test failure and yields an empty vector, so the comparison
// that follows fails as well.
Bytes Packed(SInt32 inResult, const UInt8* inBuffer) {
    EXPECT_GE(inResult, 0);
    return inResult < 0 ? Bytes{} : Bytes(inBuffer, inBuffer + inResult);
}

TEST(PackDataTest, IntegersInBothByteOrders) {
    struct Case {
        const char* format;
        UInt32 value;
        Bytes packed;
        UInt32 unpacked;
    };
    // Lower-case h, t and w put the most significant byte first, upper-case the least significant.
    // Packing keeps only the letter's width, so 0x1FF packs as 0xFF and 0xAA123456 as three bytes.
    const Case cases[] = {
        {"b", 0x1FF, {0xFF}, 0xFF},
        {"h", 0x1234, {0x12, 0x34}, 0x1234},
        {"H", 0x1234, {0x34, 0x12}, 0x1234},
        {"t", 0xAA123456, {0x12, 0x34, 0x56}, 0x123456},
        {"T", 0xAA123456, {0x56, 0x34, 0x12}, 0x123456},
        {"w", 0x12345678, {0x12, 0x34, 0x56, 0x78}, 0x12345678},
        {"W", 0x12345678, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        UInt8 out[8];
        EXPECT_EQ(Packed(PackData(out, c.format, c.value), out), c.packed);

        // Each letter stores with its own width: the bytes above it stay untouched.
        UInt32 value = 0xEEEEEEEE;
        ASSERT_EQ(UnpackData(static_cast<UInt32>(c.packed.size()), c.packed.data(), c.format, &value),
                  static_cast<SInt32>(c.packed.size()));
        UInt32 expected = 0xEEEEEEEE;
        const UInt8 byte = static_cast<UInt8>(c.unpacked);
        const UInt16 half = static_cast<UInt16>(c.unpacked);
        // b stores one byte and h/H two, copied into the low-address bytes of expected so the
        // check holds on either host byte order. t/T and w/W store a full UInt32, whose top byte
        // is 0 for the three-byte letters.
        if (c.format[0] == 'b') {
            std::memcpy(&expected, &byte, sizeof byte);
        } else if (c.format[0] == 'h' || c.format[0] == 'H') {
            std::memcpy(&expected, &half, sizeof half);
        } else {
            expected = c.unpacked;
        }
        EXPECT_EQ(value, expected);
    }
}

TEST(PackDataTest, FixedByteRunsUnchangedAndReversed) {
    const UInt8 source[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::string digits = "123456789";
    const std::string reversed = "@#$%^&*(";
    // Digits 1 to 9 copy a run of that many bytes as is. The symbols in reversed give the reversed
    // runs of widths 2 to 9, so reversed width 4 is '$'. A run of width 1 has no reversed letter.
    for (UInt32 width = 1; width <= 9; ++width) {
        for (const bool reverse : {false, true}) {
            if (reverse && width == 1) continue;
            const char format[2] = {reverse ? reversed[width - 2] : digits[width - 1], '\0'};
            SCOPED_TRACE(format);
            UInt8 out[9];
            Bytes expected(source, source + width);
            if (reverse) std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(Packed(PackData(out, format, source), out), expected);

            UInt8 back[10];
            // One byte longer than the widest run and marked, so a write past width shows at
            // back[width].
            std::memset(back, 0xEE, sizeof back);
            ASSERT_EQ(UnpackData(width, out, format, back), static_cast<SInt32>(width));
            EXPECT_EQ(Bytes(back, back + width), Bytes(source, source + width));
            EXPECT_EQ(back[width], 0xEE);
            // One byte short of the run fails.
            EXPECT_EQ(UnpackData(width - 1, out, format, back), -1);
        }
    }
    // A reversed field of a native integer is in the other byte order than the host's.
    const UInt32 native = 0x11223344;
    const Bytes bigEndian{0x11, 0x22, 0x33, 0x44};
    const Bytes littleEndian{0x44, 0x33, 0x22, 0x11};
    UInt8 out[4];
    EXPECT_EQ(Packed(PackData(out, "$", &native), out),
              std::endian::native == std::endian::big ? littleEndian : bigEndian);
}

TEST(PackDataTest, CountedRunsAndLatin1Text) {
    const UInt8 source[4] = {0x80, 'a', 0xE9, 0x8E};  // Mac OS Roman: Ä a È é
    UInt8 out[16];
    // n copies a counted run, N the same run reversed, and l a counted text converted byte by
    // byte: 3 + 3 + 4 = 10 bytes.
    EXPECT_EQ(Packed(PackData(out, "nNl", 3, source, 3, source, 4, source), out),
              (Bytes{0x80, 'a', 0xE9, 0xE9, 'a', 0x80, 0xC4, 'a', 0xC8, 0xE9}));

    UInt8 run[3], reversed[3], text[4];
    // Unpacking undoes each: N reverses back and l converts back, so all three destinations match
    // the source.
    ASSERT_EQ(UnpackData(10, out, "nNl", 3, run, 3, reversed, 4, text), 10);
    EXPECT_EQ(Bytes(run, run + 3), Bytes(source, source + 3));
    EXPECT_EQ(Bytes(reversed, reversed + 3), Bytes(source, source + 3));
    EXPECT_EQ(Bytes(text, text + 4), Bytes(source, source + 4));

    // Count 0 writes, reads and stores nothing.
    UInt8 untouched = 0xEE;
    EXPECT_EQ(PackData(out, "nNl", 0, nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(UnpackData(0, out, "nNl", 0, &untouched, 0, &untouched, 0, &untouched), 0);
    EXPECT_EQ(untouched, 0xEE);
    // Three text bytes are wanted but only two are given.
    EXPECT_EQ(UnpackData(2, out, "l", 3, text), -1);
}

TEST(PackDataTest, LengthPrefixedStrings) {
    const UInt8 hello[] = {5, 'h', 'e', 'l', 'l', 'o'};
    UInt8 out[8];
    // p packs the length byte and that many characters: 1 + 5 = 6 bytes.
    EXPECT_EQ(Packed(PackData(out, "p", hello), out), Bytes(hello, hello + 6));

    struct Case {
        UInt32 capacity;
        Bytes stored;
    };
    // The capacity includes the length byte. Capacity 3 stores a length of 2 and two characters,
    // capacity 1 stores only a length of 0, and a capacity of 6 or more stores the whole string.
    for (const Case& c : {Case{3, {2, 'h', 'e'}}, Case{6, {5, 'h', 'e', 'l', 'l', 'o'}}, Case{1, {0}},
                          Case{100, {5, 'h', 'e', 'l', 'l', 'o'}}}) {
        Bytes dest(c.capacity, 0xEE);
        // However much is stored, all 6 bytes of the field are consumed.
        ASSERT_EQ(UnpackData(6, hello, "p", c.capacity, dest.data()), 6);
        EXPECT_EQ(Bytes(dest.begin(), dest.begin() + static_cast<long>(c.stored.size())), c.stored) << c.capacity;
    }
    UInt8 untouched = 0xEE;
    // Capacity 0 stores nothing yet still consumes the field.
    EXPECT_EQ(UnpackData(6, hello, "p", 0, &untouched), 6);
    EXPECT_EQ(untouched, 0xEE);
    // Characters running past the end of the data, or no length byte at all.
    EXPECT_EQ(UnpackData(5, hello, "p", 10, &untouched), -1);
    EXPECT_EQ(UnpackData(0, hello, "p", 10, &untouched), -1);
    EXPECT_EQ(untouched, 0xEE);
}

TEST(PackDataTest, NulTerminatedStrings) {
    UInt8 out[8];
    // s packs each string with its NUL, so "" becomes a single 0.
    EXPECT_EQ(Packed(PackData(out, "ss", "abc", ""), out), (Bytes{'a', 'b', 'c', 0, 0}));

    const UInt8 data[] = {'a', 'b', 'c', 'd', 'e', 'f', 0};
    char dest[8];
    std::memset(dest, 'x', sizeof dest);
    // The field ends at the NUL, so all 7 bytes count as read however much is stored.
    ASSERT_EQ(UnpackData(7, data, "s", 4, dest), 7);
    EXPECT_EQ(std::string(dest, 5), "abcdx");  // cut to the capacity, no NUL
    // Capacity 8 holds the six characters and the NUL.
    ASSERT_EQ(UnpackData(7, data, "s", 8, dest), 7);
    EXPECT_STREQ(dest, "abcdef");

    std::memset(dest, 'x', sizeof dest);
    EXPECT_EQ(UnpackData(7, data, "s", 0, dest), 7);
    EXPECT_EQ(dest[0], 'x');
    // No NUL before the end: nothing is stored.
    EXPECT_EQ(UnpackData(6, data, "s", 8, dest), -1);
    EXPECT_EQ(UnpackData(0, data, "s", 8, dest), -1);
    EXPECT_EQ(dest[0], 'x');

    // The string is read, then nothing remains for "b".
    const UInt8 shortString[] = {'a', 0};
    UInt8 byte = 0xEE;
    // The string field is stored before "b" fails, so dest holds "a" while byte is untouched.
    EXPECT_EQ(UnpackData(2, shortString, "sb", 8, dest, &byte), -1);
    EXPECT_STREQ(dest, "a");
    EXPECT_EQ(byte, 0xEE);
}

TEST(PackDataTest, FixedSizeTextFields) {
    struct Case {
        Bytes data;
        UInt32 fieldSize;
        UInt32 capacity;
        SInt32 result;
        std::string stored;
    };
    // S takes a field size, a capacity and a destination. It reads the whole field, stores its
    // text up to the first NUL or capacity - 1 characters and terminates it. So capacity 4 on
    // "abcdef" keeps "abc", and capacity 1 keeps only the NUL.
    const Case cases[] = {
        {{'a', 'b', 0, 0, 0, 0, 0, 0}, 8, 4, 8, "ab"},
        {{'a', 'b', 'c', 'd'}, 4, 10, 4, "abcd"},
        {{'a', 'b', 'c', 'd', 'e', 'f'}, 6, 4, 6, "abc"},  // cut to the capacity
        {{'a', 'b', 'c', 'd', 'e', 'f'}, 0, 4, 0, ""},
        {{'a', 'b', 0, 'd'}, 4, 1, 4, ""},
        // A field running past the end of the data: what the data holds is stored
        // and terminated, then the directive fails.
        {{'a', 'b', 'c'}, 8, 10, -1, "abc"},
        {{'a', 0, 'c'}, 8, 10, -1, "a"},
        {{}, 2, 10, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fieldSize) + "/" + std::to_string(c.capacity));
        const Bytes data = c.data;
        std::string dest(c.capacity, 'x');
        EXPECT_EQ(UnpackData(static_cast<UInt32>(data.size()), data.data(), "S", c.fieldSize, c.capacity, dest.data()),
                  c.result);
        // c_str stops at the stored terminator, so this checks both the text and that a NUL was
        // written.
        EXPECT_EQ(std::string(dest.c_str()), c.stored);
        // Every byte after the terminator must still be 'x'.
        EXPECT_EQ(dest.substr(c.stored.size() + 1), std::string(c.capacity - c.stored.size() - 1, 'x'));
    }
    // Capacity 0 skips the field, stores nothing, and still needs the whole field.
    const UInt8 data[] = {'a', 'b', 'c', 'd'};
    char untouched = 'x';
    UInt8 after = 0;
    // The 3-byte field covers "abc", then b reads 'd', so 4 bytes are used.
    EXPECT_EQ(UnpackData(4, data, "Sb", 3, 0, &untouched, &after), 4);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(after, 'd');
    // A five-byte field over four bytes fails even though nothing would be stored.
    EXPECT_EQ(UnpackData(4, data, "S", 5, 0, &untouched), -1);
}

TEST(PackDataTest, FormatErrorsAndBounds) {
    UInt8 out[8] = {};
    // An empty format writes and reads nothing; with no bytes to read, a null data pointer is
    // accepted.
    EXPECT_EQ(PackData(out, ""), 0);
    EXPECT_EQ(UnpackData(0, nullptr, ""), 0);
    // Each format starts with a valid b followed by something that makes the call return -1.
    for (const char* format : {"b b", "bS", "b0", "bi", "bx", "b\t"}) {
        SCOPED_TRACE(format);
        std::fill(std::begin(out), std::end(out), 0xEE);
        EXPECT_EQ(PackData(out, format, 7, 8, 8, nullptr), -1);
        // b's 7 is already written when the failure is found, so output is produced field by
        // field.
        EXPECT_EQ(out[0], 7);  // earlier fields stay written
        UInt8 first = 0;
        EXPECT_EQ(UnpackData(8, out, format, &first, 8, 8, nullptr), -1);
        EXPECT_EQ(first, 7);
    }
    const UInt8 data[6] = {1, 2, 3, 4, 5, 6};
    UInt32 w = 0;
    UInt16 h = 0;
    // w needs 4 bytes and only 3 are given.
    EXPECT_EQ(UnpackData(3, data, "w", &w), -1);
    EXPECT_EQ(UnpackData(6, data, "wh", &w, &h), 6);
    EXPECT_EQ(UnpackData(6, data, "h", &h), 2);  // left-over bytes are no error
}

TEST(PackDataTest, NullDestinationsAreSkipped) {
    // Field by field: b 1, h 2, T 3, w 4, $ 4, p 3, s 3, S 2, n 2, N 2, l 1, which is 27 bytes in
    // all.
    const Bytes data{1, 2,   3,   4,   5,   6, 7,   8,   9,  10, 11, 12, 13, 14,  // b h T w $
                     2, 'x', 'y', 'a', 'b', 0, 'c', 'd', 15, 16, 17, 18, 19};     // p s S n N l
    const char* format = "bhTw$psSnNl";
    // Every destination is null, yet each field is still read and counted. The counts and
    // capacities are still passed ahead of their null pointers.
    EXPECT_EQ(UnpackData(static_cast<UInt32>(data.size()), data.data(), format, nullptr, nullptr, nullptr, nullptr,
                         nullptr, 3, nullptr, 4, nullptr, 2, 4, nullptr, 2, nullptr, 2, nullptr, 1, nullptr),
              27);
    // One byte short, the final l field has nothing to read.
    EXPECT_EQ(UnpackData(26, data.data(), format, nullptr, nullptr, nullptr, nullptr, nullptr, 3, nullptr, 4, nullptr,
                         2, 4, nullptr, 2, nullptr, 2, nullptr, 1, nullptr),
              -1);
}

TEST(PackDataTest, MemReverse) {
    for (UInt32 length = 0; length <= 5; ++length) {
        Bytes block{1, 2, 3, 4, 5, 0xEE};
        Bytes expected = block;
        // Only the first length bytes are reversed; the 0xEE after them must stay.
        std::reverse(expected.begin(), expected.begin() + length);
        MemReverse(block.data(), length);
        EXPECT_EQ(block, expected) << length;

        Bytes copy(6, 0xEE);
        // Writes the first length bytes in reverse order into copy, e.g. length 3 gives 3, 2, 1;
        // the rest of copy stays marked.
        MemReverseCopy(Bytes{1, 2, 3, 4, 5}.data(), length, copy.data());
        Bytes expectedCopy(6, 0xEE);
        // The source holds 1..5, so its byte at length - 1 - i is length - i.
        for (UInt32 i = 0; i < length; ++i) expectedCopy[i] = static_cast<UInt8>(length - i);
        EXPECT_EQ(copy, expectedCopy) << length;
    }
}

}  // namespace
}  // namespace keelward
