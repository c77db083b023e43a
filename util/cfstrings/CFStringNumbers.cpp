/*
 * Formats 64-bit integers in decimal, with digits grouped in threes and separated by the shared
 * gThousandsSeparatorUniChar. The output goes either into a caller's buffer or over the whole
 * contents of a mutable string. FormatBackwards fills a scratch array from its end, so no digit
 * count is needed in advance, and the callers copy from where the text starts. The separator is
 * read on each call, so a changed global takes effect at once.
 */
#include <keelward/cfstrings/CFStringNumbers.h>
#include "util/cfstrings/CFStringUtilitiesInternal.h"

#include <algorithm>

namespace keelward {

namespace {

// Writes the grouped digits of `value` before `end`, from the right; returns where
// the text starts.
UniChar* FormatBackwards(UInt64 value, UniChar* end) {
    const UniChar separator = gThousandsSeparatorUniChar;
    UniChar* p = end;
    int digitsInGroup = 0;
    for (;;) {
        *--p = static_cast<UniChar>(u'0' + value % 10);
        value /= 10;
        // Returning before the separator step means no separator ever leads: 1234567 writes 7,6,5,
        // separator, 4,3,2, separator, 1.
        if (value == 0) return p;
        if (++digitsInGroup == 3) {
            *--p = separator;
            digitsInGroup = 0;
        }
    }
}

void ReplaceByNumber(CFMutableStringRef string, UInt64 magnitude, bool negative) {
    UniChar scratch[kFormattedUInt64BufferLength];
    UniChar* const end = scratch + kFormattedUInt64BufferLength;
    UniChar* start = FormatBackwards(magnitude, end);
    // The largest signed magnitude has 19 digits, one fewer than the largest UInt64, so the minus
    // sign still lands inside scratch.
    if (negative) *--start = u'-';
    CFStringDelete(string, CFRangeMake(0, CFStringGetLength(string)));
    CFStringAppendCharacters(string, start, end - start);
}

}  // namespace

UInt32 UInt64ToFormattedUString(UInt64 inValue, UniChar* outBuffer) {
    if (outBuffer == nullptr) return 0;
    UniChar scratch[kFormattedUInt64BufferLength];
    UniChar* const end = scratch + kFormattedUInt64BufferLength;
    const UniChar* start = FormatBackwards(inValue, end);
    const auto length = static_cast<UInt32>(end - start);
    // outBuffer receives length + 1 units including the terminating 0, so the caller must provide
    // room for both.
    std::copy(start, static_cast<const UniChar*>(end), outBuffer);
    outBuffer[length] = 0;
    return length;
}

void UInt64ToFormattedCFString(UInt64 inValue, CFMutableStringRef ioString) {
    ReplaceByNumber(ioString, inValue, false);
}

void SInt64ToFormattedCFString(SInt64 inValue, CFMutableStringRef ioString) {
    // Negating as unsigned gives the most negative value its full magnitude.
    const bool negative = inValue < 0;
    // For SInt64's minimum, 0 minus 2^63 wraps to 2^63, printed as 9,223,372,036,854,775,808.
    const UInt64 magnitude = negative ? UInt64{0} - static_cast<UInt64>(inValue) : static_cast<UInt64>(inValue);
    ReplaceByNumber(ioString, magnitude, negative);
}

}  // namespace keelward
