// keelwardctl: sets the firmware password and security mode from the command line
// ("-pass<password>", "-mode<mode>", glued to their values) in one transaction,
// then prints the mode the firmware holds. Exits with 0 only when every write
// landed and the store could be read.
#include "FirmwareSecurityStore.h"
#include "OpenFirmwareProperties.h"

#include <keelward/Wipe.h>
#include <keelward/platform/CoreFoundation/CFBundle.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string.h>  // strnlen

namespace keelward {
namespace {

constexpr std::size_t kPasswordBufferSize = 100;
constexpr std::size_t kMarkerSearchLimit = 100;
constexpr std::size_t kPasswordOffset = 5;  // the length of "-pass"
// Names a file descriptor to read the password from, out of sight of other users.
constexpr char kPasswordDescriptorVariable[] = "KEELWARD_PASSWORD_FD";

// Where `marker` starts within the first 100 characters of `argument` (it must
// end within them too), or null.
const char* FindMarker(const char* argument, const char* marker) {
    const std::size_t searched = strnlen(argument, kMarkerSearchLimit);
    const std::size_t markerLength = std::strlen(marker);
    for (std::size_t i = 0; i + markerLength <= searched; ++i) {
        if (std::memcmp(argument + i, marker, markerLength) == 0) return argument + i;
    }
    return nullptr;
}

// Encodes the `length` bytes of `text` into the password buffer and stages them.
SInt32 StagePasswordText(const char* text, std::size_t length, StagedFirmwareWrites& writes) {
    // Cutting a longer one would store another password than the one typed.
    if (length >= kPasswordBufferSize) return kIOReturnBadArgument;
    char password[kPasswordBufferSize] = {};
    std::memcpy(password, text, length);
    XORBlockWithoutKey(static_cast<UInt32>(length), password);
    SInt32 status;
    // The mask byte encodes to a NUL, which would end the stored password early.
    if (strnlen(password, length) != length) {
        status = kIOReturnBadArgument;
    } else {
        status = writes.AddData(kSecurityPasswordProperty, password, static_cast<SInt32>(length));
    }
    Wipe(password);
    return status;
}

// Stages the password read from the descriptor that KEELWARD_PASSWORD_FD names, when
// it is set: everything up to the end of the input, without one closing line end;
// an empty input is refused.
SInt32 StagePasswordFromDescriptor(StagedFirmwareWrites& writes) {
    const char* variable = std::getenv(kPasswordDescriptorVariable);
    if (variable == nullptr) return kIOReturnSuccess;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(variable, &end, 10);
    if (*variable == '\0' || *end != '\0' || errno != 0 || fd < 0 || fd > INT_MAX) return kIOReturnBadArgument;
    // One byte more than a password and its line end can take tells one too long.
    char input[kPasswordBufferSize + 1];
    std::size_t length = 0;
    SInt32 status = kIOReturnSuccess;
    while (length < sizeof input) {
        const ssize_t got = ::read(static_cast<int>(fd), input + length, sizeof input - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) status = errno == EBADF ? kIOReturnBadArgument : kIOReturnIOError;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    if (status == kIOReturnSuccess) {
        if (length > 0 && input[length - 1] == '\n') --length;
        // Nothing to read means the command meant to supply the password failed, not
        // that the firmware should be locked with an empty one.
        status = length == 0 ? kIOReturnBadArgument : StagePasswordText(input, length, writes);
    }
    Wipe(input);
    return status;
}

bool HasPasswordArgument(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (FindMarker(argv[i], "-pass") != nullptr) return true;
    }
    return false;
}

// Stages every write the arguments ask for, in order; the password is taken from
// an argument's sixth character on. The first refusal stops the staging (the run then
// writes nothing), but every password is still overwritten in place, so that the
// command line shows it no longer.
SInt32 StageArguments(int argc, char** argv, StagedFirmwareWrites& writes) {
    SInt32 result = kIOReturnSuccess;
    for (int i = 0; i < argc; ++i) {
        char* argument = argv[i];
        const bool hasPassword = FindMarker(argument, "-pass") != nullptr;
        const char* mode = FindMarker(argument, "-mode");
        char* password = hasPassword ? argument + kPasswordOffset : argument;
        const std::size_t passwordLength = hasPassword ? std::strlen(password) : 0;
        if (hasPassword && result == kIOReturnSuccess) result = StagePasswordText(password, passwordLength, writes);
        if (mode != nullptr && result == kIOReturnSuccess) {
            result = writes.AddString(kSecurityModeProperty, mode + std::strlen("-mode"));
        }
        Wipe(password, passwordLength);
    }
    return result;
}

// An exit status keeps only the low 8 bits; a failure whose low byte is 0 must not
// read as success.
int ExitStatusFor(SInt32 result) {
    if (result == 0) return 0;
    const int low = result & 0xFF;
    return low != 0 ? low : 1;
}

}  // namespace
}  // namespace keelward

int main(int argc, char** argv) {
    using namespace keelward;
    // The program's own version, for the library's version calls. Unchecked on
    // purpose: the program never asks for its version, and runs the same without it.
    (void)CFBundleSetMainBundleInfoValue("CFBundleShortVersionString", KEELWARD_VERSION);
    // A core dump or a debugger of the same user would find the password in memory.
    if (std::getenv(kPasswordDescriptorVariable) != nullptr || HasPasswordArgument(argc, argv)) {
        ::prctl(PR_SET_DUMPABLE, 0);
    }
    StagedFirmwareWrites writes;
    // The descriptor's password comes first, so that one given as an argument wins.
    SInt32 result = StagePasswordFromDescriptor(writes);
    if (result == kIOReturnSuccess) result = StageArguments(argc, argv, writes);
    if (result == kIOReturnSuccess) result = writes.Commit();
    // The printed mode is what the firmware holds, whatever the writes returned; a
    // store that cannot be read fails the run even when nothing was written.
    const SInt32 readStatus = PrintSecurityMode();
    if (result == kIOReturnSuccess) result = readStatus;
    return ExitStatusFor(result);
}
