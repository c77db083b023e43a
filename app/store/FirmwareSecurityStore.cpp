#include "FirmwareSecurityStore.h"

#include "base/Wipe.h"
#include "platform/IOKit/IOObjectOwner.h"

#include <algorithm>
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

// The next code point of strict UTF-8 at `text[i]` (advancing `i`), or nothing for a
// malformed, overlong or surrogate sequence, or one beyond U+10FFFF.
std::optional<char32_t> NextCodePoint(std::span<const char> text, std::size_t& i) {
    const auto byte = [&](std::size_t at) { return static_cast<UInt8>(text[at]); };
    const UInt8 lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t count;
    char32_t point;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1, point = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2, point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3, point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - i - 1 < count) return std::nullopt;
    for (std::size_t k = 1; k <= count; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
    i += count + 1;
    return point;
}

bool IsControlByte(UInt8 byte) { return byte < 0x20 || byte == 0x7F; }

// The stored password as the firmware holds it (encoded), in a buffer the caller
// wipes. Returns the registry's status: kIOReturnNotFound when there is none,
// kIOReturnNoSpace for one longer than any password this system stores.
struct StoredPassword {
    char bytes[256];
    UInt32 size = sizeof bytes;
    ~StoredPassword() { Wipe(bytes); }
};
SInt32 CopyStoredPassword(StoredPassword& out) {
    mach_port_t masterPort = MACH_PORT_NULL;
    if (const kern_return_t status = IOMasterPort(bootstrap_port, &masterPort); status != kIOReturnSuccess) {
        return status;
    }
    const IOObjectOwner options(IORegistryEntryFromPath(masterPort, kOptionsNodePath));
    if (!options) return kIOReturnNotFound;
    return IORegistryEntryGetProperty(options.get(), kSecurityPasswordProperty, out.bytes, &out.size);
}

}  // namespace

std::optional<UInt32> SecurityModeFromSpelling(std::string_view spelling) {
    for (UInt32 mode = 0; mode < kSecurityModeSpellings.size(); ++mode) {
        if (spelling == kSecurityModeSpellings[mode]) return mode;
    }
    return std::nullopt;
}

const char* DescribeSettingsProblem(SettingsProblem problem) {
    switch (problem) {
        case SettingsProblem::kSettingsAcceptable:
            return "";
        case SettingsProblem::kUnknownMode:
            return "the security mode must be none, command or full";
        case SettingsProblem::kPasswordEmpty:
            return "the password is empty";
        case SettingsProblem::kPasswordTooShort:
            return "the password must have at least 2 characters";
        case SettingsProblem::kPasswordTooLong:
            return "the password must not be longer than 99 characters";
        case SettingsProblem::kPasswordControlCharacter:
            return "the password holds a line end, tab or other control character, which the firmware's prompt "
                   "cannot take";
        case SettingsProblem::kPasswordMaskCharacter:
            return "the password holds \"]\", which the firmware cannot store";
        case SettingsProblem::kPasswordNotMacRoman:
            return "the password holds a character the firmware cannot store (only Mac OS Roman characters, "
                   "written as UTF-8, can be typed at its prompt)";
        case SettingsProblem::kProtectionWithoutPassword:
            return "the modes command and full need a password, and none is stored or given";
    }
    return "the settings are not allowed";
}

SettingsProblem CheckPassword(std::span<const char> macRoman) {
    if (macRoman.empty()) return SettingsProblem::kPasswordEmpty;
    if (macRoman.size() < kMinimumPasswordLength) return SettingsProblem::kPasswordTooShort;
    if (macRoman.size() > kMaximumPasswordLength) return SettingsProblem::kPasswordTooLong;
    for (const char c : macRoman) {
        const auto byte = static_cast<UInt8>(c);
        if (IsControlByte(byte)) return SettingsProblem::kPasswordControlCharacter;
        if (byte == kPasswordMask) return SettingsProblem::kPasswordMaskCharacter;
    }
    return SettingsProblem::kSettingsAcceptable;
}

SettingsProblem PasswordFromUTF8(std::span<const char> utf8, std::span<char, kMaximumPasswordLength + 1> out,
                                 std::size_t& outLength) {
    std::fill(out.begin(), out.end(), '\0');
    std::size_t length = 0;
    SettingsProblem problem = SettingsProblem::kSettingsAcceptable;
    for (std::size_t i = 0; i < utf8.size() && problem == SettingsProblem::kSettingsAcceptable;) {
        const std::optional<char32_t> point = NextCodePoint(utf8, i);
        std::optional<UInt8> byte;
        if (point && *point <= 0xFFFF) byte = CFUnicodeToMacRoman(static_cast<UniChar>(*point));
        if (!byte) {
            // A control character is the likelier mistake to name (a pasted line end).
            problem = point && *point < 0x80 ? SettingsProblem::kPasswordControlCharacter
                                             : SettingsProblem::kPasswordNotMacRoman;
        } else if (length == kMaximumPasswordLength) {
            problem = SettingsProblem::kPasswordTooLong;
        } else {
            out[length++] = static_cast<char>(*byte);
        }
    }
    if (problem == SettingsProblem::kSettingsAcceptable) problem = CheckPassword(out.first(length));
    if (problem != SettingsProblem::kSettingsAcceptable) {
        Wipe(out.data(), out.size());
        return problem;
    }
    outLength = length;
    return problem;
}

SInt32 GetPasswordIsSet(Boolean* outIsSet) {
    StoredPassword stored;
    const SInt32 status = CopyStoredPassword(stored);
    if (status != kIOReturnSuccess && status != kIOReturnNotFound && status != kIOReturnNoSpace) return status;
    if (outIsSet != nullptr) *outIsSet = status == kIOReturnNoSpace || (status == kIOReturnSuccess && stored.size > 0);
    return kIOReturnSuccess;
}

SInt32 VerifyPassword(std::span<const char> macRoman, Boolean* outMatches) {
    StoredPassword stored;
    const SInt32 status = CopyStoredPassword(stored);
    if (status == kIOReturnNoSpace) {
        // Longer than any password that can be given: none matches it.
        if (outMatches != nullptr) *outMatches = false;
        return kIOReturnSuccess;
    }
    if (status != kIOReturnSuccess) return status;
    if (stored.size == 0) return kIOReturnNotFound;
    // Every byte of both is looked at, whatever their lengths, so that the time taken
    // tells nothing of where they differ.
    const std::size_t length = std::max<std::size_t>(stored.size, macRoman.size());
    UInt8 difference = stored.size == macRoman.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const auto storedByte = static_cast<UInt8>(i < stored.size ? stored.bytes[i] : 0);
        const auto givenByte = static_cast<UInt8>(i < macRoman.size() ? macRoman[i] ^ kPasswordMask : 0);
        difference = static_cast<UInt8>(difference | (storedByte ^ givenByte));
    }
    if (outMatches != nullptr) *outMatches = difference == 0;
    return kIOReturnSuccess;
}

SettingsProblem CheckSecuritySettingsChange(const SecuritySettingsChange& change, bool passwordStored) {
    using Password = SecuritySettingsChange::Password;
    if (change.mode && *change.mode >= kSecurityModeSpellings.size()) return SettingsProblem::kUnknownMode;
    if (change.password == Password::kSet) {
        if (const SettingsProblem problem = CheckPassword(change.newPassword);
            problem != SettingsProblem::kSettingsAcceptable) {
            return problem;
        }
    }
    const bool passwordAfter =
        change.password == Password::kSet || (change.password == Password::kKeep && passwordStored);
    const bool protects = change.mode && *change.mode != kNoSecurityMode;
    // Neither a new protecting mode nor a cleared password may leave the firmware
    // asking for a password it does not have.
    if (!passwordAfter && (protects || (!change.mode && change.password == Password::kClear))) {
        return SettingsProblem::kProtectionWithoutPassword;
    }
    return SettingsProblem::kSettingsAcceptable;
}

SInt32 SaveSecuritySettings(const SecuritySettingsChange& change, SettingsProblem* outProblem) {
    using Password = SecuritySettingsChange::Password;
    if (outProblem != nullptr) *outProblem = SettingsProblem::kSettingsAcceptable;
    Boolean passwordStored = false;
    // Only a change that could leave a protecting mode without a password needs to
    // know: choosing "none", or giving a password, is never refused for want of one
    // (and a registry that keeps the password to itself can still take it).
    const bool couldLeaveNoPassword =
        change.password != Password::kSet &&
        (change.mode ? *change.mode != kNoSecurityMode : change.password == Password::kClear);
    if (couldLeaveNoPassword) {
        if (const SInt32 status = GetPasswordIsSet(&passwordStored); status != kIOReturnSuccess) return status;
    }
    if (const SettingsProblem problem = CheckSecuritySettingsChange(change, passwordStored != 0);
        problem != SettingsProblem::kSettingsAcceptable) {
        if (outProblem != nullptr) *outProblem = problem;
        return kIOReturnBadArgument;
    }
    CFOwned<CFStringRef> mode;
    CFOwned<CFStringRef> password;
    std::vector<FirmwareVariableChange> changes;
    try {
        if (change.mode) {
            mode.reset(MakeValueString(kSecurityModeSpellings[*change.mode]));
            if (!mode) return kIOReturnNoMemory;
            changes.push_back({kSecurityModeProperty, mode.get()});
        }
        if (change.password != Password::kKeep) {
            // A copy of the caller's password, encoded in place as SavePassword does.
            char encoded[kMaximumPasswordLength + 1] = {};
            const WipeOnExit wipe(encoded);
            const std::size_t length = change.password == Password::kSet ? change.newPassword.size() : 0;
            std::copy_n(change.newPassword.data(), length, encoded);
            SInt32 status;
            password.reset(EncodePassword(static_cast<UInt32>(length), encoded, status));
            if (!password) return status;
            changes.push_back({kSecurityPasswordProperty, password.get()});
        }
    } catch (const std::bad_alloc&) {
        return kIOReturnNoMemory;
    }
    return SaveOpenFirmwareProperties(changes);
}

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
    if (!value) {
        // A variable that is missing is not one that could not be read (a registry
        // behind a service that failed): only the first may read as no mode.
        char unused[kModeTextSize];
        UInt32 size = sizeof unused;
        const kern_return_t status = IORegistryEntryGetProperty(options.get(), kSecurityModeProperty, unused, &size);
        return status == kIOReturnSuccess || status == kIOReturnNotFound || status == kIOReturnNoSpace
                   ? kSecurityModeUnavailableErr
                   : status;
    }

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
