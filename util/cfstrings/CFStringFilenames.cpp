/*
 * Cleans up file names held in mutable strings: it trims white space, turns spaces into
 * underscores, and cuts a name down to an ISO 9660 style 8.3 form or to a Windows-legal form of at
 * most 250 code units. Trimming deletes a range in place. The other operations read the code units
 * through CFStringUnits, build the new text in a std::u16string and write it back with one
 * CFStringReplaceContents call. The two restricting operations share SplitExtension, which
 * separates an extension only when a letter follows the last dot; they then filter the name part
 * into whatever room is left. Trimming and restricting need the character sets from
 * CFStringUtilitiesInitialize and answer kErrParam while those are null.
 */
#include <keelward/cfstrings/CFStringFilenames.h>
#include "util/cfstrings/CFStringUtilitiesInternal.h"

#include <new>

namespace keelward {

namespace {

// The 8.3 limits count code units of the kept name and extension separately; the dot is not
// counted.
constexpr std::size_t kISO9660NameLimit = 8;
constexpr std::size_t kISO9660ExtensionLimit = 3;
// Total Windows budget in code units. An extension may take 249 of them so the dot still fits,
// which leaves an empty name, as in «.» followed by 249 «e».
constexpr std::size_t kWindowsTotalLimit = 250;
constexpr std::size_t kWindowsExtensionLimit = 249;
// Every option bit the ISO 9660 operation knows; any other bit makes it return kErrFlags before
// the string is read.
constexpr UInt32 kISO9660AllOptions = kISO9660NoExtension | kISO9660ReplaceInvalid | kISO9660SpacesToUnderscores |
                                      kISO9660StartWithLetter | kISO9660Uppercase;

bool IsWhiteSpace(UniChar c) { return CFCharacterSetIsCharacterMember(kCFWhiteSpaceCharSet, c); }

bool IsHighSurrogate(UniChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(UniChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Code units of the character at `i`: a surrogate pair travels as one character.
std::size_t CharacterLength(std::u16string_view text, std::size_t i) {
    // An unpaired high surrogate, or one at the very end, counts as a single unit, so every walk
    // still advances.
    return IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
}

// Appends the character at `i` (one or two code units) when it fits in `limit` code
// units; returns whether it did.
bool AppendWithin(std::u16string& out, std::u16string_view text, std::size_t i, std::size_t limit) {
    const std::size_t length = CharacterLength(text, i);
    // A surrogate pair that would straddle the limit is refused whole rather than split: with 249
    // units used and a limit of 250, a pair is dropped.
    if (out.size() + length > limit) return false;
    out.append(text.substr(i, length));
    return true;
}

// Result of SplitExtension: the end of the name part and the kept extension without its dot. When
// nothing is split off, nameEnd equals the text length and extension is empty.
struct Split {
    std::size_t nameEnd;  // the name is [0, nameEnd)
    std::u16string extension;
};

// Splits off the extension after the last dot when a letter (of `letters`) follows
// it; later extension characters pass `keep` or are skipped, up to `limit` code units.
template <typename Keep>
Split SplitExtension(std::u16string_view text, bool noExtension, CFCharacterSetRef letters, Keep keep,
                     std::size_t limit) {
    Split split{text.size(), {}};
    // With the no-extension option, every dot stays in the name part and is filtered there like
    // any other character.
    if (noExtension) return split;
    // Only the last dot counts: «archive.tar.gz» gives the extension «gz», and the earlier dot
    // falls to the name filter. A dot at the end, or one followed by a non-letter (checked on one
    // code unit), leaves no extension.
    const std::size_t dot = text.rfind(u'.');
    if (dot == std::u16string_view::npos || dot + 1 >= text.size() ||
        !CFCharacterSetIsCharacterMember(letters, text[dot + 1])) {
        return split;
    }
    split.nameEnd = dot;
    // The letter already checked is kept without passing `keep`; both callers pass limits of at
    // least 3, so it always fits.
    split.extension.push_back(text[dot + 1]);
    for (std::size_t i = dot + 2; i < text.size() && split.extension.size() < limit;) {
        const std::size_t length = CharacterLength(text, i);
        // A rejected character is skipped, not replaced, and a kept one that no longer fits ends
        // the extension. Only the first code unit is shown to `keep`, so a surrogate pair passes
        // or fails by its high half.
        if (keep(text[i]) && !AppendWithin(split.extension, text, i, limit)) break;
        i += length;
    }
    return split;
}

}  // namespace

// Removes the run of white space at the start with one CFStringDelete and changes nothing when
// there is none. kErrParam also covers use before the set-up, which leaves the set null.
SInt32 CFStringTrimLeadingWhiteSpace(CFMutableStringRef inString) {
    if (inString == nullptr || kCFWhiteSpaceCharSet == nullptr) return kErrParam;
    try {
        const CFStringUnits units(inString);
        const std::u16string_view text = units.View();
        std::size_t i = 0;
        while (i < text.size() && IsWhiteSpace(text[i])) ++i;
        if (i > 0) CFStringDelete(inString, CFRangeMake(0, static_cast<CFIndex>(i)));
        return kNoErr;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

// Mirrors the leading trim, with e walking back from the end: «  \t abc » keeps «  \t abc».
SInt32 CFStringTrimTrailingWhiteSpace(CFMutableStringRef inString) {
    if (inString == nullptr || kCFWhiteSpaceCharSet == nullptr) return kErrParam;
    try {
        const CFStringUnits units(inString);
        const std::u16string_view text = units.View();
        std::size_t e = text.size();
        while (e > 0 && IsWhiteSpace(text[e - 1])) --e;
        if (e < text.size()) {
            CFStringDelete(inString, CFRangeMake(static_cast<CFIndex>(e), static_cast<CFIndex>(text.size() - e)));
        }
        return kNoErr;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

SInt32 CFStringSpacesToUnderscores(CFMutableStringRef inString) {
    if (inString == nullptr) return kErrParam;
    try {
        // The units are copied because the view may point into the very string that is about to be
        // replaced.
        std::u16string text(CFStringUnits(inString).View());
        bool changed = false;
        for (char16_t& c : text) {
            if (c == u' ') {
                c = u'_';
                changed = true;
            }
        }
        // A string without spaces is not rewritten, so it needs no new allocation.
        return changed ? CFStringReplaceContents(inString, text) : kNoErr;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

// Builds name, dot and extension into `result` and writes them back, then forces one case over the
// whole string: upper with kISO9660Uppercase, lower otherwise. Trace of «My Document.txt» with no
// options: the extension is «txt»; the name keeps characters up to 8, «MyDocume», dropping the
// space; the result is «mydocume.txt».
SInt32 CFStringRestrictFilenameToISO9600(CFMutableStringRef inString, UInt32 inOptions) {
    if (gCFISO9660CharSet == nullptr || gCFISO9660LetterCharSet == nullptr || inString == nullptr) return kErrParam;
    if ((inOptions & ~kISO9660AllOptions) != 0) return kErrFlags;
    try {
        std::u16string result;
        {
            const CFStringUnits units(inString);
            const std::u16string_view text = units.View();
            const Split split = SplitExtension(
                text, (inOptions & kISO9660NoExtension) != 0, gCFISO9660LetterCharSet,
                [](UniChar c) { return CFCharacterSetIsCharacterMember(gCFISO9660CharSet, c); },
                kISO9660ExtensionLimit);
            const std::u16string_view name = text.substr(0, split.nameEnd);

            // Leading white space is always skipped. With kISO9660StartWithLetter, everything up
            // to the first ASCII letter is skipped too, so «  123abc» becomes «abc».
            std::size_t i = 0;
            while (i < name.size() && IsWhiteSpace(name[i])) ++i;
            if ((inOptions & kISO9660StartWithLetter) != 0) {
                while (i < name.size() && !CFCharacterSetIsCharacterMember(gCFISO9660LetterCharSet, name[i])) ++i;
            }
            // Only the name counts toward the 8. A character outside the BMP is judged by its high
            // surrogate, which is not in the set, so it yields at most one «_» and the walk steps
            // over both units.
            for (; i < name.size() && result.size() < kISO9660NameLimit; i += CharacterLength(name, i)) {
                const UniChar c = name[i];
                if (CFCharacterSetIsCharacterMember(gCFISO9660CharSet, c)) {
                    result.push_back(c);
                } else if ((inOptions & kISO9660ReplaceInvalid) != 0 ||
                           (c == u' ' && (inOptions & kISO9660SpacesToUnderscores) != 0)) {
                    result.push_back(u'_');
                }
            }
            // A split-off extension is kept even when the name comes out empty: «.profile» yields
            // «.pro».
            if (!split.extension.empty()) {
                result.push_back(u'.');
                result.append(split.extension);
            }
        }
        // On a failed write the case step is skipped too, so the string keeps its old contents.
        if (const SInt32 status = CFStringReplaceContents(inString, result); status != kNoErr) return status;
        if ((inOptions & kISO9660Uppercase) != 0) {
            CFStringUppercase(inString, nullptr);
        } else {
            CFStringLowercase(inString, nullptr);
        }
        return kNoErr;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

// Keeps every character outside the excluded set, white space and inner dots included, and trims
// the name so that name, dot and extension fit in 250 code units. Only kWindowsFilenameNoExtension
// is accepted as an option.
SInt32 CFStringRestrictFilenameToWindows(CFMutableStringRef inString, UInt32 inOptions) {
    if (kCFLetterCharSet == nullptr || gCFWindowsFilenameExclusionCharSet == nullptr || inString == nullptr) {
        return kErrParam;
    }
    if ((inOptions & ~kWindowsFilenameNoExtension) != 0) return kErrFlags;
    try {
        std::u16string result;
        {
            const CFStringUnits units(inString);
            const std::u16string_view text = units.View();
            const auto allowed = [](UniChar c) {
                return !CFCharacterSetIsCharacterMember(gCFWindowsFilenameExclusionCharSet, c);
            };
            const Split split = SplitExtension(text, (inOptions & kWindowsFilenameNoExtension) != 0, kCFLetterCharSet,
                                               allowed, kWindowsExtensionLimit);
            const std::u16string_view name = text.substr(0, split.nameEnd);
            // Name, dot and extension together stay within the limit.
            const std::size_t nameLimit =
                split.extension.empty() ? kWindowsTotalLimit : kWindowsTotalLimit - 1 - split.extension.size();
            // With a 3-unit extension the name gets 246 units: 300 «n» plus «.txt» give 246 «n»
            // and «.txt». A pair that would cross the name limit ends the name.
            for (std::size_t i = 0; i < name.size() && result.size() < nameLimit; i += CharacterLength(name, i)) {
                if (allowed(name[i]) && !AppendWithin(result, name, i, nameLimit)) break;
            }
            if (!split.extension.empty()) {
                result.push_back(u'.');
                result.append(split.extension);
            }
        }
        return CFStringReplaceContents(inString, result);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

}  // namespace keelward
