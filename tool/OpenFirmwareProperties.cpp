#include "OpenFirmwareProperties.h"

#include <keelward/platform/IOKit/IOObjectOwner.h>

#include <cstdio>
#include <new>

namespace keelward {
namespace {

constexpr std::size_t kModeTextSize = 50;

}  // namespace

StagedFirmwareWrites::~StagedFirmwareWrites() {
    for (const CFOwned<CFTypeRef>& value : values_) {
        if (CFGetTypeID(value.get()) == CFDataGetTypeID()) CFDataWipeBytes(static_cast<CFDataRef>(value.get()));
    }
}

SInt32 StagedFirmwareWrites::AddString(const char* propertyName, const char* value) {
    return Add(propertyName, CFStringCreateWithCString(kCFAllocatorDefault, value, kCFStringEncodingMacRoman));
}

SInt32 StagedFirmwareWrites::AddData(const char* propertyName, const void* bytes, SInt32 count) {
    return Add(propertyName, CFDataCreate(kCFAllocatorDefault, static_cast<const UInt8*>(bytes), count));
}

SInt32 StagedFirmwareWrites::Add(const char* propertyName, CFTypeRef value) {
    CFOwned<CFTypeRef> owned(value);
    if (!owned) return kIOReturnNoMemory;
    try {
        changes_.reserve(changes_.size() + 1);
        values_.push_back(std::move(owned));
        changes_.push_back(FirmwareVariableChange{propertyName, value});
    } catch (const std::bad_alloc&) {
        return kIOReturnNoMemory;
    }
    return kIOReturnSuccess;
}

SInt32 StagedFirmwareWrites::Commit() const {
    if (changes_.empty()) return kIOReturnSuccess;
    return SaveOpenFirmwareProperties(changes_);
}

SInt32 PrintSecurityMode() {
    char modeText[kModeTextSize] = "bad";
    mach_port_t masterPort = MACH_PORT_NULL;
    kern_return_t status = IOMasterPort(bootstrap_port, &masterPort);
    if (status == kIOReturnSuccess) {
        const IOObjectOwner options(IORegistryEntryFromPath(masterPort, kOptionsNodePath));
        if (options) {
            const CFOwned<CFStringRef> name(
                CFStringCreateWithCString(kCFAllocatorDefault, kSecurityModeProperty, kCFStringEncodingMacRoman));
            if (name) {
                const CFOwned<CFTypeRef> value(
                    IORegistryEntryCreateCFProperty(options.get(), name.get(), kCFAllocatorDefault, 0));
                // Unchecked on purpose: a text that does not fit the buffer is not
                // converted, and "bad" stays.
                if (value) {
                    (void)CFStringGetCString(static_cast<CFStringRef>(value.get()), modeText, sizeof modeText,
                                             kCFStringEncodingMacRoman);
                } else {
                    // A missing variable is no failure of the store; one it cannot
                    // read (copies that disagree) is.
                    char unused[kModeTextSize];
                    UInt32 size = sizeof unused;
                    const kern_return_t why =
                        IORegistryEntryGetProperty(options.get(), kSecurityModeProperty, unused, &size);
                    if (why != kIOReturnNotFound && why != kIOReturnNoSpace) status = why;
                }
            }
        }
    }
    std::fputs(modeText, stdout);
    std::fflush(stdout);
    return status;
}

}  // namespace keelward
