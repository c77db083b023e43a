// The firmware service's names on the system bus, shared by the service and the
// window that calls it.
//
// Methods of kFirmwareServiceInterface:
//   GetSecurityMode() -> (i status, u mode)  the store's GetSecurityMode; anyone may ask
//   HasRecentBootROM() -> b                  the store's HasRecentBootROM; anyone may ask
//   SetSecurityMode(u mode) -> i status      the store's SaveMode
//   SetSecurityPassword(ay encoded) -> i status
//       writes "security-password": the password already encoded with the mask,
//       1 to 99 bytes, none of them zero
// Both setters ask polkit whether the caller may perform the firmware security
// action, on every call, letting polkit prompt the caller's user; a refusal is the
// error kFirmwareServiceNotAuthorizedError and writes nothing.
#pragma once

namespace keelward {

inline constexpr char kFirmwareServiceName[] = "org.keelward.Firmware1";
inline constexpr char kFirmwareServicePath[] = "/org/keelward/Firmware1";
inline constexpr char kFirmwareServiceInterface[] = "org.keelward.Firmware1";

inline constexpr char kFirmwareServiceNotAuthorizedError[] = "org.keelward.Firmware1.Error.NotAuthorized";
// polkit could not be asked, or failed; nothing is written.
inline constexpr char kFirmwareServiceAuthorityError[] = "org.keelward.Firmware1.Error.AuthorityUnavailable";

// The longest encoded password the service takes, the window's limit too.
inline constexpr unsigned kFirmwareServiceMaximumPasswordLength = 99;

}  // namespace keelward
