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
    std::string path;  // the image or device
};

// On a machine whose device tree (/proc/device-tree) has an options node, the
// firmware itself (/dev/nvram, and that device tree for the boot ROM) unless a store
// is named; else the named store, or the scratch image. Sets the process's
// KEELWARD_NVRAM (and, for the firmware, KEELWARD_DEVICE_TREE unless already set)
// for the registry to use; call before the first registry call.
StoreChoice ChooseStore(const std::optional<std::string>& namedPath);

// "/dev/nvram (the firmware)", "the image PATH", "the scratch image PATH".
std::string DescribeStore(const StoreChoice& store);

}  // namespace keelward
