// The firmware service's names on the system bus, shared by the service and the
// window that calls it; org.keelward.Firmware1.xml describes the interface.
//
// Methods of kFirmwareServiceInterface:
//   GetSecuritySettings() -> (i status, u mode, b password_set)
//       the store's GetSecurityMode and GetPasswordIsSet; anyone may ask; never the
//       password itself
//   HasRecentBootROM() -> b                  the store's HasRecentBootROM; anyone may ask
//   SaveSecuritySettings(s mode, s password, ay new_password) -> i status
//       one change in one transaction (the store's SaveSecuritySettings): `mode` is
//       "none", "command", "full", or "" to keep the stored one; `password` is
//       "keep", "set" (then `new_password` holds it, plain Mac OS Roman bytes, not
//       encoded) or "clear"; `new_password` is empty unless "set". The status is
//       the store's.
// A save first checks the rules every program applies; a change that breaks one is
// answered with the rule's error (below) and writes nothing. It then asks polkit
// whether the caller may perform the firmware security action, letting polkit
// prompt the caller's user; a refusal is kFirmwareServiceNotAuthorizedError and
// writes nothing. A caller (its connection, or its user over all of that user's
// connections) may have kFirmwareServiceMaximumPendingPerConnection
// (kFirmwareServiceMaximumPendingPerUser) saves waiting for polkit; more are
// answered kFirmwareServiceTooManyPendingError at once.
#pragma once

#include "app/store/FirmwareSecurityStore.h"

#include <array>
#include <utility>

namespace keelward {

inline constexpr char kFirmwareServiceName[] = "org.keelward.Firmware1";
inline constexpr char kFirmwareServicePath[] = "/org/keelward/Firmware1";
inline constexpr char kFirmwareServiceInterface[] = "org.keelward.Firmware1";

inline constexpr char kFirmwareServiceNotAuthorizedError[] = "org.keelward.Firmware1.Error.NotAuthorized";
// polkit could not be asked, or failed; nothing is written.
inline constexpr char kFirmwareServiceAuthorityError[] = "org.keelward.Firmware1.Error.AuthorityUnavailable";
// The caller already has as many saves waiting for polkit as it may; nothing is written.
inline constexpr char kFirmwareServiceTooManyPendingError[] =
    "org.keelward.Firmware1.Error.TooManyPendingAuthorizations";
// `password` is none of "keep", "set", "clear", or a password comes with another.
inline constexpr char kFirmwareServiceInvalidArgsError[] = "org.freedesktop.DBus.Error.InvalidArgs";

// The spellings of SaveSecuritySettings' `password` argument.
inline constexpr char kFirmwareServiceKeepPassword[] = "keep";
inline constexpr char kFirmwareServiceSetPassword[] = "set";
inline constexpr char kFirmwareServiceClearPassword[] = "clear";

// Well below the system bus's 128 pending replies per connection, which the
// service's own connection to polkit counts against: no caller can use them up.
inline constexpr int kFirmwareServiceMaximumPendingPerConnection = 4;
inline constexpr int kFirmwareServiceMaximumPendingPerUser = 8;
inline constexpr int kFirmwareServiceMaximumPending = 64;

// The error each broken rule is answered with.
inline constexpr auto kFirmwareServiceRuleErrors = std::to_array<std::pair<SettingsProblem, const char*>>({
    {SettingsProblem::kUnknownMode, "org.keelward.Firmware1.Error.UnknownMode"},
    {SettingsProblem::kPasswordEmpty, "org.keelward.Firmware1.Error.PasswordEmpty"},
    {SettingsProblem::kPasswordTooShort, "org.keelward.Firmware1.Error.PasswordTooShort"},
    {SettingsProblem::kPasswordTooLong, "org.keelward.Firmware1.Error.PasswordTooLong"},
    {SettingsProblem::kPasswordControlCharacter, "org.keelward.Firmware1.Error.PasswordControlCharacter"},
    {SettingsProblem::kPasswordMaskCharacter, "org.keelward.Firmware1.Error.PasswordMaskCharacter"},
    {SettingsProblem::kPasswordNotMacRoman, "org.keelward.Firmware1.Error.PasswordNotMacRoman"},
    {SettingsProblem::kProtectionWithoutPassword, "org.keelward.Firmware1.Error.ProtectionWithoutPassword"},
});

// The error name of `problem`; null for kSettingsAcceptable.
constexpr const char* FirmwareServiceRuleError(SettingsProblem problem) {
    for (const auto& [rule, name] : kFirmwareServiceRuleErrors) {
        if (rule == problem) return name;
    }
    return nullptr;
}

}  // namespace keelward
