/*
 * Walks the text once, tracking how many continuation bytes are still due, the value built so far
 * and a mask that refuses overlong forms at their first continuation byte.
 */
#include "UTF8Reference.h"

namespace keelward::test {

SInt32 ReferenceUTF8Valid(std::string_view text, std::vector<UInt32>* values) {
    int expected = 0;  // continuation bytes still to come
    UInt8 mask = 0;    // bits the first of them must have some of, for a form not to be overlong
    UInt32 value = 0;
    for (const char c : text) {
        const auto b = static_cast<UInt8>(c);
        if (expected != 0) {
            if ((b & 0xC0) != 0x80) return kErrValue;
            // Example: E0 then 9F sets the mask to 0x20, and 0x9F & 0x20 is 0, so the form encodes
            // a value below U+0800 and is overlong.
            if (mask != 0 && (b & mask) == 0) return kErrFlags;
            mask = 0;
            value = (value << 6) | (b & 0x3F);
            if (--expected == 0 && values != nullptr) values->push_back(value);
            continue;
        }
        if (b < 0x80) {
            if (values != nullptr) values->push_back(b);
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            // C0 and C1 have no value bits under 0x1E, so their two-byte forms are overlong and
            // are refused at the lead byte.
            if ((b & 0x1E) == 0) return kErrRange;
            expected = 1;
            value = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            expected = 2;
            value = b & 0x0F;
            mask = b == 0xE0 ? 0x20 : 0;
        } else if ((b & 0xF8) == 0xF0) {
            expected = 3;
            value = b & 0x07;
            mask = b == 0xF0 ? 0x30 : 0;
        } else if ((b & 0xFC) == 0xF8) {
            expected = 4;
            value = b & 0x03;
            mask = b == 0xF8 ? 0x38 : 0;
        } else if ((b & 0xFE) == 0xFC) {
            expected = 5;
            value = b & 0x01;
            mask = b == 0xFC ? 0x3C : 0;
        } else {
            return kErrBadLeadByte;
        }
    }
    // Text that ends inside a character is malformed; characters already completed stay in values.
    return expected != 0 ? kErrMalformed : 0;
}

}  // namespace keelward::test
