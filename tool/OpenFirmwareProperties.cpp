#include "OpenFirmwareProperties.h"

#include "platform/IOKit/IOObjectOwner.h"

#include <cstdio>

namespace keelward {
namespace {

constexpr std::size_t kModeTextSize = 50;

}  // namespace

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
