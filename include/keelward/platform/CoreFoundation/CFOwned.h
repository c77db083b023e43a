// Ownership of one reference to a CoreFoundation object, released at scope end.
#pragma once

#include <keelward/platform/CoreFoundation/CFBase.h>

#include <utility>

#pragma GCC visibility push(default)
namespace keelward {

template <typename Ref>
class CFOwned {
public:
    CFOwned() noexcept = default;
    // Takes over a reference the caller obtained from a Create or Copy call.
    explicit CFOwned(Ref ref) noexcept : mRef(ref) {}
    CFOwned(CFOwned&& other) noexcept : mRef(std::exchange(other.mRef, nullptr)) {}
    CFOwned& operator=(CFOwned&& other) noexcept {
        if (this != &other) reset(std::exchange(other.mRef, nullptr));
        return *this;
    }
    CFOwned(const CFOwned&) = delete;
    CFOwned& operator=(const CFOwned&) = delete;
    ~CFOwned() { reset(); }

    Ref get() const noexcept { return mRef; }
    explicit operator bool() const noexcept { return mRef != nullptr; }
    void reset(Ref ref = nullptr) noexcept {
        if (mRef != nullptr) CFRelease(mRef);
        mRef = ref;
    }

private:
    Ref mRef = nullptr;
};

}  // namespace keelward
#pragma GCC visibility pop
