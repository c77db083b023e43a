// I/O registry stand-in: the calls through which programs reach firmware nodes
// and their properties ("IODeviceTree:/options", "IODeviceTree:/rom/boot-rom").
//
// What stands behind the registry is a RegistryBackend (RegistryBackend.h) that each
// program installs at start (keelwardctl and the firmware service the firmware's
// NVRAM image and device tree, the window the firmware service); tests install
// their own. Until one is installed every call fails: there is no default.
#pragma once

#include <keelward/platform/CoreFoundation/CoreFoundation.h>

namespace keelward {

using kern_return_t = SInt32;
using IOReturn = kern_return_t;
using mach_port_t = UInt32;
using io_object_t = UInt32;
using io_registry_entry_t = io_object_t;
using IOOptionBits = UInt32;

inline constexpr mach_port_t MACH_PORT_NULL = 0;
inline constexpr io_object_t IO_OBJECT_NULL = 0;

// The task's bootstrap port, handed to IOMasterPort.
extern mach_port_t bootstrap_port;

// Statuses of the registry layer. Each is distinct and has a non-zero low byte, so
// that a process exit status built from one never reads as success.
constexpr IOReturn IOKitStatus(UInt32 code) { return static_cast<IOReturn>(0xE0000000U | code); }
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = IOKitStatus(0x2BC);         // general failure
inline constexpr IOReturn kIOReturnNoMemory = IOKitStatus(0x2BD);      // an allocation failed
inline constexpr IOReturn kIOReturnBadArgument = IOKitStatus(0x2C2);   // a value the firmware cannot take
inline constexpr IOReturn kIOReturnIOError = IOKitStatus(0x2CA);       // reading or writing the store failed
inline constexpr IOReturn kIOReturnCannotLock = IOKitStatus(0x2CC);    // another process holds the store
inline constexpr IOReturn kIOReturnBadMedia = IOKitStatus(0x2D1);      // the store is corrupt
inline constexpr IOReturn kIOReturnNoSpace = IOKitStatus(0x2DB);       // the value does not fit
inline constexpr IOReturn kIOReturnNotPermitted = IOKitStatus(0x2E2);  // no permission to change the store
inline constexpr IOReturn kIOReturnDeviceError = IOKitStatus(0x2E9);   // the NVRAM device may hold neither image
inline constexpr IOReturn kIOReturnNotFound = IOKitStatus(0x2F0);      // no such node, property or file
// The program has installed no registry backend (IORegistrySetBackend).
inline constexpr IOReturn kIORegistryNoBackendErr = IOKitStatus(0x2C0);

// Checks that the registry can be reached (for the firmware store: its image can be
// created, read and parsed) and hands out the master port; kIORegistryNoBackendErr
// when no backend is installed. `bootstrapPort` may be MACH_PORT_NULL.
[[nodiscard]] kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);

// A reference to the node at `path` ("IODeviceTree:/options"), or IO_OBJECT_NULL when
// there is no such node (or no backend). Release it with IOObjectRelease.
io_registry_entry_t IORegistryEntryFromPath(mach_port_t masterPort, const char* path);

// A new object holding the property's value (a string for text variables, data
// otherwise), or null when the node has no such property or it cannot be read.
[[nodiscard]] CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                                        CFAllocatorRef allocator, IOOptionBits options);

// Sets the property (for the options node: the firmware variable) to a string or
// data value. 0 when it has been set.
[[nodiscard]] kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName,
                                                         CFTypeRef property);

// One property of a batch for IORegistryEntrySetCFPropertyBatch.
struct IORegistryPropertyChange {
    CFStringRef name;
    CFTypeRef value;  // a string or data object
};

// Sets `count` properties of one node together: 0 when every one has been set;
// otherwise none has (for the options node: one lock, one replacement of the NVRAM
// image or one device write and commit) and the status says why. A name given more
// than once ends with its last value. kIOReturnBadArgument, with nothing set, for a
// null name or value. This stand-in's own call, the way to land several firmware
// variables at once.
[[nodiscard]] kern_return_t IORegistryEntrySetCFPropertyBatch(io_registry_entry_t entry,
                                                              const IORegistryPropertyChange* changes, UInt32 count);

// Copies the property's raw bytes into `buffer`, whose size `*size` gives; on success
// `*size` becomes the property's length. kIOReturnNotFound when there is no such
// property, kIOReturnNoSpace when it does not fit; for the options node, the store's
// status when its image cannot be read, and kIOReturnBadMedia when the image holds
// copies of the variable that disagree.
[[nodiscard]] kern_return_t IORegistryEntryGetProperty(io_registry_entry_t entry, const char* propertyName,
                                                       char* buffer, UInt32* size);

// Releases a node reference.
[[nodiscard]] kern_return_t IOObjectRelease(io_object_t object);

// Number of node references handed out and not yet released (for leak checks).
std::size_t IORegistryOpenObjectCount();

}  // namespace keelward
