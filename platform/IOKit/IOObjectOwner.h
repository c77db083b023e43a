// Ownership of one registry node reference, released at scope end.
#pragma once

#include "platform/IOKit/IORegistry.h"

#include <utility>

namespace keelward {

class IOObjectOwner {
public:
    explicit IOObjectOwner(io_object_t object = IO_OBJECT_NULL) noexcept : mObject(object) {}
    IOObjectOwner(IOObjectOwner&& other) noexcept : mObject(std::exchange(other.mObject, IO_OBJECT_NULL)) {}
    IOObjectOwner& operator=(IOObjectOwner&& other) noexcept {
        if (this != &other) {
            reset();
            mObject = std::exchange(other.mObject, IO_OBJECT_NULL);
        }
        return *this;
    }
    IOObjectOwner(const IOObjectOwner&) = delete;
    IOObjectOwner& operator=(const IOObjectOwner&) = delete;
    ~IOObjectOwner() { reset(); }

    io_object_t get() const noexcept { return mObject; }
    explicit operator bool() const noexcept { return mObject != IO_OBJECT_NULL; }
    void reset() noexcept {
        // Releasing fails only for a reference the registry never handed out.
        if (mObject != IO_OBJECT_NULL) (void)IOObjectRelease(mObject);
        mObject = IO_OBJECT_NULL;
    }

private:
    io_object_t mObject;
};

}  // namespace keelward
