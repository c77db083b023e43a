// keelwardctl's staging of firmware variable writes, and the printing of the mode.
#pragma once

#include <keelward/Base.h>
#include <keelward/platform/CoreFoundation/CFOwned.h>

#include "FirmwareSecurityStore.h"

#include <vector>

namespace keelward {

// The writes that one run's arguments ask for, in the order they were given; they
// land together in one transaction or not at all.
class StagedFirmwareWrites {
public:
    StagedFirmwareWrites() = default;
    // Data values may hold a password: their bytes are wiped before release.
    ~StagedFirmwareWrites();
    StagedFirmwareWrites(const StagedFirmwareWrites&) = delete;
    StagedFirmwareWrites& operator=(const StagedFirmwareWrites&) = delete;

    // Stages `value` as text (Mac OS Roman) under `propertyName`. kIOReturnNoMemory
    // when the value cannot be made.
    [[nodiscard]] SInt32 AddString(const char* propertyName, const char* value);
    // Stages `count` raw bytes under `propertyName`. kIOReturnNoMemory when the value
    // cannot be made.
    [[nodiscard]] SInt32 AddData(const char* propertyName, const void* bytes, SInt32 count);

    // Writes everything staged in one transaction (SaveOpenFirmwareProperties); 0
    // without touching the store when nothing is staged.
    [[nodiscard]] SInt32 Commit() const;

private:
    [[nodiscard]] SInt32 Add(const char* propertyName, CFTypeRef value);

    std::vector<CFOwned<CFTypeRef>> values_;
    std::vector<FirmwareVariableChange> changes_;
};

// Writes the stored "security-mode" text to standard output, unchanged and without
// a line end; "bad" when it cannot be read (also when it is longer than 49 bytes).
// Returns the registry's status when the store cannot be reached or read at all
// (missing, unreadable, corrupt), else 0, also when the variable is missing.
[[nodiscard]] SInt32 PrintSecurityMode();

}  // namespace keelward
