// The firmware security store: reads and writes the Open Firmware security mode and
// password through the I/O registry, and tells whether the boot ROM knows security
// modes. Every operation obtains what it needs afresh and releases it before it
// returns; nothing is kept between calls.
#pragma once

#include "platform/IOKit/IORegistry.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace keelward {

// The protection the firmware enforces at start-up; travels as a UInt32.
enum SecurityMode : UInt32 {
    kNoSecurityMode = 0,         // "none"
    kDefaultDeviceOnlyMode = 1,  // "command": boots without the password only from the default device
    kFullSecurityMode = 2,       // "full"
};

// The firmware's spelling of each mode, indexed by its value.
inline constexpr std::array<const char*, 3> kSecurityModeSpellings = {"none", "command", "full"};

inline constexpr char kOptionsNodePath[] = "IODeviceTree:/options";
inline constexpr char kBootROMNodePath[] = "IODeviceTree:/rom/boot-rom";
inline constexpr char kSecurityModeProperty[] = "security-mode";
inline constexpr char kSecurityPasswordProperty[] = "security-password";
inline constexpr char kSecurityModesProperty[] = "security-modes";

// Every byte of a stored password is the typed byte exclusive-or this mask.
inline constexpr UInt8 kPasswordMask = 0x5D;

// Statuses of the store's own (all others are the registry's).
inline constexpr SInt32 kSecurityModeUnavailableErr = -98;  // the options node has no "security-mode"
inline constexpr SInt32 kPropertyNameUnavailableErr = -99;  // a property name could not be made

// Reads the firmware's mode into *outMode (when not null). A text other than the
// three spellings reads as kNoSecurityMode. Returns 0, also when there is no options
// node (then *outMode is untouched); -98 when the variable is missing, -99 when its
// name cannot be made; the registry's status when it cannot be reached, or when it
// fails to read the variable.
[[nodiscard]] SInt32 GetSecurityMode(UInt32* outMode);

// Writes the spelling of `inMode` as "security-mode". A value other than 0, 1, 2 is
// refused with kIOReturnBadArgument and nothing is written.
[[nodiscard]] UInt32 SaveMode(UInt32 inMode);

// Encodes the first `passwordlength` bytes of `newPassword` in place and writes them
// as "security-password"; the caller's buffer is left encoded whatever the outcome.
// The value ends at the password's NUL when that comes first. A password holding
// the mask byte (which would encode to a NUL and cut the stored value short) is
// refused with kIOReturnBadArgument and nothing is written.
[[nodiscard]] SInt32 SavePassword(UInt32 passwordlength, char* newPassword);

// Exclusive-or of each of the `inDataSize` bytes with the mask; its own inverse.
void XORBlockWithoutKey(UInt32 inDataSize, void* inData);

// Sets the options node's `propertyName` to the text `value` (Mac OS Roman). Returns
// the write's status; 0 without writing when there is no options node or a string
// cannot be made.
[[nodiscard]] SInt32 SaveOpenFirmwareProperty(const char* propertyName, const char* value);

// One firmware variable of a batch: its name and its new value, a string (text
// variables) or data object owned by the caller.
struct FirmwareVariableChange {
    const char* name;
    CFTypeRef value;
};

// Writes every variable of `changes` to the options node in one transaction: 0 when
// all of them have been set; any other status means none has (the NVRAM image gets
// one lock and one replacement, the NVRAM device one write and one commit request).
// A name given more than once ends with its last value. Like
// SaveOpenFirmwareProperty: the registry's status when it cannot be reached, 0
// without writing when there is no options node or a name cannot be made;
// kIOReturnBadArgument for a null value.
[[nodiscard]] SInt32 SaveOpenFirmwareProperties(std::span<const FirmwareVariableChange> changes);

// Whether the boot ROM node carries "security-modes".
Boolean HasRecentBootROM();

// ---- The rules every program applies before it changes the firmware's settings ----
//
// A wrong password or mode locks the owner out at the next start-up, so each program
// (the window, its firmware service, keelwardctl) refuses what the firmware's prompt
// could not take, through these functions and no copy of them.

// The mode of an exact spelling ("none", "command", "full"); nothing for any other
// text, other letter case included.
std::optional<UInt32> SecurityModeFromSpelling(std::string_view spelling);

inline constexpr std::size_t kMinimumPasswordLength = 2;   // characters, the window's minimum too
inline constexpr std::size_t kMaximumPasswordLength = 99;  // Mac OS Roman bytes

// Why a change of the settings is refused; kSettingsAcceptable when it is not.
enum class SettingsProblem : UInt8 {
    kSettingsAcceptable = 0,
    kUnknownMode,                // not one of the three modes
    kPasswordEmpty,              // no characters at all
    kPasswordTooShort,           // fewer than kMinimumPasswordLength characters
    kPasswordTooLong,            // more than kMaximumPasswordLength bytes
    kPasswordControlCharacter,   // a line end, tab or other control character: no key types it
    kPasswordMaskCharacter,      // "]", which the encoding turns into the end of the stored value
    kPasswordNotMacRoman,        // a character Mac OS Roman lacks, or bytes that are not UTF-8
    kProtectionWithoutPassword,  // "command" or "full" with no password stored or given
};

// One English sentence saying what is wrong and what is allowed, for messages and
// service errors; empty for kSettingsAcceptable.
const char* DescribeSettingsProblem(SettingsProblem problem);

// Checks a password given in Mac OS Roman, as the firmware stores and its prompt
// compares it (not yet encoded).
SettingsProblem CheckPassword(std::span<const char> macRoman);

// Converts a password typed as UTF-8 (a command line, a descriptor, a terminal) into
// Mac OS Roman in `out`, NUL-terminated, and checks it with CheckPassword. `outLength`
// receives the byte count on success. Writes only inside `out`; on a refusal `out`
// holds zeros. Keeps no other copy of the password.
SettingsProblem PasswordFromUTF8(std::span<const char> utf8, std::span<char, kMaximumPasswordLength + 1> out,
                                 std::size_t& outLength);

// Whether the firmware holds a password (a "security-password" that is not empty).
// Returns the registry's status; *outIsSet is written only on success.
[[nodiscard]] SInt32 GetPasswordIsSet(Boolean* outIsSet);

// Whether `macRoman` is the stored password, compared in time that does not depend on
// where they differ. Returns the registry's status; kIOReturnNotFound when no
// password is stored. *outMatches is written only on success.
[[nodiscard]] SInt32 VerifyPassword(std::span<const char> macRoman, Boolean* outMatches);

// A change of the security settings: the mode, the password, or both.
struct SecuritySettingsChange {
    enum class Password : UInt8 { kKeep, kSet, kClear };
    std::optional<UInt32> mode;  // nothing: keep the stored mode
    Password password = Password::kKeep;
    std::span<const char> newPassword;  // with kSet: the plain password in Mac OS Roman
};

// The first rule `change` breaks, given whether a password is stored now.
SettingsProblem CheckSecuritySettingsChange(const SecuritySettingsChange& change, bool passwordStored);

// Checks `change` and saves it in one transaction: the mode and the (encoded)
// password land together or not at all; kClear stores an empty password. A refusal
// returns kIOReturnBadArgument with the rule in *outProblem (when not null) and
// writes nothing; otherwise *outProblem is kSettingsAcceptable and the status is the
// registry's. The caller's password is not changed.
[[nodiscard]] SInt32 SaveSecuritySettings(const SecuritySettingsChange& change, SettingsProblem* outProblem);

}  // namespace keelward
