/*
 * Packs and unpacks big-endian records described by format strings, and measures a record before
 * packing it. The letters b, h and w are 1-, 2- and 4-byte integers, i is an integer of given
 * width, n is a counted run of bytes, s is a NUL-terminated string, and spaces are ignored.
 * PackedSize, Pack and Unpack read their variadic arguments through ArgumentList in the same order
 * for each letter, so one format describes all three calls. Unpack moves a PackedInput cursor
 * through the data and hands out pointers into it for n and s, instead of copying.
 */
#include <keelward/buffers/Pack.h>
#include "util/buffers/PackingInternal.h"

#include <keelward/Endian.h>

#include <cstddef>
#include <cstring>

namespace keelward {

using endian::ReadBig;
using endian::WriteBig;

namespace {

// The integer directives b, h, w and i: a big-endian field of `inWidth` bytes.
template <typename T>
SInt32 UnpackInteger(PackedInput& ioInput, UInt32 inWidth, T* outValue) {
    // The length check comes before any read, so short data is rejected without touching bytes
    // past the end.
    if (ioInput.Remaining() < inWidth) return kErrShortData;
    // A null output pointer skips the field while still advancing past it.
    if (outValue != nullptr) *outValue = static_cast<T>(ReadBig<UInt32>(ioInput.at, inWidth));
    ioInput.at += inWidth;
    return kNoErr;
}

// The n directive: `inCount` bytes, handed out where they lie.
SInt32 UnpackBytes(PackedInput& ioInput, UInt32 inCount, const UInt8** outBytes) {
    if (ioInput.Remaining() < inCount) return kErrShortData;
    // The pointer stays valid only as long as the input data does.
    if (outBytes != nullptr) *outBytes = ioInput.at;
    ioInput.at += inCount;
    return kNoErr;
}

// The s directive: a NUL-terminated string, handed out where it lies with its length.
SInt32 UnpackString(PackedInput& ioInput, const char** outString, UInt32* outLength) {
    const std::optional<std::size_t> length = ioInput.StringLength();
    // An empty result, with no string found, counts as short data.
    if (!length) return kErrShortData;
    if (outString != nullptr) *outString = reinterpret_cast<const char*>(ioInput.at);
    if (outLength != nullptr) *outLength = static_cast<UInt32>(*length);
    // The + 1 steps over the NUL.
    ioInput.at += *length + 1;
    return kNoErr;
}

}  // namespace

// Must take arguments exactly as PackVAList does for each letter, or the size and the packed
// record disagree.
SInt32 PackedSizeVAList(UInt32* outSize, const char* inFormat, va_list inArgs) {
    ArgumentList args(inArgs);
    // 64-bit total so that a record past 4 GiB is reported as kErrRange instead of wrapping.
    UInt64 total = 0;
    for (const char* format = inFormat; *format != '\0'; ++format) {
        switch (*format) {
            case ' ':
                break;
            case 'b':
                args.Integer();
                total += 1;
                break;
            case 'h':
                args.Integer();
                total += 2;
                break;
            case 'w':
                args.Integer();
                total += 4;
                break;
            case 'i':
                // For i the first argument is the width and the second the value.
                total += args.Integer();
                args.Integer();  // the value is not needed to measure
                break;
            case 'n':
                total += args.Integer();
                args.Pointer<const void>();
                break;
            case 's':
                // The NUL is counted: "abc" gives 4.
                total += std::strlen(args.Pointer<const char>()) + 1;
                break;
            default:
                // An unknown letter returns before outSize is written.
                return kErrUnsupported;
        }
    }
    if (total > UINT32_MAX) return kErrRange;
    if (outSize != nullptr) *outSize = static_cast<UInt32>(total);
    return kNoErr;
}

SInt32 PackedSize(UInt32* outSize, const char* inFormat, ...) {
    va_list args;
    va_start(args, inFormat);
    const SInt32 status = PackedSizeVAList(outSize, inFormat, args);
    va_end(args);
    return status;
}

// The output must hold the size that PackedSize reports for the same format and arguments.
SInt32 PackVAList(void* outBuffer, UInt32 /*inBufferSize*/, UInt32* outSize, const char* inFormat, va_list inArgs) {
    ArgumentList args(inArgs);
    auto* const start = static_cast<UInt8*>(outBuffer);
    UInt8* out = start;
    for (const char* format = inFormat; *format != '\0'; ++format) {
        switch (*format) {
            case ' ':
                break;
            case 'b':
                // WriteBig returns the end of the field; 'h' with 0x1234 writes 12 34.
                out = WriteBig(out, 1, args.Integer());
                break;
            case 'h':
                out = WriteBig(out, 2, args.Integer());
                break;
            case 'w':
                out = WriteBig(out, 4, args.Integer());
                break;
            case 'i': {
                const UInt32 count = args.Integer();
                out = WriteBig(out, count, args.Integer());
                break;
            }
            case 'n': {
                const UInt32 count = args.Integer();
                const auto* source = args.Pointer<const void>();
                // A zero count skips memcpy, so the source pointer need not be valid then.
                if (count != 0) std::memcpy(out, source, count);
                out += count;
                break;
            }
            case 's': {
                const auto* string = args.Pointer<const char>();
                const std::size_t length = std::strlen(string) + 1;
                std::memcpy(out, string, length);
                out += length;
                break;
            }
            default:
                return kErrUnsupported;
        }
    }
    // Example: "b h s" with the string "hi" writes 1 + 2 + 3 = 6 bytes.
    if (outSize != nullptr) *outSize = static_cast<UInt32>(out - start);
    return kNoErr;
}

SInt32 Pack(void* outBuffer, UInt32 inBufferSize, UInt32* outSize, const char* inFormat, ...) {
    va_list args;
    va_start(args, inFormat);
    const SInt32 status = PackVAList(outBuffer, inBufferSize, outSize, inFormat, args);
    va_end(args);
    return status;
}

// Stops at the first directive that fails; values written for earlier fields stay written.
SInt32 UnpackVAList(const void* inData, UInt32 inSize, const char* inFormat, va_list inArgs) {
    ArgumentList args(inArgs);
    const auto* data = static_cast<const UInt8*>(inData);
    PackedInput input{data, data + inSize};
    for (const char* format = inFormat; *format != '\0'; ++format) {
        SInt32 status = kNoErr;
        switch (*format) {
            case ' ':
                break;
            case 'b':
                // The pointer argument is consumed even when it is null, which keeps later
                // arguments aligned.
                status = UnpackInteger(input, 1, args.Pointer<UInt8>());
                break;
            case 'h':
                status = UnpackInteger(input, 2, args.Pointer<UInt16>());
                break;
            case 'w':
                status = UnpackInteger(input, 4, args.Pointer<UInt32>());
                break;
            case 'i': {
                const UInt32 count = args.Integer();
                status = UnpackInteger(input, count, args.Pointer<UInt32>());
                break;
            }
            case 'n': {
                const UInt32 count = args.Integer();
                status = UnpackBytes(input, count, args.Pointer<const UInt8*>());
                break;
            }
            case 's': {
                auto* string = args.Pointer<const char*>();
                // s takes two arguments: where to put the string pointer, then where to put its
                // length.
                status = UnpackString(input, string, args.Pointer<UInt32>());
                break;
            }
            default:
                return kErrUnsupported;
        }
        if (status != kNoErr) return status;
    }
    return kNoErr;
}

SInt32 Unpack(const void* inData, UInt32 inSize, const char* inFormat, ...) {
    va_list args;
    va_start(args, inFormat);
    const SInt32 status = UnpackVAList(inData, inSize, inFormat, args);
    va_end(args);
    return status;
}

// Returns inCount even when it is out of range and nothing was written.
SInt32 PackN(void* outDest, SInt32 inCount, UInt32 inValue) {
    if (inCount >= 1 && inCount <= 4)
        WriteBig(static_cast<UInt8*>(outDest), static_cast<std::size_t>(inCount), inValue);
    return inCount;
}

// A width outside 1 to 4 gives 0; bytes 01 02 with count 2 give 0x0102.
UInt32 UnpackN(const void* inSource, UInt32 inCount) {
    if (inCount < 1 || inCount > 4) return 0;
    return ReadBig<UInt32>(static_cast<const UInt8*>(inSource), inCount);
}

}  // namespace keelward
