/*
 * Converts between UTF-16 text and CoreFoundation strings for tests. Both makers return new
 * strings the caller must release. Characters copies every code unit of a string into a
 * std::u16string sized to that string's length.
 */
#include "CFStrings.h"

namespace keelward::test {

CFStringRef MakeString(std::u16string_view text) {
    return CFStringCreateWithCharacters(kCFAllocatorDefault, text.data(), static_cast<CFIndex>(text.size()));
}

CFMutableStringRef MakeMutable(std::u16string_view text) {
    CFMutableStringRef string = CFStringCreateMutable(kCFAllocatorDefault, 0);
    CFStringAppendCharacters(string, text.data(), static_cast<CFIndex>(text.size()));
    return string;
}

std::u16string Characters(CFStringRef string) {
    std::u16string out(static_cast<std::size_t>(CFStringGetLength(string)), u'\0');
    CFStringGetCharacters(string, CFRangeMake(0, CFStringGetLength(string)), out.data());
    return out;
}

}  // namespace keelward::test
