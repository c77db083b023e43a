/*
 * Owns the shared character sets and constants the string utilities read, and provides case
 * changes and substring copies over mutable strings. CFStringUtilitiesInitialize fills the globals
 * in a fixed order. CFStringUtilitiesFinalize releases only the five sets the set-up created,
 * leaving the platform's predefined sets, the constant articles and the separator readable.
 * Operations that need the owned sets check them for null and refuse with kErrParam, so before the
 * set-up or after a finish they leave strings untouched. Case changes on part of a string go
 * through CFStringUppercaseRange, which copies a range, upper-cases it and splices it back,
 * letting the range grow.
 */
#include <keelward/cfstrings/CFStringUtilities.h>
#include "util/cfstrings/CFStringUtilitiesInternal.h"
#include <keelward/platform/CoreFoundation/CFNumberFormat.h>

#include <new>
#include <optional>

namespace keelward {

// Each global starts null, and the separator starts at 0, until the set-up runs.
CFCharacterSetRef kCFWhiteSpaceCharSet = nullptr;
CFCharacterSetRef kCFLetterCharSet = nullptr;
CFCharacterSetRef gCFRomanNumercalsCharSet = nullptr;
CFCharacterSetRef gCFISO9660CharSet = nullptr;
CFCharacterSetRef gCFISO9660LetterCharSet = nullptr;
CFCharacterSetRef gCFWindowsFilenameExclusionCharSet = nullptr;
CFMutableCharacterSetRef gCFWordCharSet = nullptr;
CFStringRef kCFArticles[3] = {nullptr, nullptr, nullptr};
UniChar gThousandsSeparatorUniChar = 0;

// Reading in place avoids a copy. Otherwise all `length` units are copied once into mCopy and the
// view points there.
CFStringUnits::CFStringUnits(CFStringRef string) {
    const auto length = CFStringGetLength(string);
    if (const UniChar* units = CFStringGetCharactersPtr(string); units != nullptr) {
        mView = std::u16string_view(units, static_cast<std::size_t>(length));
        return;
    }
    mCopy.resize(static_cast<std::size_t>(length));
    CFStringGetCharacters(string, CFRangeMake(0, length), mCopy.data());
    mView = mCopy;
}

SInt32 CFStringReplaceContents(CFMutableStringRef string, std::u16string_view text) {
    CFStringRef replacement =
        CFStringCreateWithCharacters(kCFAllocatorDefault, text.data(), static_cast<CFIndex>(text.size()));
    if (replacement == nullptr) return kErrNoMemory;
    CFStringReplaceAll(string, replacement);
    CFRelease(replacement);
    // Replacing reports no failure; a string of another length kept its old contents.
    return CFStringGetLength(string) == static_cast<CFIndex>(text.size()) ? kNoErr : kErrNoMemory;
}

namespace {

// A new set of the characters of constant text; null on failure.
CFCharacterSetRef SetOfCharacters(const char* characters) {
    return CFCharacterSetCreateWithCharactersInString(kCFAllocatorDefault, CFStringMakeConstantString(characters));
}

bool RangeInside(CFStringRef string, SInt32 start, SInt32 length) {
    // The sum is taken in 64 bits, so 0x7FFFFFFF plus 1 gives 2147483648, beyond any 5-unit
    // string, instead of wrapping negative. An empty range at the very end (start equal to the
    // length) counts as inside.
    return start >= 0 && length >= 0 && SInt64{start} + SInt64{length} <= SInt64{CFStringGetLength(string)};
}

// Nulling after releasing means a second finish, or a re-run of the set-up, releases nothing
// twice.
void Release(CFCharacterSetRef& set) {
    if (set != nullptr) {
        CFRelease(set);
        set = nullptr;
    }
}

// The thousands separator of the system's number format when it is one UTF-16 code
// unit; nothing when the system names none or a longer one.
std::optional<UniChar> SystemThousandsSeparator() {
    CFStringRef separator = CFNumberFormatCopySystemGroupingSeparator();
    if (separator == nullptr) return std::nullopt;
    std::optional<UniChar> unit;
    // A separator longer than one code unit is ignored, and the caller keeps «,».
    if (CFStringGetLength(separator) == 1) unit = CFStringGetCharacterAtIndex(separator, 0);
    CFRelease(separator);
    return unit;
}

// Code units of the string's first character: 2 for a surrogate pair, else 1.
SInt32 FirstCharacterLength(CFStringRef string) {
    const UniChar first = CFStringGetCharacterAtIndex(string, 0);
    const UniChar second = CFStringGetCharacterAtIndex(string, 1);
    // A pair must be passed whole, because upper-casing only its high half leaves it unchanged.
    return (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF) ? 2 : 1;
}

}  // namespace

SInt32 CFStringUtilitiesInitialize() {
    // A repeated set-up starts from scratch instead of leaking the previous sets.
    CFStringUtilitiesFinalize();
    // A failure releases the owned sets made so far and answers kErrUnsupported; predefined sets
    // already fetched stay assigned.
    const auto failed = [] {
        CFStringUtilitiesFinalize();
        return kErrUnsupported;
    };

    if ((kCFWhiteSpaceCharSet = CFCharacterSetGetPredefined(kCFCharacterSetWhitespaceAndNewline)) == nullptr) {
        return failed();
    }
    if ((kCFLetterCharSet = CFCharacterSetGetPredefined(kCFCharacterSetLetter)) == nullptr) return failed();
    if ((gCFRomanNumercalsCharSet = SetOfCharacters("ivxlcdmIVXLCDM")) == nullptr) return failed();
    if ((gCFISO9660CharSet = SetOfCharacters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")) ==
        nullptr) {
        return failed();
    }
    if ((gCFISO9660LetterCharSet = SetOfCharacters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) ==
        nullptr) {
        return failed();
    }
    if ((gCFWindowsFilenameExclusionCharSet = SetOfCharacters("/\\:*?\"<>|")) == nullptr) return failed();
    // Word characters are the platform's alphanumerics plus the apostrophe; a mutable copy is made
    // so the apostrophe can be added.
    CFCharacterSetRef alphanumerics = CFCharacterSetGetPredefined(kCFCharacterSetAlphaNumeric);
    if (alphanumerics == nullptr) return failed();
    if ((gCFWordCharSet = CFCharacterSetCreateMutableCopy(kCFAllocatorDefault, alphanumerics)) == nullptr) {
        return failed();
    }
    // The ASCII apostrophe keeps «o'neil» one word; U+2019 still ends a word.
    CFCharacterSetAddCharactersInString(gCFWordCharSet, CFSTR("'"));

    kCFArticles[0] = CFSTR("a");
    kCFArticles[1] = CFSTR("an");
    kCFArticles[2] = CFSTR("the");

    // «,» remains when the system names no separator or one longer than a code unit.
    gThousandsSeparatorUniChar = u',';
    if (const std::optional<UniChar> separator = SystemThousandsSeparator()) gThousandsSeparatorUniChar = *separator;
    return kNoErr;
}

// Releases the five owned sets. The predefined sets, the articles and the separator stay, so
// trimming, article removal and number formatting keep working after a finish.
void CFStringUtilitiesFinalize() {
    Release(gCFISO9660CharSet);
    Release(gCFISO9660LetterCharSet);
    Release(gCFWindowsFilenameExclusionCharSet);
    Release(gCFRomanNumercalsCharSet);
    // Release takes a CFCharacterSetRef&, which cannot bind to the mutable-typed global, so a copy
    // is released and the global is nulled by hand.
    CFCharacterSetRef word = gCFWordCharSet;
    Release(word);
    gCFWordCharSet = nullptr;
}

// Checks string, then range, then the output pointer; on any failure *outString is not written.
// The new string's characters are copied from inString, not shared with it.
SInt32 CFStringCreateMutableWithSubstring(CFAllocatorRef inAllocator, CFStringRef inString, SInt32 inStart,
                                          SInt32 inLength, CFMutableStringRef* outString) {
    if (inString == nullptr) return kErrParam;
    if (!RangeInside(inString, inStart, inLength)) return kErrParam;
    if (outString == nullptr) return kErrParam;
    CFMutableStringRef substring = CFStringCreateMutable(inAllocator, 0);
    if (substring == nullptr) return kErrNoMemory;
    // An empty range skips reading, so zero length at the end of the string yields an empty
    // mutable string.
    if (inLength > 0) {
        try {
            const CFStringUnits units(inString);
            // The view reads inString while the characters are appended to the new string, so the
            // append does not disturb the view.
            CFStringAppendCharacters(substring, units.View().data() + inStart, inLength);
        } catch (const std::bad_alloc&) {
        }
        // Appending reports no failure; a short result means memory ran out.
        if (CFStringGetLength(substring) != inLength) {
            CFRelease(substring);
            return kErrNoMemory;
        }
    }
    *outString = substring;
    return kNoErr;
}

// An empty range succeeds without change, and a range covering the whole string is upper-cased in
// place. Otherwise the range is copied, upper-cased and put back with CFStringReplace, so the
// string grows when the range does: «straße» with start 4 and length 1 becomes «straSSe».
SInt32 CFStringUppercaseRange(CFMutableStringRef inString, SInt32 inStart, SInt32 inLength) {
    if (inString == nullptr || !RangeInside(inString, inStart, inLength)) return kErrParam;
    if (inLength == 0) return kNoErr;
    if (inStart == 0 && inLength == CFStringGetLength(inString)) {
        CFStringUppercase(inString, nullptr);
        return kNoErr;
    }
    CFMutableStringRef range = nullptr;
    if (const SInt32 status =
            CFStringCreateMutableWithSubstring(kCFAllocatorDefault, inString, inStart, inLength, &range);
        status != kNoErr) {
        return status;
    }
    CFStringUppercase(range, nullptr);
    CFStringReplace(inString, CFRangeMake(inStart, inLength), range);
    CFRelease(range);
    return kNoErr;
}

// Lower-cases the whole string, then walks words, meaning runs of gCFWordCharSet members. It
// upper-cases each word's first code unit, or the whole word when kSmartCapitalizeRomanNumerals is
// set and every character is a roman numeral letter. With the option, a word such as «mix» or
// «did» also counts as a numeral.
SInt32 CFStringSmartCapitalize(CFMutableStringRef inString, UInt32 inOptions) {
    if (gCFRomanNumercalsCharSet == nullptr || gCFWordCharSet == nullptr || inString == nullptr) return kErrParam;
    if ((inOptions & ~kSmartCapitalizeRomanNumerals) != 0) return kErrFlags;
    const bool romanNumerals = (inOptions & kSmartCapitalizeRomanNumerals) != 0;

    CFStringLowercase(inString, nullptr);
    CFIndex n = CFStringGetLength(inString);
    CFIndex p = 0;
    while (p < n) {
        const CFIndex s = p;
        // Starts true only with the option, and any non-roman character in the word turns it
        // false.
        bool roman = romanNumerals;
        for (; p < n; ++p) {
            const UniChar c = CFStringGetCharacterAtIndex(inString, p);
            if (!CFCharacterSetIsCharacterMember(gCFWordCharSet, c)) break;
            roman = roman && CFCharacterSetIsCharacterMember(gCFRomanNumercalsCharSet, c);
        }
        if (p > s) {
            const CFIndex end = roman ? p : s + 1;
            if (const SInt32 status =
                    CFStringUppercaseRange(inString, static_cast<SInt32>(s), static_cast<SInt32>(end - s));
                status != kNoErr) {
                return status;
            }
            // Upper-casing may lengthen the word ("ß" becomes "SS", a ligature its
            // letters); the walk goes on behind the word as it now stands.
            const CFIndex grown = CFStringGetLength(inString) - n;
            p += grown;
            n += grown;
        }
        // Steps over the non-word character that ended the word, or past the end. Trace of «ßen
        // ab»: the word is [0,3), «ß» becomes «SS» and grown is 1, so p is 4 and n is 7; the ++
        // moves p to 5, where «ab» starts.
        ++p;
    }
    return kNoErr;
}

// Checks in order: null string, then unknown option bits for every mode, then the mode, answering
// kErrType for any value outside the five modes. Upper and lower case need no set-up.
SInt32 CFStringChangeCase(CFMutableStringRef inString, UInt32 inMode, UInt32 inOptions) {
    if (inString == nullptr) return kErrParam;
    if ((inOptions & ~kSmartCapitalizeRomanNumerals) != 0) return kErrFlags;
    switch (inMode) {
        case kChangeCaseUpper:
            CFStringUppercase(inString, nullptr);
            return kNoErr;
        case kChangeCaseLower:
            CFStringLowercase(inString, nullptr);
            return kNoErr;
        case kChangeCaseSmart:
            return CFStringSmartCapitalize(inString, inOptions);
        case kChangeCaseFirstUpper:
            // An empty string returns here, before FirstCharacterLength reads its characters.
            if (CFStringGetLength(inString) == 0) return kNoErr;
            return CFStringUppercaseRange(inString, 0, FirstCharacterLength(inString));
        case kChangeCaseSentence:
            if (CFStringGetLength(inString) == 0) return kNoErr;
            // Lower-casing everything first leaves only the first character upper case: «hELLO
            // wORLD» gives «Hello world».
            CFStringLowercase(inString, nullptr);
            return CFStringUppercaseRange(inString, 0, FirstCharacterLength(inString));
        default:
            return kErrType;
    }
}

}  // namespace keelward
