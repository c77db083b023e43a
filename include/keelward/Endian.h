// Keelward base layer: reading and writing integers stored in a fixed byte order.
//
// Every function takes a plain byte pointer: no alignment is assumed and no object
// of another type is read through it, so the bytes may sit anywhere in a buffer.
// Values are assembled with shifts, which gives the same result on every host byte
// order and lets the compiler fold a fixed-width access into one load or store.
#pragma once

#include <keelward/Base.h>

#include <concepts>
#include <cstddef>

#pragma GCC visibility push(default)
namespace keelward::endian {

// Reads `inWidth` bytes as a big-endian number; above the width of T only the low
// bits are kept. A width of 0 reads 0.
template <std::unsigned_integral T>
constexpr T ReadBig(const UInt8* inBytes, std::size_t inWidth) noexcept {
    T value = 0;
    for (std::size_t i = 0; i < inWidth; ++i) value = static_cast<T>((value << 8) | inBytes[i]);
    return value;
}

// Reads `inWidth` bytes as a little-endian number; above the width of T only the low
// bits are kept. A width of 0 reads 0.
template <std::unsigned_integral T>
constexpr T ReadLittle(const UInt8* inBytes, std::size_t inWidth) noexcept {
    T value = 0;
    for (std::size_t i = inWidth; i > 0; --i) value = static_cast<T>((value << 8) | inBytes[i - 1]);
    return value;
}

// Writes `inValue` as a big-endian number of `inWidth` bytes, zero-extended beyond
// the width of T and truncated to its low bytes below it. Returns the end of the field.
template <std::unsigned_integral T>
constexpr UInt8* WriteBig(UInt8* outBytes, std::size_t inWidth, T inValue) noexcept {
    for (std::size_t i = inWidth; i > 0; --i) {
        const std::size_t shift = (i - 1) * 8;
        *outBytes++ = shift < sizeof(T) * 8 ? static_cast<UInt8>(inValue >> shift) : 0;
    }
    return outBytes;
}

// Writes `inValue` as a little-endian number of `inWidth` bytes, zero-extended beyond
// the width of T and truncated to its low bytes below it. Returns the end of the field.
template <std::unsigned_integral T>
constexpr UInt8* WriteLittle(UInt8* outBytes, std::size_t inWidth, T inValue) noexcept {
    for (std::size_t i = 0; i < inWidth; ++i) {
        const std::size_t shift = i * 8;
        *outBytes++ = shift < sizeof(T) * 8 ? static_cast<UInt8>(inValue >> shift) : 0;
    }
    return outBytes;
}

// The fixed-width forms: sizeof(T) bytes, e.g. ReadBig<UInt32>(p) or WriteLittle(p, UInt16{v}).
template <std::unsigned_integral T>
constexpr T ReadBig(const UInt8* inBytes) noexcept {
    return ReadBig<T>(inBytes, sizeof(T));
}

template <std::unsigned_integral T>
constexpr T ReadLittle(const UInt8* inBytes) noexcept {
    return ReadLittle<T>(inBytes, sizeof(T));
}

template <std::unsigned_integral T>
constexpr UInt8* WriteBig(UInt8* outBytes, T inValue) noexcept {
    return WriteBig(outBytes, sizeof(T), inValue);
}

template <std::unsigned_integral T>
constexpr UInt8* WriteLittle(UInt8* outBytes, T inValue) noexcept {
    return WriteLittle(outBytes, sizeof(T), inValue);
}

}  // namespace keelward::endian
#pragma GCC visibility pop
