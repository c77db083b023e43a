// Pieces both binary packers share. Not part of the installed interface.
#pragma once

#include <keelward/Base.h>

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <optional>

namespace keelward {

// The part of a record that is still to be read.
struct PackedInput {
    const UInt8* at;
    const UInt8* end;

    std::size_t Remaining() const { return static_cast<std::size_t>(end - at); }

    // The length of the string at `at` up to its NUL; nullopt when no NUL comes before `end`.
    std::optional<std::size_t> StringLength() const {
        const std::size_t remaining = Remaining();
        const void* nul = remaining != 0 ? std::memchr(at, 0, remaining) : nullptr;
        if (nul == nullptr) return std::nullopt;
        return static_cast<std::size_t>(static_cast<const UInt8*>(nul) - at);
    }
};

// Keeps its own copy of the caller's list, so that helpers may consume it freely.
// Integers arrive promoted to int, addresses as pointers, each with its own type.
class ArgumentList {
public:
    explicit ArgumentList(va_list inArgs) { va_copy(mArgs, inArgs); }
    ~ArgumentList() { va_end(mArgs); }
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;

    UInt32 Integer() { return va_arg(mArgs, unsigned int); }
    template <typename T>
    T* Pointer() {
        return static_cast<T*>(va_arg(mArgs, void*));
    }

private:
    va_list mArgs;
};

}  // namespace keelward
