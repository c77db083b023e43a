// Carbon stand-in: the basic types its services speak in.
//
// OSErr, OSType, Ptr, Handle and the Memory Manager's status codes are the Memory
// Manager stand-in's; this layer adds what only Carbon's services use.
#pragma once

#include <keelward/platform/MemoryManager/MacTypes.h>

#pragma GCC visibility push(default)
namespace keelward {

using OSStatus = SInt32;

// The four-character code of a selector or type, first character in the top byte:
// MakeOSType("sysv") is 0x73797376. Four characters exactly, checked at compile time.
consteval OSType MakeOSType(const char (&code)[5]) {
    return (OSType(UInt8(code[0])) << 24) | (OSType(UInt8(code[1])) << 16) | (OSType(UInt8(code[2])) << 8) |
           OSType(UInt8(code[3]));
}

}  // namespace keelward
#pragma GCC visibility pop
