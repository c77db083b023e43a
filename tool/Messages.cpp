/*
 * Turns keelwardctl's outcomes into text: one stderr line per failure, prefixed with the program
 * name, and the --status report on stdout. For a store failure, Explain first opens a device path
 * itself, so that an open error such as a missing driver or missing root is reported before the
 * registry's status. Otherwise it maps the status to advice that depends on the store kind and the
 * boot ROM. Refusals add hints that depend on where the password came from.
 */
#include "Messages.h"

#include "platform/Firmware/NvramStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace keelward {
namespace {

constexpr char kProgram[] = "keelwardctl";

// Any kind not listed, including kNamed, falls out of the switch and reads "named".
const char* StoreKindName(StoreChoice::Kind kind) {
    switch (kind) {
        case StoreChoice::Kind::kFirmware:
            return "firmware";
        case StoreChoice::Kind::kScratch:
            return "scratch";
        case StoreChoice::Kind::kNamed:
            break;
    }
    return "named";
}

// Why the firmware's device cannot be used, from opening it the way the store does.
std::string DeviceProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        // An empty text means the device opened, so Explain goes on to the status.
        return "";
    }
    // errno is read straight after the failed open, before any other call can change it.
    switch (errno) {
        case ENOENT:
            return "it does not exist: load the NVRAM driver with 'sudo modprobe nvram'";
        case ENODEV:
        case ENXIO:
            return "no NVRAM driver answers there: load it with 'sudo modprobe nvram' (on a PowerPC Mac)";
        case EACCES:
        case EPERM:
            // The same refusal suggests sudo only when the process is not already root.
            return ::geteuid() != 0 ? "the firmware's NVRAM needs root: run keelwardctl with sudo"
                                    : "permission denied";
        default:
            return std::strerror(errno);
    }
}

bool IsCharacterDevice(const std::string& path) {
    struct stat info;
    // stat follows links; a path that does not exist is not a device, so Explain treats it as an
    // image file.
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

std::string Explain(SInt32 status, const StoreChoice& store) {
    const bool firmware = store.kind == StoreChoice::Kind::kFirmware;
    // A named path that is a character device, such as --nvram=/dev/nvram, is probed like the
    // firmware.
    const bool device = firmware || IsCharacterDevice(store.path);
    if (device) {
        // A device problem replaces the registry status, so a missing device reads as "does not
        // exist" rather than the generic not-found text.
        if (std::string problem = DeviceProblem(store.path); !problem.empty()) return problem;
    }
    // A PC's /dev/nvram is the memory of its clock chip, not firmware variables.
    if (status == kIOReturnBadMedia && device && !store.openFirmwareMachine) {
        return "no Open Firmware NVRAM: this machine has no Open Firmware device tree (/proc/device-tree/options); "
               "it was left as it was";
    }
    switch (status) {
        case kIOReturnNotPermitted:
            // A non-empty NvramLastRefusal() text is more specific than the status and is shown
            // instead.
            if (!NvramLastRefusal().empty()) return "refused: " + NvramLastRefusal();
            return firmware && ::geteuid() != 0 ? "the firmware's NVRAM needs root: run keelwardctl with sudo"
                                                : "no permission to change it";
        case kIOReturnNotFound:
            return "it does not exist and cannot be created there (is its folder missing?)";
        case kIOReturnBadMedia:
            // On the firmware, bad media from a boot ROM without security modes means an
            // unsupported layout, not corruption.
            if (firmware && !HasRecentBootROM()) {
                return "not supported: this machine's boot ROM has no security modes, and its NVRAM is not in "
                       "the layout keelwardctl knows; it was left as it was";
            }
            return "it holds no NVRAM image keelwardctl can read (corrupt, not in the CHRP partition format, "
                   "or with copies of security-mode that disagree); it was left as it was";
        case kIOReturnCannotLock:
            return "another program has held it for more than ten seconds; try again";
        case kIOReturnNoSpace:
            return "the values do not fit the firmware's variable partition";
        case kIOReturnDeviceError:
            return "a write to the device failed part-way and its old bytes could not be shown to be back; "
                   "check with 'keelwardctl --status' before you restart";
        case kIOReturnIOError:
            return firmware ? "the NVRAM device could not be read or written, or refused to commit to flash"
                            : "it could not be read or written";
        case kIOReturnNoMemory:
            return "out of memory";
        default:
            break;
    }
    // Any other status is shown as its decimal number after "status".
    return "status " + std::to_string(status);
}

void PrintJsonString(const std::string& text) {
    std::fputc('"', stdout);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            std::printf("\\%c", c);
        } else if (byte < 0x20) {
            std::printf("\\u%04x", byte);
        } else {
            std::fputc(c, stdout);
        }
    }
    std::fputc('"', stdout);
}

}  // namespace

// Every other Report function ends here, so every failure line has the same prefix.
void ReportError(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str()); }

void ReportUsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(), kProgram);
}

void ReportRefusal(SettingsProblem problem, const char* source) {
    std::string message = DescribeSettingsProblem(problem);
    if (source != nullptr) message += std::string(" (") + source + ")";
    // An empty password from the descriptor, rather than from -pass, suggests that the command
    // feeding it failed.
    if (problem == SettingsProblem::kPasswordEmpty && source != nullptr && std::strcmp(source, "-pass") != 0) {
        message += "; did the command that supplies it fail?";
    }
    if (problem == SettingsProblem::kProtectionWithoutPassword) {
        message += "; give one with --password or -pass<password>";
    }
    // A refusal always comes before any write, so each one states that nothing was written.
    ReportError(message + "; nothing was written");
}

void ReportStoreFailure(SInt32 status, const StoreChoice& store, const char* doing) {
    ReportError(std::string(doing) + " " + DescribeStore(store) + ": " + Explain(status, store));
}

void ReportScratchWrite(const StoreChoice& store) {
    ReportError("note: this machine has no Open Firmware device tree, so the values went to " + DescribeStore(store) +
                ", which no firmware reads (name a store with --nvram=PATH)");
}

void ReportMismatch(const StoreChoice& store, const char* why) {
    ReportError(std::string(why) + " (" + DescribeStore(store) + ")");
}

void PrintStatus(const StatusReport& report, bool json) {
    const char* password = report.passwordSet ? "set" : "unset";
    if (json) {
        // The password is reported only as set or unset; mode and store kind are printed
        // unescaped, and the path goes through PrintJsonString.
        std::printf("{\"mode\":\"%s\",\"password\":\"%s\",\"store\":", report.mode, password);
        PrintJsonString(report.store.path);
        std::printf(",\"store-kind\":\"%s\",\"boot-rom-security-modes\":%s}\n", StoreKindName(report.store.kind),
                    report.bootROMKnowsModes ? "true" : "false");
        return;
    }
    // The text form prints the path unescaped, and yes/no where JSON uses true/false.
    std::printf("mode=%s\npassword=%s\nstore=%s\nstore-kind=%s\nboot-rom-security-modes=%s\n", report.mode, password,
                report.store.path.c_str(), StoreKindName(report.store.kind), report.bootROMKnowsModes ? "yes" : "no");
}

}  // namespace keelward
