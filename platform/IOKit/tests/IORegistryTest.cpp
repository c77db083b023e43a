#include "platform/IOKit/RegistryBackend.h"
#include "testsupport/InMemoryRegistry.h"

#include <gtest/gtest.h>

namespace keelward {
namespace {

// A program that installs no backend gets a failure from every call, not some store
// picked on its behalf; one it installs serves until it is taken away again.
TEST(IORegistryTest, EveryCallFailsWithoutAnInstalledBackend) {
    ASSERT_EQ(IORegistryCurrentBackend(), nullptr);
    mach_port_t port = MACH_PORT_NULL;
    EXPECT_EQ(IOMasterPort(bootstrap_port, &port), kIORegistryNoBackendErr);
    EXPECT_EQ(port, MACH_PORT_NULL);
    {
        const ScopedRegistryBackend installed(test::InMemoryRegistry::Machine());
        ASSERT_EQ(IOMasterPort(bootstrap_port, &port), kIOReturnSuccess);
        const io_registry_entry_t options = IORegistryEntryFromPath(port, "IODeviceTree:/options");
        ASSERT_NE(options, IO_OBJECT_NULL);
        EXPECT_EQ(IOObjectRelease(options), kIOReturnSuccess);
    }
    mach_port_t again = MACH_PORT_NULL;
    EXPECT_EQ(IOMasterPort(bootstrap_port, &again), kIORegistryNoBackendErr);
    EXPECT_EQ(IORegistryEntryFromPath(port, "IODeviceTree:/options"), IO_OBJECT_NULL);
    EXPECT_EQ(IORegistryOpenObjectCount(), 0u);
}

}  // namespace
}  // namespace keelward
