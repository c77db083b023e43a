/*
 * Tests how the system grouping separator is found: CFDecodeLocaleText turns the locale's
 * separator bytes into UTF-16 using the locale's character set, and
 * CFNumberFormatCopySystemGroupingSeparator reports that separator for the current numeric locale,
 * or null when the locale has none. NumericLocale switches the numeric locale for a scope and
 * reports through active whether the switch worked, so cases for locales that are not installed
 * are skipped.
 */
#include "platform/CoreFoundation/CFRuntimeInternal.h"
#include "testsupport/NumericLocale.h"
#include <keelward/platform/CoreFoundation/CFNumberFormat.h>

#include <gtest/gtest.h>

#include <string>

namespace keelward {
namespace {

using test::NumericLocale;

// Copies the separator's code units through its direct character pointer and releases the string
// it obtained; "(none)" stands for a null result.
std::u16string SystemSeparator() {
    CFStringRef separator = CFNumberFormatCopySystemGroupingSeparator();
    if (separator == nullptr) return u"(none)";
    std::u16string text(CFStringGetCharactersPtr(separator), static_cast<std::size_t>(CFStringGetLength(separator)));
    CFRelease(separator);
    return text;
}

TEST(CFNumberFormat, LocaleTextIsDecodedFromTheLocaleCharacterSet) {
    struct Case {
        std::string_view bytes;
        const char* codeset;
        std::optional<std::u16string> expected;
    };
    // In ISO-8859-15 the byte 0xA4 decodes to U+20AC; invalid UTF-8, an unknown character set name
    // and a null name all give nothing.
    const Case cases[] = {
        {".", "ANSI_X3.4-1968", u"."},      {"\xE2\x80\xAF", "UTF-8", u"\u202F"},  // narrow no-break space
        {"\xA0", "ISO-8859-1", u"\u00A0"},                                        // a byte above 0x7F in a one-byte set
        {"\xA4", "ISO-8859-15", u"\u20AC"}, {"\xE2\x80", "UTF-8", std::nullopt},  // truncated
        {"\xFF", "UTF-8", std::nullopt},    {",", "NO-SUCH-CHARSET", std::nullopt}, {",", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // The character set name, or "null", identifies the failing case.
        EXPECT_EQ(CFDecodeLocaleText(c.bytes, c.codeset), c.expected) << (c.codeset ? c.codeset : "null");
    }
}

TEST(CFNumberFormat, TheCLocaleHasNoGroupingSeparator) {
    for (const char* name : {"C", "C.UTF-8"}) {
        NumericLocale locale(name);
        // A locale that could not be switched to is skipped.
        if (!locale.active) continue;
        EXPECT_EQ(SystemSeparator(), u"(none)") << name;
    }
}

TEST(CFNumberFormat, SeparatorOfLocalesThatGroupWithADotOrASpace) {
    struct Case {
        const char* locale;
        std::u16string_view separator;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", u"."},
        {"fr_FR.UTF-8", u"\u202F"},
        {"fr_FR.ISO-8859-1", u"\u00A0"},  // the byte 0xA0 of a one-byte character set
    };
    int checked = 0;
    for (const Case& c : cases) {
        NumericLocale locale(c.locale);
        if (!locale.active) continue;
        EXPECT_EQ(SystemSeparator(), c.separator) << c.locale;
        ++checked;
    }
    // The test is skipped only when no case could run.
    if (checked == 0) GTEST_SKIP() << "neither de_DE.UTF-8 nor fr_FR.UTF-8 is installed (locale-gen them)";
}

}  // namespace
}  // namespace keelward
