// keelwardctl: sets the firmware password and security mode from the command line
// ("-pass<password>", "-mode<mode>", glued to their values) in one transaction,
// then prints the mode the firmware holds. Exits with 0 only when every write
// landed and the store could be read.
#include "FirmwareSecurityStore.h"
#include "OpenFirmwareProperties.h"

#include <keelward/platform/CoreFoundation/CFBundle.h>

#include <cstring>
#include <string.h>  // explicit_bzero

namespace keelward {
namespace {

constexpr std::size_t kPasswordBufferSize = 100;
constexpr std::size_t kMarkerSearchLimit = 100;
constexpr std::size_t kPasswordOffset = 5;  // the length of "-pass"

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

// Stages the password that starts at the argument's sixth character, encoded.
SInt32 StagePassword(const char* argument, StagedFirmwareWrites& writes) {
    char password[kPasswordBufferSize] = {};
    const char* text = argument + kPasswordOffset;
    const std::size_t length = std::strlen(text);
    SInt32 status;
    if (length >= kPasswordBufferSize) {
        // Cutting it would store another password than the one typed.
        status = kIOReturnBadArgument;
    } else {
        std::memcpy(password, text, length);
        XORBlockWithoutKey(static_cast<UInt32>(length), password);
        // The mask byte encodes to a NUL, which would end the stored password early.
        if (strnlen(password, length) != length) {
            status = kIOReturnBadArgument;
        } else {
            status = writes.AddData(kSecurityPasswordProperty, password, static_cast<SInt32>(length));
        }
    }
    explicit_bzero(password, sizeof password);
    return status;
}

// Stages every write the arguments ask for, in order. The first refusal ends the
// staging: the run then writes nothing.
SInt32 StageArguments(int argc, char** argv, StagedFirmwareWrites& writes) {
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (FindMarker(argument, "-pass") != nullptr) {
            if (const SInt32 status = StagePassword(argument, writes); status != kIOReturnSuccess) return status;
        }
        if (const char* mode = FindMarker(argument, "-mode"); mode != nullptr) {
            const SInt32 status = writes.AddString(kSecurityModeProperty, mode + std::strlen("-mode"));
            if (status != kIOReturnSuccess) return status;
        }
    }
    return kIOReturnSuccess;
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
    // The program's own version, for the library's version calls.
    CFBundleSetMainBundleInfoValue("CFBundleShortVersionString", KEELWARD_VERSION);
    StagedFirmwareWrites writes;
    SInt32 result = StageArguments(argc, argv, writes);
    if (result == kIOReturnSuccess) result = writes.Commit();
    // The printed mode is what the firmware holds, whatever the writes returned; a
    // store that cannot be read fails the run even when nothing was written.
    const SInt32 readStatus = PrintSecurityMode();
    if (result == kIOReturnSuccess) result = readStatus;
    return ExitStatusFor(result);
}
