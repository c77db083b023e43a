// The registry backend of the programs that reach the firmware themselves
// (keelwardctl and the firmware service): "/options" is the firmware NVRAM image
// (NvramStore.h), every other node comes from the device tree (DeviceTree.h).
#pragma once

#include "platform/IOKit/RegistryBackend.h"

#include <memory>

namespace keelward {

// A backend over the image and the device tree the environment names when it is
// made (NvramImageLocation, DeviceTree::FromEnvironment): a program sets
// KEELWARD_NVRAM and KEELWARD_DEVICE_TREE first, then installs it with
// IORegistrySetBackend.
[[nodiscard]] std::shared_ptr<RegistryBackend> MakeFirmwareRegistry();

}  // namespace keelward
