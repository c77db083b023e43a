// CoreFoundation strings made from and read back as UTF-16 text.
#pragma once

#include <keelward/platform/CoreFoundation/CFString.h>

#include <string>
#include <string_view>

namespace keelward::test {

// A new string holding `text`; the caller releases it.
CFStringRef MakeString(std::u16string_view text);

// A new mutable string holding `text`; the caller releases it.
CFMutableStringRef MakeMutable(std::u16string_view text);

// Every UTF-16 code unit of `string`.
std::u16string Characters(CFStringRef string);

}  // namespace keelward::test
