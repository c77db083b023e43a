/*
 * Tests conversion between byte encodings and UTF-16 strings, checks that writes into caller
 * buffers fail without leaving partial output, and exercises the runtime's retain counts, type IDs
 * and data objects. Decoding must refuse bytes that an encoding lacks. Encoding back to a C string
 * fails when a character has no byte in the target or when the NUL does not fit, while
 * CFStringGetBytes can stop early or substitute a loss byte. Live object counts show that objects
 * are freed when their last reference goes, and CFDataWipeBytes zeroes data in place.
 */
#include "platform/CoreFoundation/CoreFoundationTestSupport.h"
#include "testsupport/CFStrings.h"
#include <keelward/platform/CoreFoundation/CFData.h>
#include <keelward/platform/CoreFoundation/CFOwned.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace keelward {
namespace {

using test::Characters;

TEST(CFString, EveryMacRomanByteRoundTripsThroughUTF16) {
    std::string all;
    // Byte 0 is left out because it would end the C string, so the unit decoded from byte b sits
    // at index b - 1.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, all.c_str(), kCFStringEncodingMacRoman);
    const CFOwned<CFTypeRef> guard(string);
    ASSERT_NE(string, nullptr);
    ASSERT_EQ(CFStringGetLength(string), 255);
    const std::u16string units = Characters(string);
    EXPECT_EQ(units[0x41 - 1], u'A');
    EXPECT_EQ(units[0x8E - 1], u'\u00E9');
    EXPECT_EQ(units[0xDB - 1], u'\u20AC');
    EXPECT_EQ(units[0xF0 - 1], u'\uF8FF');
    char back[256] = {};
    // Getting back exactly the 255 original bytes shows that every byte decodes to its own
    // distinct unit.
    ASSERT_TRUE(CFStringGetCString(string, back, sizeof back, kCFStringEncodingMacRoman));
    EXPECT_EQ(std::string(back), all);
}

TEST(CFString, DecodingRefusesBytesTheEncodingLacks) {
    struct Case {
        const char* bytes;
        CFStringEncoding encoding;
        bool valid;
    };
    // Each malformed UTF-8 form must give null rather than a string.
    const Case cases[] = {
        {"plain", kCFStringEncodingASCII, true},
        {"caf\xE9", kCFStringEncodingASCII, false},
        {"caf\xE9", kCFStringEncodingISOLatin1, true},
        {"caf\xC3\xA9", kCFStringEncodingUTF8, true},
        {"\xF0\x9F\x98\x80", kCFStringEncodingUTF8, true},
        {"caf\xC3", kCFStringEncodingUTF8, false},           // truncated
        {"\xC0\xAF", kCFStringEncodingUTF8, false},          // overlong
        {"\xED\xA0\x80", kCFStringEncodingUTF8, false},      // surrogate
        {"\xF4\x90\x80\x80", kCFStringEncodingUTF8, false},  // above U+10FFFF
        {"x", 0x0100 /* UTF-16: not offered */, false},
    };
    for (const Case& c : cases) {
        CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, c.bytes, c.encoding);
        const CFOwned<CFTypeRef> guard(string);
        EXPECT_EQ(string != nullptr, c.valid) << c.bytes;
    }
}

TEST(CFString, GetCStringFailsWithoutTouchingTheBufferWhenTextDoesNotFit) {
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, "command", kCFStringEncodingMacRoman);
    const CFOwned<CFTypeRef> guard(string);
    char buffer[9];
    std::memset(buffer, 'Z', sizeof buffer);
    // "command" needs 8 bytes with its NUL, so a size of 7 fails and the buffer stays all 'Z'.
    EXPECT_FALSE(CFStringGetCString(string, buffer, 7, kCFStringEncodingMacRoman));  // no room for the NUL
    EXPECT_EQ(std::string(buffer, 9), std::string(9, 'Z'));
    EXPECT_TRUE(CFStringGetCString(string, buffer, 8, kCFStringEncodingMacRoman));
    EXPECT_STREQ(buffer, "command");
    // A successful call wrote exactly 8 bytes, so the ninth byte keeps its filler.
    EXPECT_EQ(buffer[8], 'Z');
}

TEST(CFString, GetCStringFailsForCharactersWithoutAByte) {
    const UniChar units[] = {u'a', u'\u0141', u'b'};  // Ł: in neither Mac OS Roman nor Latin-1
    CFStringRef string = CFStringCreateWithCharacters(kCFAllocatorDefault, units, 3);
    const CFOwned<CFTypeRef> guard(string);
    char buffer[16] = "untouched";
    for (CFStringEncoding encoding : {kCFStringEncodingMacRoman, kCFStringEncodingISOLatin1, kCFStringEncodingASCII}) {
        // Each failing encoding must leave the buffer's earlier contents as they were.
        EXPECT_FALSE(CFStringGetCString(string, buffer, sizeof buffer, encoding));
        EXPECT_STREQ(buffer, "untouched");
    }
    EXPECT_TRUE(CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer,
                 "a\xC5\x81"
                 "b");
    UInt8 bytes[8];
    CFIndex used = 0;
    // With a loss byte of 0, conversion stops at Ł: 1 character is converted and 1 byte is used.
    // With '?', all 3 characters convert and Ł becomes '?'.
    EXPECT_EQ(CFStringGetBytes(string, CFRangeMake(0, 3), kCFStringEncodingMacRoman, 0, false, bytes, 8, &used), 1);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(CFStringGetBytes(string, CFRangeMake(0, 3), kCFStringEncodingMacRoman, '?', false, bytes, 8, &used), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(used)), "a?b");
}

TEST(CFString, UnpairedSurrogateHasNoUTF8Form) {
    const UniChar units[] = {0xD800, u'x'};
    CFStringRef string = CFStringCreateWithCharacters(kCFAllocatorDefault, units, 2);
    const CFOwned<CFTypeRef> guard(string);
    char buffer[16];
    // 0xD800 has no low half to pair with, so UTF-8 conversion fails.
    EXPECT_FALSE(CFStringGetCString(string, buffer, sizeof buffer, kCFStringEncodingUTF8));
}

TEST(CFString, MutableStringsGrowAndCharactersStayInRange) {
    CFMutableStringRef string = CFStringCreateMutable(kCFAllocatorDefault, 0);
    const CFOwned<CFTypeRef> guard(string);
    const UniChar hello[] = {u'h', u'e', u'l', u'l', u'o'};
    CFStringAppendCharacters(string, hello, 5);
    // Appending the first 2 units of hello brings the length to 7.
    CFStringAppendCharacters(string, hello, 2);
    EXPECT_EQ(Characters(string), u"hellohe");
    UniChar out[3] = {u'-', u'-', u'-'};
    // 6 + 2 = 8 exceeds the length of 7, so the range is refused as a whole.
    CFStringGetCharacters(string, CFRangeMake(6, 2), out);  // runs past the end: nothing copied
    EXPECT_EQ(out[0], u'-');
    CFStringGetCharacters(string, CFRangeMake(5, 2), out);
    EXPECT_EQ(std::u16string(out, 2), u"he");

    // An immutable string refuses to change.
    CFStringRef fixed = CFStringCreateWithCharacters(kCFAllocatorDefault, hello, 5);
    const CFOwned<CFTypeRef> guardFixed(fixed);
    // Appending through a const_cast to an immutable string is ignored.
    CFStringAppendCharacters(const_cast<CFMutableStringRef>(fixed), hello, 5);
    EXPECT_EQ(CFStringGetLength(fixed), 5);
}

TEST(CFRuntime, RetainReleaseAndTypes) {
    const CFIndex before = CFRuntimeLiveObjectCount();
    const UInt8 bytes[] = {0, 1, 2};
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes, 3);
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, "x", kCFStringEncodingASCII);
    EXPECT_EQ(CFGetTypeID(data), CFDataGetTypeID());
    EXPECT_EQ(CFGetTypeID(string), CFStringGetTypeID());
    EXPECT_NE(CFDataGetTypeID(), CFStringGetTypeID());
    // Asking a data object for a string length gives 0 because the type does not match.
    EXPECT_EQ(CFStringGetLength(reinterpret_cast<CFStringRef>(data)), 0);  // wrong type: answers nothing
    EXPECT_EQ(CFDataGetLength(data), 3);
    EXPECT_EQ(CFDataGetBytePtr(data)[2], 2);
    EXPECT_EQ(CFRetain(data), data);
    // Retain returns its argument, and the count rises to 2.
    EXPECT_EQ(CFGetRetainCount(data), 2);
    CFRelease(data);
    // After one release the data is still alive, so both data and string are counted.
    EXPECT_EQ(CFRuntimeLiveObjectCount(), before + 2);
    CFRelease(data);
    CFRelease(string);
    EXPECT_EQ(CFRuntimeLiveObjectCount(), before);
    // Null bytes with a nonzero length, or a negative length, are refused with null.
    EXPECT_EQ(CFDataCreate(kCFAllocatorDefault, nullptr, 4), nullptr);
    EXPECT_EQ(CFDataCreate(kCFAllocatorDefault, bytes, -1), nullptr);
    // Releasing null is accepted.
    CFRelease(nullptr);
}

// Wiping reaches the bytes every holder sees, keeps the length, and leaves any
// other kind of object alone.
TEST(CFRuntime, WipingDataZeroesItsBytesInPlace) {
    const UInt8 secret[] = {'h', 'u', 'n', 't', 'e', 'r', '2'};
    const CFOwned<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, secret, sizeof secret));
    // The second holder retains the same object, so the wipe must be visible through it as well.
    const CFOwned<CFTypeRef> otherHolder(CFRetain(data.get()));
    CFDataWipeBytes(data.get());
    const auto* seen = CFDataGetBytePtr(static_cast<CFDataRef>(otherHolder.get()));
    // The length stays 7 after wiping.
    ASSERT_EQ(CFDataGetLength(data.get()), CFIndex(sizeof secret));
    EXPECT_TRUE(std::all_of(seen, seen + sizeof secret, [](UInt8 byte) { return byte == 0; }));

    const CFOwned<CFStringRef> string(
        CFStringCreateWithCString(kCFAllocatorDefault, "hunter2", kCFStringEncodingASCII));
    // Wiping a string cast to data is ignored, as is wiping null; the string's first character
    // survives.
    CFDataWipeBytes(reinterpret_cast<CFDataRef>(string.get()));
    CFDataWipeBytes(nullptr);
    EXPECT_EQ(CFStringGetCharacterAtIndex(string.get(), 0), u'h');
}

}  // namespace
}  // namespace keelward
