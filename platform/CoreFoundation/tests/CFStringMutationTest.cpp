/*
 * Tests editing of mutable strings: delete and replace act only on ranges that lie wholly inside
 * the string and otherwise leave it unchanged, replacing with the string itself reads the old
 * contents, and immutable strings and wrong types are never changed. Case mapping is full Unicode
 * mapping that does not depend on a language. The file also covers access by index, ranged
 * comparison with optional case folding, and constant strings that are shared and ignore releases.
 * MakeString and MakeMutable build the strings, Characters reads them back, and CFOwned releases
 * each one.
 */
#include "platform/CoreFoundation/CoreFoundationTestSupport.h"
#include "testsupport/CFStrings.h"
#include <keelward/platform/CoreFoundation/CFOwned.h>

#include <gtest/gtest.h>

#include <string>

namespace keelward {
namespace {

using test::Characters;
using test::MakeMutable;
using test::MakeString;

TEST(CFStringMutation, DeleteAndReplaceEditOnlyRangesInsideTheString) {
    CFStringRef with = MakeString(u"XY");
    const CFOwned<CFTypeRef> guardWith(with);
    struct Case {
        CFRange range;
        bool replace;
        std::u16string_view expected;
    };
    // Against "hello" (length 5), {4,2} ends at 6 and {6,0} starts past the end, so both are
    // ignored, as are negative parts; a zero-length range at 0 or 5 inserts, while {3,3} ends at 6
    // and changes nothing.
    const Case cases[] = {
        {{1, 2}, false, u"hlo"},    {{0, 5}, false, u""},       {{5, 0}, false, u"hello"}, {{4, 2}, false, u"hello"},
        {{-1, 2}, false, u"hello"}, {{2, -1}, false, u"hello"}, {{1, 3}, true, u"hXYo"},   {{5, 0}, true, u"helloXY"},
        {{0, 0}, true, u"XYhello"}, {{0, 5}, true, u"XY"},      {{3, 3}, true, u"hello"},  {{6, 0}, true, u"hello"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh "hello" so that edits do not carry over between cases.
        CFMutableStringRef string = MakeMutable(u"hello");
        const CFOwned<CFTypeRef> guard(string);
        if (c.replace) {
            CFStringReplace(string, c.range, with);
        } else {
            CFStringDelete(string, c.range);
        }
        EXPECT_EQ(Characters(string), c.expected) << c.range.location << "," << c.range.length << " " << c.replace;
    }
}

TEST(CFStringMutation, ReplacingWithItselfReadsTheOldContents) {
    CFMutableStringRef string = MakeMutable(u"abc");
    const CFOwned<CFTypeRef> guard(string);
    // Replacing "b" at range {1,1} with "abc" gives "a" + "abc" + "c" = "aabcc", which shows the
    // replacement text was read before the edit.
    CFStringReplace(string, CFRangeMake(1, 1), string);
    EXPECT_EQ(Characters(string), u"aabcc");
    // Replacing the whole string with itself keeps the same text.
    CFStringReplaceAll(string, string);
    EXPECT_EQ(Characters(string), u"aabcc");
    CFStringRef other = MakeString(u"new");
    const CFOwned<CFTypeRef> guardOther(other);
    CFStringReplaceAll(string, other);
    EXPECT_EQ(Characters(string), u"new");
    // A null replacement is ignored.
    CFStringReplaceAll(string, nullptr);
    EXPECT_EQ(Characters(string), u"new");
}

TEST(CFStringMutation, ImmutableStringsAndWrongTypesAreNeverChanged) {
    CFStringRef fixed = MakeString(u"fixed");
    const CFOwned<CFTypeRef> guard(fixed);
    // The const_cast lets each mutating call reach an immutable string; all of them must be
    // ignored.
    auto* forced = const_cast<CFMutableStringRef>(fixed);
    CFStringDelete(forced, CFRangeMake(0, 2));
    CFStringReplace(forced, CFRangeMake(0, 1), fixed);
    CFStringReplaceAll(forced, fixed);
    CFStringUppercase(forced, nullptr);
    EXPECT_EQ(Characters(fixed), u"fixed");
    // A mutable copy is independent of its source.
    CFMutableStringRef copy = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, fixed);
    const CFOwned<CFTypeRef> guardCopy(copy);
    CFStringUppercase(copy, nullptr);
    EXPECT_EQ(Characters(copy), u"FIXED");
    EXPECT_EQ(Characters(fixed), u"fixed");
    EXPECT_EQ(CFStringCreateMutableCopy(kCFAllocatorDefault, 0, nullptr), nullptr);
    // A negative maximum length is refused with null.
    EXPECT_EQ(CFStringCreateMutableCopy(kCFAllocatorDefault, -1, fixed), nullptr);
}

TEST(CFStringMutation, CharactersByIndexStayInsideTheString) {
    CFStringRef string = MakeString(u"ab");
    const CFOwned<CFTypeRef> guard(string);
    EXPECT_EQ(CFStringGetCharacterAtIndex(string, 0), u'a');
    EXPECT_EQ(CFStringGetCharacterAtIndex(string, 1), u'b');
    // An index past the end, a negative index and a null string all give 0.
    EXPECT_EQ(CFStringGetCharacterAtIndex(string, 2), 0);
    EXPECT_EQ(CFStringGetCharacterAtIndex(string, -1), 0);
    EXPECT_EQ(CFStringGetCharacterAtIndex(nullptr, 0), 0);
    ASSERT_NE(CFStringGetCharactersPtr(string), nullptr);
    EXPECT_EQ(std::u16string(CFStringGetCharactersPtr(string), 2), u"ab");
    EXPECT_EQ(CFStringGetCharactersPtr(nullptr), nullptr);
}

TEST(CFStringMutation, CaseMappingIsFullAndLanguageIndependent) {
    struct Case {
        std::u16string_view text;
        std::u16string_view upper;
        std::u16string_view lower;
    };
    // Upper-casing can lengthen a string: "straße" has 6 units and "STRASSE" has 7. For the sigma
    // case, only the word-final Σ lowers to ς, while the first one lowers to σ.
    const Case cases[] = {
        {u"straße", u"STRASSE", u"straße"},
        {u"\uFB01ne", u"FINE", u"\uFB01ne"},                                    // ﬁ ligature
        {u"\u0130", u"\u0130", u"i\u0307"},                                     // İ lower-cases to two code units
        {u"\u03A3\u0391\u03A3", u"\u03A3\u0391\u03A3", u"\u03C3\u03B1\u03C2"},  // final sigma
        {u"Ix", u"IX", u"ix"},                                                  // no Turkish dotless i
        {u"\U00010428x", u"\U00010400X", u"\U00010428x"},                       // Deseret, outside the BMP
        {u"a\xD800z", u"A\xD800Z", u"a\xD800z"},                                // unpaired surrogate kept
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        CFMutableStringRef upper = MakeMutable(c.text);
        CFMutableStringRef lower = MakeMutable(c.text);
        const CFOwned<CFTypeRef> guardUpper(upper);
        const CFOwned<CFTypeRef> guardLower(lower);
        // No locale is passed, so the mapping cannot vary by language.
        CFStringUppercase(upper, nullptr);
        CFStringLowercase(lower, nullptr);
        EXPECT_EQ(Characters(upper), c.upper);
        EXPECT_EQ(Characters(lower), c.lower);
    }
}

TEST(CFStringMutation, CompareWithOptionsFoldsCaseOnlyWhenAsked) {
    CFStringRef string = MakeString(u"The STRASSE");
    const CFOwned<CFTypeRef> guard(string);
    CFStringRef the = MakeString(u"the");
    CFStringRef strasse = MakeString(u"straße");
    const CFOwned<CFTypeRef> guardThe(the);
    const CFOwned<CFTypeRef> guardStrasse(strasse);
    // The range selects the part of the first string that is compared with the whole second
    // string: {0,3} is "The".
    EXPECT_EQ(CFStringCompareWithOptions(string, the, CFRangeMake(0, 3), kCFCompareCaseInsensitive), kCFCompareEqualTo);
    // Without folding, 'T' (0x54) sorts below 't' (0x74).
    EXPECT_EQ(CFStringCompareWithOptions(string, the, CFRangeMake(0, 3), 0), kCFCompareLessThan);  // 'T' < 't'
    // "Th" is a prefix of "the", so the shorter text sorts first.
    EXPECT_EQ(CFStringCompareWithOptions(string, the, CFRangeMake(0, 2), kCFCompareCaseInsensitive),
              kCFCompareLessThan);
    // "The " is one unit longer than "the" and equal up to that point, so it sorts after.
    EXPECT_EQ(CFStringCompareWithOptions(string, the, CFRangeMake(0, 4), kCFCompareCaseInsensitive),
              kCFCompareGreaterThan);
    // Range {4,7} is "STRASSE", which is equal to "straße" once folding expands ß to "ss".
    EXPECT_EQ(CFStringCompareWithOptions(string, strasse, CFRangeMake(4, 7), kCFCompareCaseInsensitive),
              kCFCompareEqualTo);
    // 9 + 3 = 12 exceeds the 11 units of the string.
    EXPECT_EQ(CFStringCompareWithOptions(string, the, CFRangeMake(9, 3), kCFCompareCaseInsensitive),
              kCFCompareLessThan);  // range outside: not read
    // With empty ranges, a null second string compares equal, while a null first string sorts
    // less.
    EXPECT_EQ(CFStringCompareWithOptions(string, nullptr, CFRangeMake(0, 0), 0), kCFCompareEqualTo);
    EXPECT_EQ(CFStringCompareWithOptions(nullptr, the, CFRangeMake(0, 0), 0), kCFCompareLessThan);
}

TEST(CFStringMutation, ConstantStringsAreSharedAndOutliveReleases) {
    CFStringRef first = CFSTR("the");
    ASSERT_NE(first, nullptr);
    // The same literal yields the same object each time.
    EXPECT_EQ(CFSTR("the"), first);
    EXPECT_EQ(Characters(first), u"the");
    const CFIndex live = CFRuntimeLiveObjectCount();
    // Releasing a constant string destroys nothing, so the live count does not move and it still
    // reads back.
    CFRelease(first);
    CFRelease(first);
    EXPECT_EQ(CFRuntimeLiveObjectCount(), live);
    EXPECT_EQ(Characters(CFSTR("the")), u"the");
    EXPECT_EQ(Characters(CFSTR("\xC3\xA9t\xC3\xA9")), u"été");
    // Invalid UTF-8 and null both give null instead of a constant string.
    EXPECT_EQ(CFStringMakeConstantString("\xC3"), nullptr);
    EXPECT_EQ(CFStringMakeConstantString(nullptr), nullptr);
}

}  // namespace
}  // namespace keelward
