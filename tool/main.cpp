// keelwardctl: sets the firmware password and security mode from the command line
// ("-pass<password>", "-mode<mode>", glued to their values) in one transaction,
// then prints the mode the firmware holds; --status, --verify and --clear for an
// administrator. Every failure says on stderr what failed, on which store, and what
// to do; the exit status is 0 only when everything asked for was done.
#include "CommandLine.h"
#include "Messages.h"
#include "OpenFirmwareProperties.h"
#include "PasswordInput.h"
#include "StoreChoice.h"
#include "app/store/FirmwareSecurityStore.h"

#include "base/Wipe.h"
#include "platform/Firmware/FirmwareRegistry.h"
#include <keelward/platform/CoreFoundation/CFBundle.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace keelward {
namespace {

constexpr int kUsageExitStatus = 2;
constexpr int kMismatchExitStatus = 1;

// An exit status keeps only the low 8 bits; a failure whose low byte is 0 must not
// read as success.
int ExitStatusFor(SInt32 result) {
    if (result == 0) return 0;
    const int low = result & 0xFF;
    return low != 0 ? low : 1;
}

// Takes the password the run gives, when the "-pass" argument (already converted
// into `out` as `argument`) gave none: the descriptor, else (for --password) the
// terminal. `given` says whether there was one.
PasswordInputResult TakePassword(const CommandLine& line, const PasswordInputResult& argument, PasswordText& out,
                                 bool& given) {
    given = true;
    if (line.password != nullptr) return argument;
    if (HasPasswordDescriptor()) return ReadPasswordFromDescriptor(out);
    if (line.askPassword) return PromptForPassword("New firmware password: ", /*confirm=*/true, out);
    given = false;
    PasswordInputResult none;
    none.read = true;
    return none;
}

// Ends the printed mode: with a line end only on a terminal, so that scripts can
// compare the text.
void EndModeLine() {
    if (::isatty(STDOUT_FILENO) == 1) std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints the stored mode and returns the status of reading it; says why it cannot be
// read, unless `quiet` (a failure already reported says it).
SInt32 PrintMode(const StoreChoice& store, bool quiet = false) {
    const SInt32 status = PrintSecurityMode();
    EndModeLine();
    if (status != kIOReturnSuccess && !quiet) ReportStoreFailure(status, store, "cannot read the security mode from");
    return status;
}

// A rule refused the run before anything was written: says why, and prints the mode
// the firmware still holds, as every run that could have written does.
int RefuseSettings(SettingsProblem problem, const StoreChoice& store, const char* source = nullptr) {
    ReportRefusal(problem, source);
    (void)PrintMode(store, /*quiet=*/true);
    return ExitStatusFor(kIOReturnBadArgument);
}

int RunStatus(const CommandLine& line, const StoreChoice& store) {
    UInt32 mode = kNoSecurityMode;
    Boolean passwordSet = false;
    SInt32 status = GetSecurityMode(&mode);
    // A variable that is missing leaves the firmware's own default, none.
    if (status == kSecurityModeUnavailableErr) status = kIOReturnSuccess;
    if (status == kIOReturnSuccess) status = GetPasswordIsSet(&passwordSet);
    if (status != kIOReturnSuccess) {
        ReportStoreFailure(status, store, "cannot read");
        return ExitStatusFor(status);
    }
    PrintStatus({kSecurityModeSpellings[mode], passwordSet != 0, store, HasRecentBootROM() != 0}, line.json);
    return 0;
}

int RunVerify(const StoreChoice& store) {
    PasswordText candidate;
    PasswordInputResult input;
    if (HasPasswordDescriptor()) {
        input = ReadPasswordFromDescriptor(candidate);
    } else {
        input = PromptForPassword("Firmware password: ", /*confirm=*/false, candidate);
    }
    // A candidate the firmware could never have stored cannot match; say so plainly.
    if (!input.read && input.error.empty()) {
        ReportMismatch(store, "no password the firmware can hold was given");
        return kMismatchExitStatus;
    }
    if (!input.read) {
        ReportError(input.error);
        return ExitStatusFor(kIOReturnBadArgument);
    }
    Boolean matches = false;
    const SInt32 status = VerifyPassword(candidate.View(), &matches);
    if (status == kIOReturnNotFound) {
        ReportMismatch(store, "no password is stored");
        return kMismatchExitStatus;
    }
    if (status != kIOReturnSuccess) {
        ReportStoreFailure(status, store, "cannot read the password from");
        return ExitStatusFor(status);
    }
    if (matches == 0) {
        ReportMismatch(store, "the password does not match the stored one");
        return kMismatchExitStatus;
    }
    return 0;
}

// Saves `change`, then prints the mode; returns the exit status.
int SaveAndPrint(const SecuritySettingsChange& change, const StoreChoice& store) {
    SInt32 result = kIOReturnSuccess;
    const bool writes = change.mode || change.password != SecuritySettingsChange::Password::kKeep;
    if (writes) {
        SettingsProblem problem = SettingsProblem::kSettingsAcceptable;
        result = SaveSecuritySettings(change, &problem);
        if (problem != SettingsProblem::kSettingsAcceptable) {
            ReportRefusal(problem, nullptr);
        } else if (result != kIOReturnSuccess) {
            ReportStoreFailure(result, store, "nothing was written to");
        } else if (store.kind == StoreChoice::Kind::kScratch) {
            ReportScratchWrite(store);
        }
    }
    // The printed mode is what the firmware holds, whatever the writes returned; a
    // store that cannot be read fails the run even when nothing was written.
    const SInt32 readStatus = PrintMode(store, /*quiet=*/result != kIOReturnSuccess);
    if (result == kIOReturnSuccess) result = readStatus;
    return ExitStatusFor(result);
}

int RunSet(const CommandLine& line, const StoreChoice& store, const PasswordInputResult& argument,
           PasswordText& password) {
    SecuritySettingsChange change;
    if (line.mode) {
        change.mode = SecurityModeFromSpelling(*line.mode);
        if (!change.mode) return RefuseSettings(SettingsProblem::kUnknownMode, store);
    }
    bool given = false;
    PasswordInputResult input = TakePassword(line, argument, password, given);
    // A protecting mode with no password stored: ask for one rather than refuse.
    if (input.read && !given && change.mode && *change.mode != kNoSecurityMode && CanPrompt()) {
        Boolean stored = true;
        if (GetPasswordIsSet(&stored) == kIOReturnSuccess && stored == 0) {
            std::fprintf(stderr, "The mode %s needs a firmware password, and none is stored.\n",
                         kSecurityModeSpellings[*change.mode]);
            given = true;
            input = PromptForPassword("New firmware password: ", /*confirm=*/true, password);
        }
    }
    if (!input.read) {
        if (!input.error.empty()) {
            ReportError(input.error + "; nothing was written");
            (void)PrintMode(store, /*quiet=*/true);
            return ExitStatusFor(kIOReturnBadArgument);
        }
        const char* source = line.password != nullptr  ? "-pass"
                             : HasPasswordDescriptor() ? kPasswordDescriptorVariable
                                                       : nullptr;
        return RefuseSettings(input.problem, store, source);
    }
    if (given) {
        change.password = SecuritySettingsChange::Password::kSet;
        change.newPassword = password.View();
    }
    return SaveAndPrint(change, store);
}

int Run(int argc, char** argv) {
    CommandLine line;
    const std::optional<std::string> usageError = ParseCommandLine(argc, argv, line);
    // The password argument is read below, then wiped in place, so that the command
    // line shows it no longer; on a usage error it is wiped unread.
    PasswordText password;
    PasswordInputResult argumentInput;
    if (line.password != nullptr) {
        const std::size_t length = std::strlen(line.password);
        if (!usageError && line.verb == Verb::kSet) argumentInput = PasswordFromArgument(line.password, password);
        Wipe(line.password, length);
    }
    if (line.verb == Verb::kHelp) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (line.verb == Verb::kVersion) {
        std::printf("keelwardctl (Keelward) %s\n", KEELWARD_VERSION);
        return 0;
    }
    if (usageError) {
        ReportUsageError(*usageError);
        return kUsageExitStatus;
    }
    // A password to read needs somewhere to read it from.
    const bool reads = line.verb == Verb::kVerify || (line.verb == Verb::kSet && line.askPassword);
    if (reads && !HasPasswordDescriptor() && !CanPrompt()) {
        ReportUsageError(std::string(line.askPassword ? "--password" : "--verify") +
                         " reads the password at a terminal, or from the descriptor KEELWARD_PASSWORD_FD names");
        return kUsageExitStatus;
    }
    const StoreChoice store = ChooseStore(line.nvram);
    // Every registry call of the run goes to the store just chosen.
    IORegistrySetBackend(MakeFirmwareRegistry());
    // A missing device means the driver is not loaded; nothing must stand in for it.
    if (store.kind == StoreChoice::Kind::kFirmware && ::access(store.path.c_str(), F_OK) != 0) {
        ReportStoreFailure(kIOReturnNotFound, store, "cannot use");
        if (line.verb == Verb::kSet || line.verb == Verb::kClear) {
            std::fputs("bad", stdout);
            EndModeLine();
        }
        return ExitStatusFor(kIOReturnNotFound);
    }
    switch (line.verb) {
        case Verb::kStatus:
            return RunStatus(line, store);
        case Verb::kVerify:
            return RunVerify(store);
        case Verb::kClear:
            return SaveAndPrint({kNoSecurityMode, SecuritySettingsChange::Password::kClear, {}}, store);
        default:
            break;
    }
    return RunSet(line, store, argumentInput, password);
}

}  // namespace
}  // namespace keelward

int main(int argc, char** argv) {
    // The program's own version, for the library's version calls. Unchecked on
    // purpose: the program runs the same without it.
    (void)keelward::CFBundleSetMainBundleInfoValue("CFBundleShortVersionString", KEELWARD_VERSION);
    // It handles the firmware password, as given and as stored: a core dump or a
    // debugger of the same user must not find it in memory.
    ::prctl(PR_SET_DUMPABLE, 0);
    return keelward::Run(argc, argv);
}
