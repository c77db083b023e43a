// Wiping what held a password, for the store and the programs that hand it one.
#pragma once

#include <cstddef>
#include <string.h>  // explicit_bzero

namespace keelward {

// Overwrites `size` bytes at `bytes` with zeros, in a way the compiler may not drop.
inline void Wipe(void* bytes, std::size_t size) { explicit_bzero(bytes, size); }

// Wipes a buffer when it goes out of scope, whichever way the scope is left.
class WipeOnExit {
public:
    WipeOnExit(void* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    ~WipeOnExit() { Wipe(bytes_, size_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* bytes_;
    std::size_t size_;
};

}  // namespace keelward
