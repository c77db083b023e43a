/*
 * Keeps a process-wide table from handed-out entry handles to a backend and node path, and
 * forwards the property calls to the backend installed with IORegistrySetBackend. IOMasterPort
 * opens that backend and yields a fixed port value. IORegistryEntryFromPath checks the port and
 * the IODeviceTree: prefix, then records a new handle. The property calls look the handle up and
 * call its backend outside the lock, and IOObjectRelease drops the handle. One mutex guards both
 * the backend pointer and the table.
 */
#include "base/Wipe.h"
#include "platform/IOKit/RegistryBackend.h"

#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace keelward {

// IOMasterPort ignores its first argument, so this value only has to exist.
mach_port_t bootstrap_port = 0x0107;

namespace {

// The only port IORegistryEntryFromPath accepts; callers get it from IOMasterPort.
constexpr mach_port_t kMasterPort = 0x0B03;
// Stripped from the front of every path: "IODeviceTree:/options" leaves "/options", which must
// begin with '/'.
constexpr std::string_view kDeviceTreePlane = "IODeviceTree:";

// A node keeps the backend it was created with, so its handle keeps using that backend, and keeps
// it alive, after another one is installed.
struct Node {
    std::shared_ptr<RegistryBackend> backend;
    std::string path;
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<RegistryBackend> backend;  // null until the program installs one
    std::unordered_map<io_object_t, Node> nodes;
    // Handles count up by one per lookup and are never reused after release; each lookup of the
    // same path yields a separate handle.
    io_object_t nextObject = 0x1000;
};

// A function-local static, built on first use, so every caller shares one table.
Registry& TheRegistry() {
    static Registry sRegistry;
    return sRegistry;
}

// The installed backend; null when the program has installed none, which every
// call answers as a failure rather than picking a store on the program's behalf.
std::shared_ptr<RegistryBackend> Backend() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.backend;
}

// The node is copied out under the lock, so backend calls run unlocked and a concurrent release
// cannot pull it away.
bool LookUp(io_registry_entry_t entry, Node* out) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.nodes.find(entry);
    if (found == registry.nodes.end()) return false;
    *out = found->second;
    return true;
}

// Property names cross as Mac OS Roman text, like every registry string.
std::optional<std::string> NameOf(CFStringRef name) {
    // A key of any other type is refused before conversion; a failed conversion also gives
    // nullopt.
    if (CFGetTypeID(name) != CFStringGetTypeID()) return std::nullopt;
    return RegistryValueBytes<std::string>(name);
}

}  // namespace

// The status is discarded, so every failure reads as a null value.
CFTypeRef RegistryBackend::CopyProperty(std::string_view path, std::string_view name) {
    CFTypeRef value = nullptr;
    (void)CopyPropertyValue(path, name, value);
    return value;
}

kern_return_t RegistryBackend::SetProperty(std::string_view path, std::string_view name, CFTypeRef value) {
    const RegistryPropertyChange change{std::string(name), value};
    return SetProperties(path, std::span(&change, 1));
}

// Only handles created after this call use the new backend.
void IORegistrySetBackend(std::shared_ptr<RegistryBackend> backend) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.backend = std::move(backend);
}

std::shared_ptr<RegistryBackend> IORegistryCurrentBackend() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.backend;
}

// Open runs on every call, so a store that has become unusable fails here again; `*masterPort` is
// written only on success.
kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
    if (masterPort == nullptr) return kIOReturnBadArgument;
    try {
        const std::shared_ptr<RegistryBackend> backend = Backend();
        if (!backend) return kIORegistryNoBackendErr;
        const kern_return_t status = backend->Open();
        if (status != kIOReturnSuccess) return status;
    } catch (const std::bad_alloc&) {
        return kIOReturnNoMemory;
    }
    *masterPort = kMasterPort;
    return kIOReturnSuccess;
}

io_registry_entry_t IORegistryEntryFromPath(mach_port_t masterPort, const char* path) {
    if (masterPort != kMasterPort || path == nullptr) return IO_OBJECT_NULL;
    std::string_view full(path);
    if (!full.starts_with(kDeviceTreePlane)) return IO_OBJECT_NULL;
    const std::string_view nodePath = full.substr(kDeviceTreePlane.size());
    if (!nodePath.starts_with('/')) return IO_OBJECT_NULL;
    try {
        std::shared_ptr<RegistryBackend> backend = Backend();
        // A handle is made only for a node the backend reports.
        if (!backend || !backend->HasNode(nodePath)) return IO_OBJECT_NULL;
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        const io_object_t object = registry.nextObject++;
        registry.nodes.emplace(object, Node{std::move(backend), std::string(nodePath)});
        return object;
    } catch (const std::bad_alloc&) {
        return IO_OBJECT_NULL;
    }
}

// Every failure reads as null, an allocation failure included; the name is checked before the
// handle.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef, IOOptionBits) {
    try {
        Node node;
        const std::optional<std::string> name = NameOf(key);
        if (!name || !LookUp(entry, &node)) return nullptr;
        return node.backend->CopyProperty(node.path, *name);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// An unknown handle, a bad name and a null value all give kIOReturnBadArgument, with nothing set.
kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName, CFTypeRef property) {
    try {
        Node node;
        if (!LookUp(entry, &node)) return kIOReturnBadArgument;
        const std::optional<std::string> name = NameOf(propertyName);
        if (!name || property == nullptr) return kIOReturnBadArgument;
        return node.backend->SetProperty(node.path, *name, property);
    } catch (const std::bad_alloc&) {
        return kIOReturnNoMemory;
    }
}

// The whole batch is checked before the backend sees any of it, so one bad entry sets nothing. A
// null `changes` with count 0 passes an empty batch to the backend.
kern_return_t IORegistryEntrySetCFPropertyBatch(io_registry_entry_t entry, const IORegistryPropertyChange* changes,
                                                UInt32 count) {
    if (changes == nullptr && count != 0) return kIOReturnBadArgument;
    try {
        Node node;
        if (!LookUp(entry, &node)) return kIOReturnBadArgument;
        std::vector<RegistryPropertyChange> batch;
        batch.reserve(count);
        for (const IORegistryPropertyChange& change : std::span(changes, count)) {
            std::optional<std::string> name = NameOf(change.name);
            if (!name || change.value == nullptr) return kIOReturnBadArgument;
            batch.push_back(RegistryPropertyChange{std::move(*name), change.value});
        }
        return node.backend->SetProperties(node.path, batch);
    } catch (const std::bad_alloc&) {
        return kIOReturnNoMemory;
    }
}

kern_return_t IORegistryEntryGetProperty(io_registry_entry_t entry, const char* propertyName, char* buffer,
                                         UInt32* size) {
    if (propertyName == nullptr || buffer == nullptr || size == nullptr) return kIOReturnBadArgument;
    try {
        Node node;
        if (!LookUp(entry, &node)) return kIOReturnBadArgument;
        CFTypeRef copied = nullptr;
        const kern_return_t status = node.backend->CopyPropertyValue(node.path, propertyName, copied);
        const CFOwned<CFTypeRef> value(copied);
        // With no value, the backend's failure status is reported if it gave one, otherwise
        // kIOReturnNotFound.
        if (!value) return status != kIOReturnSuccess ? status : kIOReturnNotFound;
        // Any other kind of value reads as no bytes. The value may be the password.
        std::optional<std::string> bytes = RegistryValueBytes<std::string>(value.get(), '?');
        if (!bytes) bytes.emplace();
        // The copy is wiped on every exit from here on, kIOReturnNoSpace included.
        const WipeOnExit wipeBytes(*bytes);
        // A 12-byte value with `*size` 8 returns kIOReturnNoSpace, copies nothing and leaves
        // `*size` at 8. No terminating zero is written on success.
        if (bytes->size() > *size) return kIOReturnNoSpace;
        std::memcpy(buffer, bytes->data(), bytes->size());
        *size = static_cast<UInt32>(bytes->size());
        return kIOReturnSuccess;
    } catch (const std::bad_alloc&) {
        return kIOReturnNoMemory;
    }
}

kern_return_t IOObjectRelease(io_object_t object) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // A second release of the same handle finds nothing and gives kIOReturnBadArgument.
    return registry.nodes.erase(object) == 1 ? kIOReturnSuccess : kIOReturnBadArgument;
}

std::size_t IORegistryOpenObjectCount() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.nodes.size();
}

}  // namespace keelward
