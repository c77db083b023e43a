// CRC-32 and Adler-32 as their definitions state them, one byte at a time: the
// models the fast routines are checked against.
#pragma once

#include <keelward/Base.h>

#include <cstddef>

namespace keelward::test {

// The CRC-32 of the `length` bytes at `p`, continuing `crc`; 0 for no bytes, as
// CRC32 answers.
UInt32 ReferenceCRC(UInt32 crc, const UInt8* p, std::size_t length);

// The Adler-32 of the `length` bytes at `p`, continuing `adler` (both halves below
// 65521); `adler` itself for no bytes.
UInt32 ReferenceAdler(UInt32 adler, const UInt8* p, std::size_t length);

}  // namespace keelward::test
