#include "StoreChoice.h"

#include "platform/Firmware/NvramStore.h"

#include <sys/stat.h>

#include <cstdlib>

namespace keelward {
namespace {

// Where Linux shows the firmware; a test build of the program moves both under a
// folder of its own (see tests/DeviceSeam.cpp).
std::string FirmwareRoot() {
#ifdef KEELWARDCTL_FIRMWARE_ROOT_VARIABLE
    if (const char* root = std::getenv(KEELWARDCTL_FIRMWARE_ROOT_VARIABLE); root != nullptr) return root;
#endif
    return "";
}

bool IsFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

StoreChoice ChooseStore(const std::optional<std::string>& namedPath) {
    const std::string root = FirmwareRoot();
    const std::string deviceTree = root + "/proc/device-tree";
    const bool openFirmware = IsFolder(deviceTree + "/options");
    // The boot ROM's answers come from the machine's own tree, whichever store is used.
    if (openFirmware) ::setenv("KEELWARD_DEVICE_TREE", deviceTree.c_str(), 0);
    StoreChoice choice;
    if (namedPath) {
        choice = {StoreChoice::Kind::kNamed, *namedPath};
    } else if (const char* variable = std::getenv("KEELWARD_NVRAM"); variable != nullptr && *variable != '\0') {
        choice = {StoreChoice::Kind::kNamed, variable};
    } else if (openFirmware) {
        // The firmware, even while its driver is not loaded: an image elsewhere would
        // only let the user believe the machine protected.
        choice = {StoreChoice::Kind::kFirmware, root + "/dev/nvram"};
    } else {
        ::unsetenv("KEELWARD_NVRAM");
        return {StoreChoice::Kind::kScratch, NvramImageLocation().path, false};
    }
    ::setenv("KEELWARD_NVRAM", choice.path.c_str(), 1);
    choice.openFirmwareMachine = openFirmware;
    return choice;
}

std::string DescribeStore(const StoreChoice& store) {
    switch (store.kind) {
        case StoreChoice::Kind::kFirmware:
            return store.path + " (the firmware)";
        case StoreChoice::Kind::kScratch:
            return "the scratch image " + store.path;
        case StoreChoice::Kind::kNamed:
            break;
    }
    return store.path;
}

}  // namespace keelward
