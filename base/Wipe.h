// Wiping memory that held a secret (a password, or what encodes or stores one), so
// that no copy of it stays behind once the memory is given back. For the project's
// own layers and programs; not installed.
#pragma once

#include <cstddef>
#include <ranges>
#include <string.h>  // explicit_bzero

namespace keelward {

// Overwrites `size` bytes at `bytes` with zeros, in a way the compiler may not drop.
// `bytes` may be null when `size` is 0.
inline void Wipe(void* bytes, std::size_t size) {
    if (size != 0) explicit_bzero(bytes, size);
}

// Overwrites every element of a contiguous range (an array, a std::string, a
// std::vector) with zeros; its size stays.
template <std::ranges::contiguous_range Range>
void Wipe(Range& range) {
    Wipe(std::ranges::data(range), std::ranges::size(range) * sizeof(std::ranges::range_value_t<Range>));
}

// Wipes a range when the scope ends, whichever way the scope is left: whatever the
// range holds by then (a container that has grown, or been moved from, included).
template <std::ranges::contiguous_range Range>
class WipeOnExit {
public:
    explicit WipeOnExit(Range& range) : mRange(range) {}
    ~WipeOnExit() { Wipe(mRange); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Range& mRange;
};

}  // namespace keelward
