/*
 * Creates, reads and appends to the string objects of CFRuntimeInternal.h, whose text is kept as
 * UTF-16 code units. Byte input goes through CFDecodeBytes or CFDecodeBytesInto and byte output
 * through CFEncodeCharacters, so the encodings accepted are decided there. Of the create calls
 * here only CFStringCreateMutable makes a string that CFStringAppendCharacters will change. Bad
 * arguments and failed allocations end in a null result, false, zero or an unchanged string.
 */
#include "base/Wipe.h"
#include "platform/CoreFoundation/CFRuntimeInternal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace keelward {

namespace {

// Checks location and length without adding them, so huge values cannot overflow: with 5 units,
// location 3 and length 2 pass (2 <= 5 - 3), length 3 fails, and location 5 with length 0 passes
// as an empty range at the end.
bool RangeInside(const CFStringObject& string, CFRange range) {
    const auto length = static_cast<CFIndex>(string.characters.size());
    return range.location >= 0 && range.length >= 0 && range.location <= length &&
           range.length <= length - range.location;
}

// Null when decoding failed or when the object cannot be allocated.
CFStringRef MakeString(std::optional<std::u16string> text) {
    if (!text) return nullptr;
    return new (std::nothrow) CFStringObject(std::move(*text), false);
}

}  // namespace

CFTypeID CFStringGetTypeID() { return kCFRuntimeTypeString; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (cStr == nullptr) return nullptr;
    try {
        return MakeString(CFDecodeBytes(std::string_view(cStr), encoding));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CFStringObject::~CFStringObject() {
    if (wipesCharacters) Wipe(characters);
}

CFStringRef CFStringCreateSecretWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (cStr == nullptr) return nullptr;
    // Decoded straight into the string's own storage, so that the only copy is the
    // one its destructor wipes, whatever stops the decoding.
    auto* string = new (std::nothrow) CFStringObject(std::u16string(), false);
    if (string == nullptr) return nullptr;
    string->wipesCharacters = true;
    try {
        if (CFDecodeBytesInto(std::string_view(cStr), encoding, string->characters)) return string;
    } catch (const std::bad_alloc&) {
    }
    CFRelease(string);
    return nullptr;
}

// The unnamed Boolean argument is not used.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) {
    if (numBytes < 0 || (bytes == nullptr && numBytes != 0)) return nullptr;
    try {
        const std::string_view view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(numBytes));
        return MakeString(CFDecodeBytes(view, encoding));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if (numChars < 0 || (chars == nullptr && numChars != 0)) return nullptr;
    try {
        return MakeString(std::u16string(chars, chars + numChars));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// maxLength is only checked for sign; the string is never capped by it.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex maxLength) {
    if (maxLength < 0) return nullptr;
    return new (std::nothrow) CFStringObject(std::u16string(), true);
}

CFIndex CFStringGetLength(CFStringRef theString) {
    const CFStringObject* string = CFStringFromRef(theString);
    return string == nullptr ? 0 : static_cast<CFIndex>(string->characters.size());
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
    const CFStringObject* string = CFStringFromRef(theString);
    // An out-of-range request leaves the buffer untouched and gives no sign of it.
    if (string == nullptr || buffer == nullptr || !RangeInside(*string, range)) return;
    std::copy_n(string->characters.data() + range.location, range.length, buffer);
}

// Succeeds only when every unit encodes and the bytes plus a terminating NUL fit: five bytes need
// a bufferSize of at least 6. On failure the buffer is left unchanged.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    const CFStringObject* string = CFStringFromRef(theString);
    if (string == nullptr || buffer == nullptr || bufferSize <= 0) return false;
    try {
        const std::optional<std::string> bytes = CFEncodeCharacters(string->characters, encoding);
        if (!bytes || static_cast<CFIndex>(bytes->size()) >= bufferSize) return false;
        std::memcpy(buffer, bytes->data(), bytes->size());
        buffer[bytes->size()] = '\0';
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Returns the number of UTF-16 units converted and stores the bytes produced in usedBufLen; with a
// null buffer nothing is copied and maxBufLen sets no limit, which measures the size.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding, UInt8 lossByte, Boolean,
                         UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen) {
    const CFStringObject* string = CFStringFromRef(theString);
    CFIndex converted = 0;
    CFIndex used = 0;
    if (string != nullptr && RangeInside(*string, range) && maxBufLen >= 0) {
        try {
            // Code unit by code unit, so that a conversion that stops early reports
            // exactly what it converted (a surrogate pair travels as one unit).
            const std::u16string_view text(string->characters.data() + range.location,
                                           static_cast<std::size_t>(range.length));
            for (std::size_t i = 0; i < text.size();) {
                std::size_t take = 1;
                if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                    text[i + 1] <= 0xDFFF) {
                    take = 2;
                }
                const std::optional<std::string> bytes = CFEncodeCharacters(text.substr(i, take), encoding, lossByte);
                // Without a loss byte the first unit the encoding lacks stops the loop; the count
                // so far is still returned.
                if (!bytes) break;
                const auto size = static_cast<CFIndex>(bytes->size());
                if (buffer != nullptr) {
                    // A unit whose bytes do not all fit stops the loop, so no character is split:
                    // in UTF-8 with room for 3, "a" then "é" take 1 and 2 bytes and a following
                    // "€" is left out.
                    if (used + size > maxBufLen) break;
                    std::memcpy(buffer + used, bytes->data(), bytes->size());
                }
                used += size;
                converted += static_cast<CFIndex>(take);
                i += take;
            }
        } catch (const std::bad_alloc&) {
        }
    }
    if (usedBufLen != nullptr) *usedBufLen = used;
    return converted;
}

void CFStringAppendCharacters(CFMutableStringRef theString, const UniChar* chars, CFIndex numChars) {
    CFStringObject* string = CFStringFromRef(theString);
    // A zero or negative count appends nothing.
    if (string == nullptr || !string->mutableString || numChars <= 0 || chars == nullptr) return;
    try {
        string->characters.append(chars, static_cast<std::size_t>(numChars));
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace keelward
