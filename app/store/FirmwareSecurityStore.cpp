#include "FirmwareSecurityStore.h"

#include <keelward/Wipe.h>
#include <keelward/platform/IOKit/IOObjectOwner.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace keelward {
namespace {

constexpr std::size_t kModeTextSize = 50;
constexpr std::size_t kBootROMPropertySize = 100;

CFStringRef MakeString(const char* text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman);
}

// A variable's value is made as a secret, wiped when its last holder releases it:
// the password is one, and wiping a mode's spelling costs next to nothing.
CFStringRef MakeValueString(const char* text) {
    return CFStringCreateSecretWithCString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman);
}

// Encodes the first `passwordlength` bytes of `newPassword` in place and makes the
// value to store: only the password's own bytes, never what lies after its NUL, and
// never bytes left unencoded when the count is shorter than the text. Sets `status`
// to kIOReturnBadArgument for a password holding the mask byte (it would encode to
// a NUL and cut the stored value short), to kIOReturnNoMemory when the value cannot
// be made; the value is then null.
CFStringRef EncodePassword(UInt32 passwordlength, char* newPassword, SInt32& status) {
    status = kIOReturnBadArgument;
    if (newPassword == nullptr) return nullptr;
    const std::size_t length = strnlen(newPassword, passwordlength);
    XORBlockWithoutKey(passwordlength, newPassword);
    if (std::memchr(newPassword, 0, length) != nullptr) return nullptr;
    try {
        std::string encoded(newPassword, length);
        CFStringRef value = MakeValueString(encoded.c_str());
        Wipe(encoded.data(), encoded.size());
        status = value != nullptr ? kIOReturnSuccess : kIOReturnNoMemory;
        return value;
    } catch (const std::bad_alloc&) {
        status = kIOReturnNoMemory;
        return nullptr;
    }
}

}  // namespace

void XORBlockWithoutKey(UInt32 inDataSize, void* inData) {
    auto* bytes = static_cast<UInt8*>(inData);
    for (UInt32 i = 0; i < inDataSize; ++i) bytes[i] ^= kPasswordMask;
}

SInt32 GetSecurityMode(UInt32* outMode) {
    char modeString[kModeTextSize] = "bad";
    UInt32 mode = kNoSecurityMode;

    mach_port_t masterPort = MACH_PORT_NULL;
    if (const kern_return_t status = IOMasterPort(bootstrap_port, &masterPort); status != kIOReturnSuccess) {
        return status;
    }
    const IOObjectOwner options(IORegistryEntryFromPath(masterPort, kOptionsNodePath));
    if (!options) return 0;
    const CFOwned<CFStringRef> name(MakeString(kSecurityModeProperty));
    if (!name) return kPropertyNameUnavailableErr;
    const CFOwned<CFTypeRef> value(IORegistryEntryCreateCFProperty(options.get(), name.get(), kCFAllocatorDefault, 0));
    if (!value) return kSecurityModeUnavailableErr;

    // Unchecked on purpose: a value that is no string or does not fit leaves "bad",
    // which matches no mode.
    (void)CFStringGetCString(static_cast<CFStringRef>(value.get()), modeString, sizeof modeString,
                             kCFStringEncodingMacRoman);
    if (modeString[0] != '\0') {
        if (std::strcmp(modeString, kSecurityModeSpellings[kNoSecurityMode]) == 0) {
            mode = kNoSecurityMode;
        } else if (std::strcmp(modeString, kSecurityModeSpellings[kFullSecurityMode]) == 0) {
            mode = kFullSecurityMode;
        } else if (std::strcmp(modeString, kSecurityModeSpellings[kDefaultDeviceOnlyMode]) == 0) {
            mode = kDefaultDeviceOnlyMode;
        }
    }
    if (outMode != nullptr) *outMode = mode;
    return 0;
}

UInt32 SaveMode(UInt32 inMode) {
    if (inMode >= kSecurityModeSpellings.size()) return static_cast<UInt32>(kIOReturnBadArgument);
    return static_cast<UInt32>(SaveOpenFirmwareProperty(kSecurityModeProperty, kSecurityModeSpellings[inMode]));
}

SInt32 SavePassword(UInt32 passwordlength, char* newPassword) {
    SInt32 status;
    const CFOwned<CFStringRef> value(EncodePassword(passwordlength, newPassword, status));
    if (!value) return status;
    const FirmwareVariableChange change{kSecurityPasswordProperty, value.get()};
    return SaveOpenFirmwareProperties(std::span(&change, 1));
}

SInt32 SaveModeAndPassword(UInt32 inMode, UInt32 passwordlength, char* newPassword) {
    SInt32 status;
    const CFOwned<CFStringRef> password(EncodePassword(passwordlength, newPassword, status));
    if (inMode >= kSecurityModeSpellings.size()) return kIOReturnBadArgument;
    if (!password) return status;
    const CFOwned<CFStringRef> mode(MakeValueString(kSecurityModeSpellings[inMode]));
    if (!mode) return kIOReturnNoMemory;
    const FirmwareVariableChange changes[] = {{kSecurityModeProperty, mode.get()},
                                              {kSecurityPasswordProperty, password.get()}};
    return SaveOpenFirmwareProperties(changes);
}

SInt32 SaveOpenFirmwareProperty(const char* propertyName, const char* value) {
    // Mac OS Roman gives every byte a character: the value can only fail for want of
    // memory, and then nothing is written, as for a name that cannot be made.
    const CFOwned<CFStringRef> text(MakeValueString(value));
    if (!text) return 0;
    const FirmwareVariableChange change{propertyName, text.get()};
    return SaveOpenFirmwareProperties(std::span(&change, 1));
}

SInt32 SaveOpenFirmwareProperties(std::span<const FirmwareVariableChange> changes) {
    mach_port_t masterPort = MACH_PORT_NULL;
    if (const kern_return_t status = IOMasterPort(bootstrap_port, &masterPort); status != kIOReturnSuccess) {
        return status;
    }
    const IOObjectOwner options(IORegistryEntryFromPath(masterPort, kOptionsNodePath));
    if (!options) return 0;
    try {
        std::vector<CFOwned<CFStringRef>> names;
        std::vector<IORegistryPropertyChange> batch;
        names.reserve(changes.size());
        batch.reserve(changes.size());
        for (const FirmwareVariableChange& change : changes) {
            if (change.value == nullptr) return kIOReturnBadArgument;
            CFOwned<CFStringRef> name(MakeString(change.name));
            if (!name) return 0;
            batch.push_back(IORegistryPropertyChange{name.get(), change.value});
            names.push_back(std::move(name));
        }
        return IORegistryEntrySetCFPropertyBatch(options.get(), batch.data(), static_cast<UInt32>(batch.size()));
    } catch (const std::bad_alloc&) {
        return kIOReturnNoMemory;
    }
}

Boolean HasRecentBootROM() {
    mach_port_t masterPort = MACH_PORT_NULL;
    if (IOMasterPort(MACH_PORT_NULL, &masterPort) != kIOReturnSuccess) return false;
    const IOObjectOwner bootROM(IORegistryEntryFromPath(masterPort, kBootROMNodePath));
    if (!bootROM) return false;
    char buffer[kBootROMPropertySize];
    UInt32 size = sizeof buffer;
    return IORegistryEntryGetProperty(bootROM.get(), kSecurityModesProperty, buffer, &size) == kIOReturnSuccess;
}

}  // namespace keelward
