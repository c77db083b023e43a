// Which NVRAM store a keelwardctl run acts on.
#pragma once

#include <optional>
#include <string>

namespace keelward {

struct StoreChoice {
    enum class Kind {
        kNamed,     // --nvram or KEELWARD_NVRAM
        kFirmware,  // this machine's Open Firmware NVRAM
        kScratch,   // the user's scratch image, on a machine without Open Firmware
    };
    Kind kind = Kind::kScratch;
    std::string path;                  // the image or device
    bool openFirmwareMachine = false;  // whether this machine's device tree has an options node
};

// The named store (--nvram, else KEELWARD_NVRAM); else, on a machine whose device tree
// (/proc/device-tree) has an options node, the firmware itself (/dev/nvram); else the
// scratch image. On such a machine the boot ROM is looked up in that device tree
// unless KEELWARD_DEVICE_TREE names another. Sets the process's KEELWARD_NVRAM (and
// KEELWARD_DEVICE_TREE) for the firmware registry; call before making it.
StoreChoice ChooseStore(const std::optional<std::string>& namedPath);

// "/dev/nvram (the firmware)", "the image PATH", "the scratch image PATH".
std::string DescribeStore(const StoreChoice& store);

}  // namespace keelward
