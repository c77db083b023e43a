/*
 * Checks the big-endian record packer from both sides. PackedSize measures a format and its
 * arguments, Pack writes them into a buffer, and Unpack reads the same format back, storing
 * integers and pointing strings and runs into the data. The PackAll helper measures before it
 * packs, in the order callers use, and checks that the two agree, so each test only has to state
 * the expected bytes. Other tests cover short data, unknown directives, size overflow, the va_list
 * forms and the single-integer helpers PackN and UnpackN.
 */
#include <keelward/buffers/Pack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace keelward {
namespace {

using Bytes = std::vector<UInt8>;

// Packs after measuring, as callers do, and checks that both agree.
template <typename... Args>
Bytes PackAll(const char* inFormat, Args... inArgs) {
    // The 0xDEAD start shows that PackedSize really stored a size and did not leave the variable
    // as it was.
    UInt32 size = 0xDEAD;
    EXPECT_EQ(PackedSize(&size, inFormat, inArgs...), kNoErr);
    // Eight guard bytes of 0xEE lie past the measured size, so the check below can catch any write
    // beyond the limit given to Pack.
    Bytes out(size + 8, 0xEE);
    UInt32 written = 0xDEAD;
    EXPECT_EQ(Pack(out.data(), size, &written, inFormat, inArgs...), kNoErr);
    EXPECT_EQ(written, size);
    // Pack is given exactly size bytes, so a changed guard byte means it wrote past its limit.
    EXPECT_TRUE(std::all_of(out.begin() + size, out.end(), [](UInt8 b) { return b == 0xEE; }));
    out.resize(size);
    return out;
}

TEST(PackTest, IntegerFieldsAreBigEndian) {
    // Only the low byte of 0x1FF survives "b", and only the low 16 bits of 0x012345 survive "h".
    // "i" takes a byte count before its value and writes that many low bytes, most significant
    // first, so a count of 0 writes nothing.
    EXPECT_EQ(PackAll("b", 0x1FF), (Bytes{0xFF}));
    EXPECT_EQ(PackAll("h", 0x012345), (Bytes{0x23, 0x45}));
    EXPECT_EQ(PackAll("w", 0x11223344u), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(PackAll("i", 0, 0x11223344u), Bytes{});
    EXPECT_EQ(PackAll("i", 1, 0x11223344u), (Bytes{0x44}));
    EXPECT_EQ(PackAll("i", 2, 0x11223344u), (Bytes{0x33, 0x44}));
    EXPECT_EQ(PackAll("i", 3, 0x11223344u), (Bytes{0x22, 0x33, 0x44}));
    EXPECT_EQ(PackAll("i", 4, 0x11223344u), (Bytes{0x11, 0x22, 0x33, 0x44}));
    // Spaces between and around directives are skipped and take no argument.
    EXPECT_EQ(PackAll(" b  h ", 1, 2), (Bytes{1, 0, 2}));
}

TEST(PackTest, RoundTripOfEveryDirective) {
    const UInt8 run[3] = {7, 8, 9};
    // The fields sit at these offsets: b at 0, h at 1, w at 3, the 3-byte i at 7 and the 3-byte
    // run at 10. "text" and its NUL take 13 to 17, and the empty string's lone NUL is at 18, for
    // 19 bytes in all.
    const Bytes packed = PackAll("b h w i n s s", 0xAB, 0xCDEF, 0x01020304u, 3, 0x00A0B0C0u, 3, run, "text", "");
    EXPECT_EQ(packed, (Bytes{0xAB, 0xCD, 0xEF, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 7, 8, 9, 't', 'e', 'x', 't', 0, 0}));

    UInt8 b = 0;
    UInt16 h = 0;
    UInt32 w = 0, i = 0, length = 99, emptyLength = 99;
    const UInt8* n = nullptr;
    const char* s = nullptr;
    const char* empty = nullptr;
    // On unpacking, "i" and "n" take their count before the destination. Each "s" takes a pointer
    // destination followed by a length destination.
    ASSERT_EQ(Unpack(packed.data(), static_cast<UInt32>(packed.size()), "b h w i n s s", &b, &h, &w, 3, &i, 3, &n, &s,
                     &length, &empty, &emptyLength),
              kNoErr);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(h, 0xCDEF);
    EXPECT_EQ(w, 0x01020304u);
    EXPECT_EQ(i, 0x00A0B0C0u);
    EXPECT_EQ(n, packed.data() + 10);  // into the data, nothing copied
    // The string pointer also points into the data, and the stored length leaves out the
    // terminating NUL.
    EXPECT_EQ(s, reinterpret_cast<const char*>(packed.data()) + 13);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(empty, reinterpret_cast<const char*>(packed.data()) + 18);
    EXPECT_EQ(emptyLength, 0u);
}

TEST(PackTest, UnpackedCountsAreUnsignedAndZeroCountsStoreZero) {
    const Bytes data{0xFF, 0xFE, 0xFD};
    UInt32 value = 0;
    ASSERT_EQ(Unpack(data.data(), 3, "i", 3, &value), kNoErr);
    // The three bytes are zero-extended, not sign-extended, so the leading 0xFF does not spread
    // into the top byte.
    EXPECT_EQ(value, 0x00FFFEFDu);
    value = 1234;
    // A zero count reads no bytes, so zero-size data is enough, and it still overwrites the
    // destination with 0.
    ASSERT_EQ(Unpack(data.data(), 0, "i", 0, &value), kNoErr);
    EXPECT_EQ(value, 0u);
}

// A count above 4 is a zero-extended number of that many bytes in all three
// operations, so that measuring, packing and unpacking agree on where fields lie.
TEST(PackTest, IntegerCountAboveFour) {
    const Bytes packed = PackAll("i b", 6, 0x11223344u, 0x55);
    // The field is six bytes: two leading zeros, then the 32-bit value.
    EXPECT_EQ(packed, (Bytes{0, 0, 0x11, 0x22, 0x33, 0x44, 0x55}));
    UInt32 value = 0;
    UInt8 after = 0;
    ASSERT_EQ(Unpack(packed.data(), 7, "i b", 6, &value, &after), kNoErr);
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_EQ(after, 0x55);
    value = 7;
    // Five bytes cannot hold the 6-byte field, so the call fails and leaves the destination
    // unchanged.
    EXPECT_EQ(Unpack(packed.data(), 5, "i", 6, &value), kErrShortData);
    EXPECT_EQ(value, 7u);
}

TEST(PackTest, EmptyFormats) {
    for (const char* format : {"", "   "}) {
        EXPECT_EQ(PackAll(format), Bytes{});
        EXPECT_EQ(Unpack(nullptr, 0, format), kNoErr);
    }
}

TEST(PackTest, UnrecognisedDirectives) {
    // Only the space character is skipped; a tab, a newline, a digit or an uppercase letter in the
    // middle of a format is rejected.
    for (const char* format : {"b\tb", "b1b", "bHb", "bSb", "b\nb"}) {
        SCOPED_TRACE(format);
        UInt32 size = 0xDEAD;
        EXPECT_EQ(PackedSize(&size, format, 1, 2), kErrUnsupported);
        // A failed measurement leaves the size unset.
        EXPECT_EQ(size, 0xDEADu);

        UInt8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        UInt32 written = 0xDEAD;
        // Pack stops at the unknown letter after the first "b" is already written, and it reports
        // nothing in written.
        EXPECT_EQ(Pack(out, sizeof out, &written, format, 1, 2), kErrUnsupported);
        EXPECT_EQ(written, 0xDEADu);
        EXPECT_EQ(out[0], 1);  // the first field stays written
        EXPECT_EQ(out[1], 0xEE);

        const UInt8 data[2] = {5, 6};
        UInt8 first = 0, second = 0;
        // Unpack likewise stores the first byte before it fails and never touches the second
        // destination.
        EXPECT_EQ(Unpack(data, 2, format, &first, &second), kErrUnsupported);
        EXPECT_EQ(first, 5);
        EXPECT_EQ(second, 0);
    }
}

// Every field that does not fit fails without storing, whether or not its
// destination is null; earlier fields stay stored. The data lives in exact-size
// heap blocks so that the sanitizer build catches any read past them.
TEST(PackTest, ShortData) {
    struct Case {
        const char* format;
        Bytes data;
    };
    // Each case has one whole byte for the leading "b", then too little for the second field. "s"
    // fails both when its bytes lack a terminating NUL and when no bytes are left.
    const Case cases[] = {
        {"bb", {1}},       {"bh", {1, 2}},        {"bw", {1, 2, 3, 4}}, {"bi", {1, 2, 3}},
        {"bn", {1, 2, 3}}, {"bs", {1, 'a', 'b'}}, {"bs", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + std::to_string(c.data.size()));
        const Bytes data = c.data;
        UInt8 first = 0;
        UInt32 wide = 0xDEAD;  // receives "w" and "i"
        UInt16 half = 0xDEAD;
        UInt8 byte = 0xEE;
        const UInt8* run = nullptr;
        const char* string = nullptr;
        const auto size = static_cast<UInt32>(data.size());
        SInt32 status = kNoErr;
        // The second letter picks the argument list: "i" and "n" need a count of 3, and "s" needs
        // a length destination.
        switch (c.format[1]) {
            case 'b':
                status = Unpack(data.data(), size, c.format, &first, &byte);
                break;
            case 'h':
                status = Unpack(data.data(), size, c.format, &first, &half);
                break;
            case 'w':
                status = Unpack(data.data(), size, c.format, &first, &wide);
                break;
            case 'i':
                status = Unpack(data.data(), size, c.format, &first, 3, &wide);
                break;
            case 'n':
                status = Unpack(data.data(), size, c.format, &first, 3, &run);
                break;
            case 's':
                status = Unpack(data.data(), size, c.format, &first, &string, &wide);
                break;
        }
        // Sentinels that are still unchanged show that the failing field stored nothing.
        EXPECT_EQ(status, kErrShortData);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(byte, 0xEE);
        EXPECT_EQ(half, 0xDEAD);
        EXPECT_EQ(wide, 0xDEADu);
        EXPECT_EQ(run, nullptr);
        EXPECT_EQ(string, nullptr);
        // Null destinations are skipped, not a reason to skip the check.
        const UInt32 counted = c.format[1] == 'i' || c.format[1] == 'n' ? 3 : 0;
        if (counted != 0) {
            EXPECT_EQ(Unpack(data.data(), size, c.format, nullptr, counted, nullptr), kErrShortData);
        } else {
            EXPECT_EQ(Unpack(data.data(), size, c.format, nullptr, nullptr, nullptr), kErrShortData);
        }
    }
}

TEST(PackTest, MeasuringReadsOnlyCountsAndStrings) {
    UInt32 size = 0;
    // "n" with count 7 needs only its count, so its null pointer is never read. "abc" measures 4
    // with its NUL, and "i" adds its count of 2, giving 7 + 4 + 2 = 13.
    ASSERT_EQ(PackedSize(&size, "n s i", 7, nullptr, "abc", 2, 0), kNoErr);
    EXPECT_EQ(size, 13u);
    // A null size pointer is accepted.
    EXPECT_EQ(PackedSize(nullptr, "b"), kNoErr);
    // A record that would not fit in 32 bits cannot be measured.
    size = 0xDEAD;
    // 0xFFFFFFFF + 1 bytes is 2^32, one more than UInt32 can hold, so measuring reports kErrRange
    // and leaves size unset.
    EXPECT_EQ(PackedSize(&size, "nn", 0xFFFFFFFFu, nullptr, 1, nullptr), kErrRange);
    EXPECT_EQ(size, 0xDEADu);
}

// The argument-list forms, used as a caller's own variadic wrapper would.
SInt32 MeasureAndPack(Bytes& outBytes, const char* inFormat, ...) {
    va_list args;
    va_start(args, inFormat);
    va_list again;
    // Measuring consumes args, so the copy for packing has to be taken before PackedSizeVAList
    // walks the list.
    va_copy(again, args);
    UInt32 size = 0;
    SInt32 status = PackedSizeVAList(&size, inFormat, args);
    if (status == kNoErr) {
        outBytes.assign(size, 0);
        // A null written pointer is accepted here.
        status = PackVAList(outBytes.data(), size, nullptr, inFormat, again);
    }
    va_end(again);
    // Each va_list that was started or copied needs its own va_end.
    va_end(args);
    return status;
}

SInt32 UnpackWrapper(const Bytes& inBytes, const char* inFormat, ...) {
    va_list args;
    va_start(args, inFormat);
    const SInt32 status = UnpackVAList(inBytes.data(), static_cast<UInt32>(inBytes.size()), inFormat, args);
    va_end(args);
    return status;
}

TEST(PackTest, ArgumentListForms) {
    Bytes bytes;
    ASSERT_EQ(MeasureAndPack(bytes, "hs", 0x1234, "ok"), kNoErr);
    EXPECT_EQ(bytes, (Bytes{0x12, 0x34, 'o', 'k', 0}));
    UInt16 h = 0;
    const char* s = nullptr;
    // The trailing null is the length destination of "s", which is skipped.
    ASSERT_EQ(UnpackWrapper(bytes, "hs", &h, &s, nullptr), kNoErr);
    EXPECT_EQ(h, 0x1234);
    EXPECT_STREQ(s, "ok");
    // The extra "b" finds no byte left after "ok" and its NUL.
    EXPECT_EQ(UnpackWrapper(bytes, "hsb", &h, &s, nullptr, nullptr), kErrShortData);
}

TEST(PackTest, PackNAndUnpackN) {
    const UInt32 value = 0x11223344u;
    const Bytes expected[] = {{}, {0x44}, {0x33, 0x44}, {0x22, 0x33, 0x44}, {0x11, 0x22, 0x33, 0x44}};
    for (SInt32 count = 0; count <= 4; ++count) {
        Bytes out(4, 0xEE);
        // PackN returns the count and writes that many low bytes, most significant first.
        EXPECT_EQ(PackN(out.data(), count, value), count);
        Bytes written(out.begin(), out.begin() + count);
        EXPECT_EQ(written, expected[count]);
        EXPECT_TRUE(std::all_of(out.begin() + count, out.end(), [](UInt8 b) { return b == 0xEE; }));
        // For count 2 the mask is 0xFFFFFFFF >> 16 = 0xFFFF, which gives 0x3344. Count 0 is
        // handled apart because shifting a 32-bit value by 32 is undefined.
        const UInt32 lowBytes = count == 0 ? 0 : value & (0xFFFFFFFFu >> (32 - 8 * count));
        EXPECT_EQ(UnpackN(expected[count].data(), static_cast<UInt32>(count)), lowBytes);
    }
    Bytes out(8, 0xEE);
    // A count outside 0 to 4 is returned as given but writes nothing, and UnpackN of such a count
    // yields 0.
    EXPECT_EQ(PackN(out.data(), 5, value), 5);
    EXPECT_EQ(PackN(out.data(), -1, value), -1);
    EXPECT_EQ(out, Bytes(8, 0xEE));
    EXPECT_EQ(UnpackN(out.data(), 5), 0u);
}

}  // namespace
}  // namespace keelward
