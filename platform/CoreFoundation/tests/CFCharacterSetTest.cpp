/*
 * Tests character sets: the predefined sets classify UTF-16 code units and code points by Unicode
 * category, and they are shared objects that releases and mutation calls leave intact. Sets built
 * from strings hold exactly the string's code points, with surrogate pairs combined into one
 * member and lone surrogates kept as themselves. MakeString builds each string, CFOwned guards
 * release them, and the live object count shows that sets and their mutable copies free
 * everything.
 */
#include "platform/CoreFoundation/CoreFoundationTestSupport.h"
#include "testsupport/CFStrings.h"
#include <keelward/platform/CoreFoundation/CFCharacterSet.h>
#include <keelward/platform/CoreFoundation/CFOwned.h>

#include <gtest/gtest.h>

#include <string>

namespace keelward {
namespace {

using test::MakeString;

TEST(CFCharacterSet, PredefinedSetsFollowUnicodeCategories) {
    struct Case {
        CFCharacterSetPredefinedSet set;
        std::u16string_view members;
        std::u16string_view others;
    };
    // Superscript two is alphanumeric yet neither a letter nor a decimal digit, and the combining
    // acute accent U+0301 counts as a letter; each others list ends with a lone surrogate, which
    // no set accepts.
    const Case cases[] = {
        {kCFCharacterSetWhitespaceAndNewline, u" \t\n\v\f\r\u0085\u00A0\u2028\u2029\u202F\u3000", u"a_.\u200B\xD800"},
        {kCFCharacterSetLetter, u"aZ\u00E9\u00DF\u0301\u03A9\u05D0\u4E2D\uFB01", u"1_' \u00B2\u2019\xD835"},
        {kCFCharacterSetAlphaNumeric, u"aZ\u00E90\u0663\u00B2\u0301", u"_' -\u2019\xDC00"},
        {kCFCharacterSetDecimalDigit, u"09\u0663", u"a\u00B2"},
        {kCFCharacterSetNewline, u"\n\r\u2028", u" \t"},
    };
    for (const Case& c : cases) {
        CFCharacterSetRef set = CFCharacterSetGetPredefined(c.set);
        ASSERT_NE(set, nullptr) << c.set;
        for (UniChar member : c.members) {
            // Streaming the set and the code unit identifies the failing case.
            EXPECT_TRUE(CFCharacterSetIsCharacterMember(set, member)) << c.set << " " << int(member);
        }
        for (UniChar other : c.others) {
            EXPECT_FALSE(CFCharacterSetIsCharacterMember(set, other)) << c.set << " " << int(other);
        }
    }
    // U+1D49C lies outside the BMP and can only be asked about through the long-character call;
    // 0x110000 is one past the last code point.
    EXPECT_TRUE(CFCharacterSetIsLongCharacterMember(CFCharacterSetGetPredefined(kCFCharacterSetLetter), 0x1D49C));
    EXPECT_FALSE(CFCharacterSetIsLongCharacterMember(CFCharacterSetGetPredefined(kCFCharacterSetLetter), 0x110000));
    // Selector values 0 and 16 give null rather than a set.
    EXPECT_EQ(CFCharacterSetGetPredefined(CFCharacterSetPredefinedSet(0)), nullptr);
    EXPECT_EQ(CFCharacterSetGetPredefined(CFCharacterSetPredefinedSet(16)), nullptr);
}

TEST(CFCharacterSet, PredefinedSetsAreSharedAndNeverDestroyed) {
    CFCharacterSetRef letters = CFCharacterSetGetPredefined(kCFCharacterSetLetter);
    EXPECT_EQ(CFCharacterSetGetPredefined(kCFCharacterSetLetter), letters);
    EXPECT_EQ(CFGetTypeID(letters), CFCharacterSetGetTypeID());
    // Two releases with no matching retains must not destroy the shared set; the membership check
    // afterwards relies on it still being alive.
    CFRelease(letters);
    CFRelease(letters);
    EXPECT_TRUE(CFCharacterSetIsCharacterMember(CFCharacterSetGetPredefined(kCFCharacterSetLetter), u'q'));
    // Not mutable: adding does nothing.
    CFStringRef digits = MakeString(u"7");
    const CFOwned<CFTypeRef> guard(digits);
    // The const_cast forces a mutation call onto the shared immutable set, and the call must be
    // ignored.
    CFCharacterSetAddCharactersInString(const_cast<CFMutableCharacterSetRef>(letters), digits);
    EXPECT_FALSE(CFCharacterSetIsCharacterMember(letters, u'7'));
}

TEST(CFCharacterSet, SetsFromStringsAndMutableCopies) {
    const CFIndex live = CFRuntimeLiveObjectCount();
    {
        // The string holds 'a', 'b', the surrogate pair that forms U+1D49C, and a lone 0xDC00.
        CFStringRef text = MakeString(u"ab\U0001D49C\xDC00");  // a pair and a lone low surrogate
        const CFOwned<CFTypeRef> guardText(text);
        CFCharacterSetRef set = CFCharacterSetCreateWithCharactersInString(kCFAllocatorDefault, text);
        const CFOwned<CFTypeRef> guardSet(set);
        ASSERT_NE(set, nullptr);
        EXPECT_TRUE(CFCharacterSetIsCharacterMember(set, u'a'));
        EXPECT_FALSE(CFCharacterSetIsCharacterMember(set, u'c'));
        EXPECT_TRUE(CFCharacterSetIsLongCharacterMember(set, 0x1D49C));
        // Only the combined code point is a member; the pair's high half alone is not.
        EXPECT_FALSE(CFCharacterSetIsCharacterMember(set, 0xD835));  // half of the pair is no member
        EXPECT_TRUE(CFCharacterSetIsCharacterMember(set, 0xDC00));

        CFMutableCharacterSetRef copy = CFCharacterSetCreateMutableCopy(kCFAllocatorDefault, set);
        const CFOwned<CFTypeRef> guardCopy(copy);
        CFStringRef more = MakeString(u"'");
        const CFOwned<CFTypeRef> guardMore(more);
        CFCharacterSetAddCharactersInString(copy, more);
        EXPECT_TRUE(CFCharacterSetIsCharacterMember(copy, u'\''));
        EXPECT_TRUE(CFCharacterSetIsCharacterMember(copy, u'b'));
        EXPECT_FALSE(CFCharacterSetIsCharacterMember(set, u'\''));  // the source is untouched
        // Adding a null string leaves the copy unchanged.
        CFCharacterSetAddCharactersInString(copy, nullptr);
    }
    // Leaving the scope released the text, the set, the copy and the extra string, so the count is
    // back to where it started.
    EXPECT_EQ(CFRuntimeLiveObjectCount(), live);
    EXPECT_EQ(CFCharacterSetCreateWithCharactersInString(kCFAllocatorDefault, nullptr), nullptr);
    EXPECT_EQ(CFCharacterSetCreateMutableCopy(kCFAllocatorDefault, nullptr), nullptr);
    EXPECT_FALSE(CFCharacterSetIsCharacterMember(nullptr, u'a'));
    CFStringRef notASet = MakeString(u"a");
    const CFOwned<CFTypeRef> guard(notASet);
    // A string passed where a set is expected is rejected by its type and answers false.
    EXPECT_FALSE(CFCharacterSetIsCharacterMember(reinterpret_cast<CFCharacterSetRef>(notASet), u'a'));
}

}  // namespace
}  // namespace keelward
