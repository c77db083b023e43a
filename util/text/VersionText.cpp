/*
 * Converts version text to and from a packed 32-bit value and orders two packed values. The packed
 * value holds a major byte, a byte of minor and bug-fix nibbles, a stage byte and a non-release
 * byte. TextToNumVersion builds the value, NumVersionToString spells it back, and
 * NumVersionCompare ranks two values field by field. The bundle functions read the main bundle's
 * short version string and pass it through CFStringToNumVersion, so a bundle version is parsed the
 * same way as plain text.
 */
#include <keelward/platform/CoreFoundation/CFBundle.h>
#include <keelward/text/IntegerText.h>
#include <keelward/text/VersionText.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace keelward {

namespace {

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Reads the run of decimal digits at `p` (possibly empty) and advances past it.
UInt32 ReadNumber(const char*& p, const char* end) {
    const char* start = p;
    while (p < end && IsDecimal(*p)) ++p;
    if (p == start) return 0;
    // Radix 10 keeps leading zeros from switching TextToInt32 to octal, so "010" reads as 10;
    // longer runs wrap modulo 2^32 as TextToInt32 does.
    return static_cast<UInt32>(TextToInt32(start, static_cast<UInt32>(p - start), 10));
}

}  // namespace

SInt32 TextToNumVersion(const char* text, UInt32 length, UInt32* outVersion) {
    if (length == kAutoLength) length = static_cast<UInt32>(std::strlen(text));
    const char* p = text;
    const char* const end = text + length;
    while (p < end && std::isspace(static_cast<unsigned char>(*p)) != 0) ++p;

    // Only a leading digit is required, so "v1.2" fails here before anything is stored.
    if (p == end || !IsDecimal(*p)) return kErrMalformed;
    const UInt32 major = ReadNumber(p, end);
    // The skipped character may be anything: in "12a3" the a acts as the separator, giving major
    // 12 and minor 3.
    if (p < end) ++p;  // normally the "." after the major number
    const UInt32 minor = ReadNumber(p, end);

    UInt32 bugFix = 0;
    UInt32 stage = finalStage;
    UInt32 nonRelease = 0;
    if (p < end) {
        // The character after the minor number is the stage letter unless it is ".", in which case
        // a bug-fix number comes first and the next character takes its place; "1.2.3b4" gives bug
        // fix 3, beta, non-release 4.
        char stageLetter = Lower(*p++);
        if (stageLetter == '.') {
            bugFix = ReadNumber(p, end);
            if (p < end) stageLetter = Lower(*p++);
        }
        switch (stageLetter) {
            case 'a':
                stage = alphaStage;
                break;
            case 'b':
                stage = betaStage;
                break;
            case 'd':
                stage = developStage;
                break;
            // Any other character, a space or "-" included, counts as final, so "1.2-7" is final
            // 7.
            default:
                stage = finalStage;
                break;
        }
        nonRelease = ReadNumber(p, end);
    }

    // Fields are deliberately not masked: oversized numbers overlap their neighbours.
    const UInt32 whole = (major << 24) | (((minor << 4) | bugFix) << 16) | (stage << 8) | nonRelease;
    if (outVersion != nullptr) *outVersion = whole;
    return kNoErr;
}

char* NumVersionToString(UInt32 version, char* buffer) {
    constexpr std::size_t kSize = 16;
    const NumVersion v = NumVersionVariant{version}.parts();
    const unsigned minor = v.minorAndBugRev >> 4;
    const unsigned bugFix = v.minorAndBugRev & 0x0F;
    int used = std::snprintf(buffer, kSize, "%u.%u", unsigned{v.majorRev}, minor);
    // A zero bug fix is omitted, so a minor-and-bug byte of 0x20 prints "1.2", not "1.2.0".
    if (bugFix != 0) used += std::snprintf(buffer + used, kSize - static_cast<std::size_t>(used), ".%u", bugFix);
    char stageLetter = 0;
    switch (v.stage) {
        case developStage:
            stageLetter = 'd';
            break;
        case alphaStage:
            stageLetter = 'a';
            break;
        case betaStage:
            stageLetter = 'b';
            break;
        case finalStage:
            // Only final with non-release 0 prints no suffix; develop, alpha and beta always print
            // their number, as in "1.2d0", and unknown stage codes print none.
            stageLetter = v.nonRelRev != 0 ? 'f' : 0;
            break;
        default:
            break;
    }
    // The longest text, "255.15.15d255", leaves room to spare in 16 bytes.
    if (stageLetter != 0) {
        std::snprintf(buffer + used, kSize - static_cast<std::size_t>(used), "%c%u", stageLetter,
                      unsigned{v.nonRelRev});
    }
    return buffer;
}

SInt32 NumVersionCompare(UInt32 a, UInt32 b) {
    const NumVersion va = NumVersionVariant{a}.parts();
    const NumVersion vb = NumVersionVariant{b}.parts();
    if (va.majorRev != vb.majorRev) return va.majorRev > vb.majorRev ? 1 : -1;
    // Comparing the whole byte orders minor before bug fix, because the minor holds the high
    // nibble.
    if (va.minorAndBugRev != vb.minorAndBugRev) return va.minorAndBugRev > vb.minorAndBugRev ? 1 : -1;
    if (va.stage != vb.stage) return va.stage > vb.stage ? 1 : -1;
    UInt32 ra = va.nonRelRev;
    UInt32 rb = vb.nonRelRev;
    if (va.stage == finalStage) {
        // A plain final release ranks above its numbered final candidates.
        if (ra == 0) ra = 0xFFFF;
        if (rb == 0) rb = 0xFFFF;
    }
    if (ra == rb) return 0;
    return ra > rb ? 1 : -1;
}

SInt32 CFBundleGetShortVersionString(CFStringRef* outVersion) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (bundle == nullptr) return kErrNotFound;
    CFStringRef key =
        CFStringCreateWithCString(kCFAllocatorDefault, "CFBundleShortVersionString", kCFStringEncodingASCII);
    if (key == nullptr) return kErrNoMemory;
    CFTypeRef value = CFBundleGetValueForInfoDictionaryKey(bundle, key);
    CFRelease(key);
    if (value == nullptr) return kErrNotFound;
    if (CFGetTypeID(value) != CFStringGetTypeID()) return kErrType;
    // The value comes from a Get function, so the caller does not own it; a null outVersion only
    // checks that a string is present.
    if (outVersion != nullptr) *outVersion = static_cast<CFStringRef>(value);
    return kNoErr;
}

SInt32 CFStringToNumVersion(CFStringRef string, UInt32* outVersion) {
    char ascii[32];
    // The 32-byte buffer limits the text to 31 ASCII characters plus the NUL; longer or non-ASCII
    // strings give kErrFormat.
    if (!CFStringGetCString(string, ascii, sizeof ascii, kCFStringEncodingASCII)) return kErrFormat;
    return TextToNumVersion(ascii, kAutoLength, outVersion);
}

SInt32 CFBundleGetShortVersion(UInt32* outVersion) {
    CFStringRef string = nullptr;
    const SInt32 status = CFBundleGetShortVersionString(&string);
    if (status != kNoErr) return status;
    return CFStringToNumVersion(string, outVersion);
}

}  // namespace keelward
