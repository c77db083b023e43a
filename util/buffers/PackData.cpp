/*
 * A richer record format: big- and little-endian integers of 1 to 4 bytes, runs of bytes copied,
 * reversed or translated between the Mac and Latin-1 character tables, Pascal and C strings, fixed
 * text fields, and fixed fields chosen by digit or symbol letters. PackDataList writes into the
 * caller's buffer and returns the bytes written; UnpackDataList moves a PackedInput cursor through
 * the record, copies each field into caller storage and returns the bytes consumed. Both return -1
 * on an unknown letter, and unpacking also stops at the first field that does not fit. Packing
 * translates Mac to Latin-1 and unpacking does the reverse, so a round trip keeps the text.
 */
#include <keelward/buffers/PackData.h>
#include "util/buffers/PackingInternal.h"

#include <keelward/Endian.h>
#include <keelward/strings/Latin1MacTables.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace keelward {

namespace {

// The packers' failure result, kept apart from any byte count, which is never negative.
constexpr SInt32 kFailed = -1;

// How the bytes of a run or a fixed field travel between record and memory.
enum class Transfer { kCopy, kReverse, kTranslate };

// The fixed fields: "1" to "9" as they are, "@" to "(" two to nine bytes reversed.
struct FixedField {
    UInt32 width;  // 0 for a letter that is no fixed-field directive
    Transfer transfer;
};

// Examples: '4' is four bytes copied, '$' is four bytes reversed, '(' is nine bytes reversed.
constexpr FixedField FixedDirective(char inLetter) {
    if (inLetter >= '1' && inLetter <= '9') return {UInt32(inLetter - '0'), Transfer::kCopy};
    constexpr std::array<char, 8> kReversed{'@', '#', '$', '%', '^', '&', '*', '('};
    for (std::size_t i = 0; i < kReversed.size(); ++i) {
        if (kReversed[i] == inLetter) return {static_cast<UInt32>(i + 2), Transfer::kReverse};
    }
    return {0, Transfer::kCopy};
}

// Moves `inCount` bytes the way `inTransfer` says; `inTable` translates for kTranslate.
// The blocks must not overlap.
void TransferBytes(const UInt8* inSource, UInt32 inCount, UInt8* outDest, Transfer inTransfer,
                   const std::array<UInt8, 256>& inTable) {
    switch (inTransfer) {
        case Transfer::kCopy:
            if (inCount != 0) std::memcpy(outDest, inSource, inCount);
            break;
        case Transfer::kReverse:
            MemReverseCopy(inSource, inCount, outDest);
            break;
        case Transfer::kTranslate:
            // Each byte indexes the 256-entry table, so any byte value has a translation.
            for (UInt32 i = 0; i < inCount; ++i) outDest[i] = inTable[inSource[i]];
            break;
    }
}

// A byte count as the packers' signed result; -1 if it does not fit.
SInt32 CountResult(std::ptrdiff_t inCount) { return inCount > INT32_MAX ? kFailed : static_cast<SInt32>(inCount); }

// ---- Packing: each directive family writes its field at `out` and returns its end.

// n, N and l: a count, then the bytes.
UInt8* PackRun(UInt8* out, Transfer inTransfer, ArgumentList& ioArgs) {
    // The count argument comes before the pointer, matching UnpackRun.
    const UInt32 count = ioArgs.Integer();
    TransferBytes(ioArgs.Pointer<const UInt8>(), count, out, inTransfer, kMacToLatin1Table);
    return out + count;
}

// p: the length byte and that many characters.
UInt8* PackPascalString(UInt8* out, const UInt8* inString) {
    // The length byte is copied too: a length of 5 copies 6 bytes.
    const std::size_t length = std::size_t{inString[0]} + 1;
    std::memcpy(out, inString, length);
    return out + length;
}

// s: the string and its NUL.
UInt8* PackCString(UInt8* out, const char* inString) {
    const std::size_t length = std::strlen(inString) + 1;
    std::memcpy(out, inString, length);
    return out + length;
}

// ---- Unpacking: each directive family reads its field from `ioInput` and answers
// whether it fitted.

template <typename T>
void Store(T* outDest, UInt32 inValue) {
    // A null destination skips the store, so a field can be read past without keeping it.
    if (outDest != nullptr) *outDest = static_cast<T>(inValue);
}

// b h t w big-endian, H T W little-endian, stored as T.
template <typename T>
bool UnpackInteger(PackedInput& ioInput, UInt32 inWidth, bool inBigEndian, T* outValue) {
    // Three-byte fields from t and T are assembled in a UInt32.
    if (ioInput.Remaining() < inWidth) return false;
    const UInt32 value =
        inBigEndian ? endian::ReadBig<UInt32>(ioInput.at, inWidth) : endian::ReadLittle<UInt32>(ioInput.at, inWidth);
    Store(outValue, value);
    ioInput.at += inWidth;
    return true;
}

// A fixed field of `inCount` bytes.
bool UnpackBytes(PackedInput& ioInput, UInt32 inCount, Transfer inTransfer, UInt8* outDest) {
    if (ioInput.Remaining() < inCount) return false;
    // The table is the reverse of the one packing uses.
    if (outDest != nullptr) TransferBytes(ioInput.at, inCount, outDest, inTransfer, kLatin1ToMacTable);
    ioInput.at += inCount;
    return true;
}

// n, N and l: a count, then the bytes.
bool UnpackRun(PackedInput& ioInput, Transfer inTransfer, ArgumentList& ioArgs) {
    const UInt32 count = ioArgs.Integer();
    return UnpackBytes(ioInput, count, inTransfer, ioArgs.Pointer<UInt8>());
}

// p: a length byte and that many characters, shortened to fit `inCapacity`.
bool UnpackPascalString(PackedInput& ioInput, UInt32 inCapacity, UInt8* outDest) {
    // Checks that the length byte and then its characters are present; the first test keeps
    // Remaining() - 1 from wrapping. Example: 4 bytes left with a length byte of 5 fails.
    if (ioInput.Remaining() < 1 || ioInput.Remaining() - 1 < ioInput.at[0]) return false;
    const UInt32 length = ioInput.at[0];
    if (outDest != nullptr && inCapacity != 0) {
        // Example: length 10 and capacity 6 store 5 characters after the length byte, 6 bytes in
        // all. A capacity of 0 writes nothing.
        const UInt32 stored = length < inCapacity ? length : inCapacity - 1;
        outDest[0] = static_cast<UInt8>(stored);
        std::memcpy(outDest + 1, ioInput.at + 1, stored);
    }
    // The cursor always skips the whole field, however much was stored.
    ioInput.at += length + 1;
    return true;
}

// s: a string with its NUL, cut to `inCapacity` bytes.
bool UnpackCString(PackedInput& ioInput, UInt32 inCapacity, char* outDest) {
    const std::optional<std::size_t> found = ioInput.StringLength();
    if (!found) return false;
    const std::size_t length = *found + 1;
    if (outDest != nullptr) std::memcpy(outDest, ioInput.at, std::min<std::size_t>(length, inCapacity));
    ioInput.at += length;
    return true;
}

// S: a text field of `inFieldSize` bytes, stored terminated in `inCapacity` bytes. The
// text comes only from the bytes of the field that the data holds.
bool UnpackTextField(PackedInput& ioInput, UInt32 inFieldSize, UInt32 inCapacity, char* outDest) {
    // Clipped to the bytes the data holds, so a short field is never read past its end.
    const std::size_t available = std::min<std::size_t>(inFieldSize, ioInput.Remaining());
    if (outDest != nullptr && inCapacity != 0) {
        // One byte is kept for the terminator. Example: field 8, 5 bytes left, capacity 4 gives a
        // limit of 3, stores up to 3 characters plus NUL, then fails because 5 < 8.
        const std::size_t limit = std::min<std::size_t>(available, inCapacity - 1);
        const void* nul = limit != 0 ? std::memchr(ioInput.at, 0, limit) : nullptr;
        const std::size_t copied = nul != nullptr ? static_cast<const UInt8*>(nul) - ioInput.at : limit;
        if (copied != 0) std::memcpy(outDest, ioInput.at, copied);
        outDest[copied] = '\0';
    }
    // The destination is written even when the field runs short, before the failure is returned.
    if (available < inFieldSize) return false;
    ioInput.at += inFieldSize;
    return true;
}

}  // namespace

// Reverses in place, with the pointers meeting in the middle; the middle byte of an odd length
// stays where it is.
void MemReverse(void* ioBlock, UInt32 inLength) {
    auto* bytes = static_cast<UInt8*>(ioBlock);
    if (inLength < 2) return;
    for (UInt8 *front = bytes, *back = bytes + inLength - 1; front < back; ++front, --back) std::swap(*front, *back);
}

void MemReverseCopy(const void* inSource, UInt32 inCount, void* outDest) {
    const auto* source = static_cast<const UInt8*>(inSource);
    auto* dest = static_cast<UInt8*>(outDest);
    // "ABC" becomes "CBA"; the source is read from its end, so the blocks must not overlap.
    for (UInt32 i = 0; i < inCount; ++i) dest[i] = source[inCount - 1 - i];
}

SInt32 PackDataList(void* outBuffer, const char* inFormat, va_list inArgs) {
    ArgumentList args(inArgs);
    auto* const start = static_cast<UInt8*>(outBuffer);
    UInt8* out = start;
    for (const char* format = inFormat; *format != '\0'; ++format) {
        switch (const char letter = *format) {
            case 'b':
                out = endian::WriteBig(out, 1, args.Integer());
                break;
            case 'h':
                out = endian::WriteBig(out, 2, args.Integer());
                break;
            case 't':
                out = endian::WriteBig(out, 3, args.Integer());
                break;
            case 'w':
                out = endian::WriteBig(out, 4, args.Integer());
                break;
            case 'H':
                out = endian::WriteLittle(out, 2, args.Integer());
                break;
            case 'T':
                out = endian::WriteLittle(out, 3, args.Integer());
                break;
            case 'W':
                out = endian::WriteLittle(out, 4, args.Integer());
                break;
            case 'n':
                out = PackRun(out, Transfer::kCopy, args);
                break;
            case 'N':
                out = PackRun(out, Transfer::kReverse, args);
                break;
            case 'l':
                out = PackRun(out, Transfer::kTranslate, args);
                break;
            case 'p':
                out = PackPascalString(out, args.Pointer<const UInt8>());
                break;
            case 's':
                out = PackCString(out, args.Pointer<const char>());
                break;
            default: {
                const FixedField fixed = FixedDirective(letter);
                // Every letter not listed, a space included, fails here; bytes already written
                // stay in the buffer.
                if (fixed.width == 0) return kFailed;
                // A fixed field always takes exactly its width from the argument pointer.
                TransferBytes(args.Pointer<const UInt8>(), fixed.width, out, fixed.transfer, kMacToLatin1Table);
                out += fixed.width;
                break;
            }
        }
    }
    // Example: "hW" gives 2 + 4 = 6.
    return CountResult(out - start);
}

SInt32 PackData(void* outBuffer, const char* inFormat, ...) {
    va_list args;
    va_start(args, inFormat);
    const SInt32 result = PackDataList(outBuffer, inFormat, args);
    va_end(args);
    return result;
}

SInt32 UnpackDataList(UInt32 inSize, const void* inData, const char* inFormat, va_list inArgs) {
    ArgumentList args(inArgs);
    const auto* const start = static_cast<const UInt8*>(inData);
    PackedInput input{start, start + inSize};
    for (const char* format = inFormat; *format != '\0'; ++format) {
        bool fitted = false;
        switch (const char letter = *format) {
            case 'b':
                fitted = UnpackInteger(input, 1, true, args.Pointer<UInt8>());
                break;
            case 'h':
                fitted = UnpackInteger(input, 2, true, args.Pointer<UInt16>());
                break;
            case 't':
                fitted = UnpackInteger(input, 3, true, args.Pointer<UInt32>());
                break;
            case 'w':
                fitted = UnpackInteger(input, 4, true, args.Pointer<UInt32>());
                break;
            case 'H':
                fitted = UnpackInteger(input, 2, false, args.Pointer<UInt16>());
                break;
            case 'T':
                fitted = UnpackInteger(input, 3, false, args.Pointer<UInt32>());
                break;
            case 'W':
                fitted = UnpackInteger(input, 4, false, args.Pointer<UInt32>());
                break;
            case 'n':
                fitted = UnpackRun(input, Transfer::kCopy, args);
                break;
            case 'N':
                fitted = UnpackRun(input, Transfer::kReverse, args);
                break;
            case 'l':
                fitted = UnpackRun(input, Transfer::kTranslate, args);
                break;
            case 'p': {
                // p takes the capacity of its destination before the pointer.
                const UInt32 capacity = args.Integer();
                fitted = UnpackPascalString(input, capacity, args.Pointer<UInt8>());
                break;
            }
            case 's': {
                const UInt32 capacity = args.Integer();
                fitted = UnpackCString(input, capacity, args.Pointer<char>());
                break;
            }
            case 'S': {
                // S takes the field size, then the capacity, then the pointer.
                const UInt32 fieldSize = args.Integer();
                const UInt32 capacity = args.Integer();
                fitted = UnpackTextField(input, fieldSize, capacity, args.Pointer<char>());
                break;
            }
            default: {
                const FixedField fixed = FixedDirective(letter);
                // A width of 0 fails before any pointer argument is taken.
                fitted = fixed.width != 0 && UnpackBytes(input, fixed.width, fixed.transfer, args.Pointer<UInt8>());
                break;
            }
        }
        // Fields stored before the failure stay stored.
        if (!fitted) return kFailed;
    }
    // The count consumed may be less than inSize when the format ends early.
    return CountResult(input.at - start);
}

SInt32 UnpackData(UInt32 inSize, const void* inData, const char* inFormat, ...) {
    va_list args;
    va_start(args, inFormat);
    const SInt32 result = UnpackDataList(inSize, inData, inFormat, args);
    va_end(args);
    return result;
}

}  // namespace keelward
