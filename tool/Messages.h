// What keelwardctl says: one line on stderr for each failure (what failed, on which
// store, what to do), and the --status report on stdout.
#pragma once

#include "StoreChoice.h"
#include "app/store/FirmwareSecurityStore.h"

#include <string>

namespace keelward {

// "keelwardctl: <message>".
void ReportError(const std::string& message);
// A usage error, with the pointer to --help.
void ReportUsageError(const std::string& message);
// A rule refused the settings; `source` names where the password came from, or null.
void ReportRefusal(SettingsProblem problem, const char* source);
// The store failed with `status` while `doing` ("cannot read", "nothing was written to").
void ReportStoreFailure(SInt32 status, const StoreChoice& store, const char* doing);
// A write went to the scratch image, which no firmware reads.
void ReportScratchWrite(const StoreChoice& store);
// --verify found no match.
void ReportMismatch(const StoreChoice& store, const char* why);

struct StatusReport {
    const char* mode;
    bool passwordSet;
    const StoreChoice& store;
    bool bootROMKnowsModes;
};
// key=value lines, or one JSON object; never the password.
void PrintStatus(const StatusReport& report, bool json);

}  // namespace keelward
