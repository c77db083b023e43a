// keelwardctl's printing of the mode the firmware holds.
#pragma once

#include <keelward/Base.h>

#include "app/store/FirmwareSecurityStore.h"

namespace keelward {

// Writes the stored "security-mode" text to standard output, unchanged and without
// a line end; "bad" when it cannot be read (also when it is longer than 49 bytes).
// Returns the registry's status when the store cannot be reached or read at all
// (missing, unreadable, corrupt), else 0, also when the variable is missing.
[[nodiscard]] SInt32 PrintSecurityMode();

}  // namespace keelward
