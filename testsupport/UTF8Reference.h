// UTF-8 checked the plain way, byte by byte: the model the vectorised validator and
// the transcoders are checked against.
#pragma once

#include <keelward/Base.h>

#include <string_view>
#include <vector>

namespace keelward::test {

// The status UTF8Valid documents for `text`: 0, or that of its first fault. Accepts
// what the validator accepts (surrogates, values beyond U+10FFFF, five- and six-byte
// forms). When `values` is given, each character read before the first fault is
// appended to it.
SInt32 ReferenceUTF8Valid(std::string_view text, std::vector<UInt32>* values = nullptr);

}  // namespace keelward::test
