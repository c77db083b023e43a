// The I/O registry as the window sees it: the firmware options node and the boot
// ROM node, reached through the firmware service on the system bus, so that the
// window never opens the store itself and every change is authorized there.
#pragma once

#include "platform/IOKit/RegistryBackend.h"

#include <memory>

namespace keelward {

// Statuses of the registry behind the service, in the registry layer's range
// (IOKitStatus) and distinct from its own statuses and the store's.
// The service refused a change: polkit did not authorize this process.
inline constexpr IOReturn kFirmwareServiceNotAuthorizedErr = IOKitStatus(0x2C1);
// polkit could not be asked whether this process may change the settings.
inline constexpr IOReturn kFirmwareServiceAuthorityErr = IOKitStatus(0x2D8);
// No service answers on the system bus (not installed, or no system bus).
inline constexpr IOReturn kFirmwareServiceUnavailableErr = IOKitStatus(0x2ED);
// This user already has as many changes waiting for polkit as the service allows.
inline constexpr IOReturn kFirmwareServiceBusyErr = IOKitStatus(0x2D5);

// "/options" holds "security-mode" (read and written) and "security-password"
// (written only: reading it is kIOReturnNotPermitted); a batch of both is one save
// of the service, and a refusal by the service's rules is kIOReturnBadArgument.
// "/rom/boot-rom" holds "security-modes" when the service says the boot ROM knows
// security modes. Opening fails with kFirmwareServiceUnavailableErr
// when the service cannot be reached.
[[nodiscard]] std::shared_ptr<RegistryBackend> MakeFirmwareServiceRegistry();

}  // namespace keelward
