// CoreFoundation stand-in: immutable byte blocks.
#pragma once

#include <keelward/platform/CoreFoundation/CFBase.h>

#pragma GCC visibility push(default)
namespace keelward {

struct CFDataObject;
using CFDataRef = const CFDataObject*;

CFTypeID CFDataGetTypeID();

// A new data object holding a copy of `length` bytes; null when `length` is
// negative or `bytes` is null with a non-zero length.
[[nodiscard]] CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef theData);
// The bytes, valid while the object lives; null for an empty block.
const UInt8* CFDataGetBytePtr(CFDataRef theData);

// Keelward extension, for data that held a secret such as a password: overwrites
// every byte of `theData` with zeros in place, in a way the compiler may not drop,
// before the last release gives its memory back. The length stays; every holder of
// the object sees the zeros. Does nothing for null or an object of another type.
void CFDataWipeBytes(CFDataRef theData);

}  // namespace keelward
#pragma GCC visibility pop
