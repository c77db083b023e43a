/*
 * Keeps each node's properties as retained CoreFoundation values in a map keyed by path, guarded
 * by one mutex that both the test-side setters and the RegistryBackend overrides take. A setter
 * replaces a slot by releasing the old value and retaining the new one, and RemoveNode,
 * RemoveProperty and the destructor release what they drop. Statuses set through FailOpen and
 * FailWrites are returned by Open and SetProperties until set again, and SetProperties records
 * each name it writes for WrittenNames.
 */
#include "testsupport/InMemoryRegistry.h"

#include "base/Wipe.h"

namespace keelward::test {

// Each stored value holds the one retain taken when it went into its slot; that retain is given
// back here.
InMemoryRegistry::~InMemoryRegistry() {
    for (auto& [path, properties] : mNodes) {
        for (auto& [name, value] : properties) CFRelease(value);
    }
}

std::shared_ptr<InMemoryRegistry> InMemoryRegistry::Machine(bool bootROMKnowsSecurityModes) {
    auto registry = std::make_shared<InMemoryRegistry>();
    registry->AddNode("/options");
    registry->AddNode("/rom/boot-rom");
    if (bootROMKnowsSecurityModes) {
        // Three NUL-terminated names; the explicit length of 18 keeps the embedded NULs, which
        // constructing from the bare literal would stop at.
        const std::string_view modes("none\0command\0full\0", 18);
        registry->SetData("/rom/boot-rom", "security-modes", std::vector<UInt8>(modes.begin(), modes.end()));
    }
    return registry;
}

void InMemoryRegistry::AddNode(const std::string& path) {
    std::lock_guard lock(mMutex);
    mNodes.try_emplace(path);
}

void InMemoryRegistry::RemoveNode(const std::string& path) {
    std::lock_guard lock(mMutex);
    const auto node = mNodes.find(path);
    if (node == mNodes.end()) return;
    // Every value of the node is released before the erase, or its retain would be lost with the
    // map entry.
    for (auto& [name, value] : node->second) CFRelease(value);
    mNodes.erase(node);
}

void InMemoryRegistry::SetString(const std::string& path, const std::string& name, std::string_view macRomanText) {
    // The value is created outside the lock; CFOwned keeps the creation reference, and the slot
    // takes a retain of its own.
    CFOwned<CFStringRef> value(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(macRomanText.data()),
                                static_cast<CFIndex>(macRomanText.size()), kCFStringEncodingMacRoman, false));
    std::lock_guard lock(mMutex);
    // operator[] adds the node and then the property when either is missing.
    CFTypeRef& slot = mNodes[path][name];
    CFRelease(slot);
    slot = CFRetain(value.get());
}

void InMemoryRegistry::SetData(const std::string& path, const std::string& name, std::vector<UInt8> bytes) {
    // bytes is this function's own by-value vector, so WipeOnExit acts on that copy once the value
    // has been created.
    const WipeOnExit wipeBytes(bytes);
    CFOwned<CFDataRef> value(CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())));
    std::lock_guard lock(mMutex);
    CFTypeRef& slot = mNodes[path][name];
    CFRelease(slot);
    slot = CFRetain(value.get());
}

void InMemoryRegistry::RemoveProperty(const std::string& path, const std::string& name) {
    std::lock_guard lock(mMutex);
    const auto node = mNodes.find(path);
    if (node == mNodes.end()) return;
    const auto property = node->second.find(name);
    if (property == node->second.end()) return;
    CFRelease(property->second);
    node->second.erase(property);
}

// The std::less<> comparators let string_view keys search both maps without building a
// std::string.
CFTypeRef InMemoryRegistry::Find(std::string_view path, std::string_view name) const {
    const auto node = mNodes.find(path);
    if (node == mNodes.end()) return nullptr;
    const auto property = node->second.find(name);
    return property == node->second.end() ? nullptr : property->second;
}

std::optional<std::string> InMemoryRegistry::StringValue(const std::string& path, const std::string& name) const {
    std::lock_guard lock(mMutex);
    const CFTypeRef value = Find(path, name);
    // A value of the other CoreFoundation type counts as absent, so text is never read out of a
    // data value or the reverse.
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
    return RegistryValueBytes<std::string>(value);
}

std::optional<std::vector<UInt8>> InMemoryRegistry::DataValue(const std::string& path, const std::string& name) const {
    std::lock_guard lock(mMutex);
    const CFTypeRef value = Find(path, name);
    if (value == nullptr || CFGetTypeID(value) != CFDataGetTypeID()) return std::nullopt;
    return RegistryValueBytes<std::vector<UInt8>>(value);
}

void InMemoryRegistry::FailOpen(kern_return_t status) {
    std::lock_guard lock(mMutex);
    mOpenStatus = status;
}

void InMemoryRegistry::FailWrites(kern_return_t status) {
    std::lock_guard lock(mMutex);
    mWriteStatus = status;
}

std::vector<std::string> InMemoryRegistry::WrittenNames() const {
    std::lock_guard lock(mMutex);
    return mWritten;
}

kern_return_t InMemoryRegistry::Open() {
    std::lock_guard lock(mMutex);
    return mOpenStatus;
}

bool InMemoryRegistry::HasNode(std::string_view path) {
    std::lock_guard lock(mMutex);
    return mNodes.find(path) != mNodes.end();
}

kern_return_t InMemoryRegistry::CopyPropertyValue(std::string_view path, std::string_view name, CFTypeRef& out) {
    std::lock_guard lock(mMutex);
    const CFTypeRef value = Find(path, name);
    // The caller gets its own retain and must release it; on a miss nothing is retained and out is
    // null.
    out = value != nullptr ? CFRetain(value) : nullptr;
    return value != nullptr ? kIOReturnSuccess : kIOReturnNotFound;
}

kern_return_t InMemoryRegistry::SetProperties(std::string_view path, std::span<const RegistryPropertyChange> changes) {
    std::lock_guard lock(mMutex);
    // Checked before the node lookup, so an injected failure wins even for a missing node, and
    // nothing is written or recorded.
    if (mWriteStatus != kIOReturnSuccess) return mWriteStatus;
    const auto node = mNodes.find(path);
    if (node == mNodes.end()) return kIOReturnNotFound;
    for (const RegistryPropertyChange& change : changes) {
        // Reached only after both status checks pass, so WrittenNames lists names from successful
        // writes alone.
        mWritten.push_back(change.name);
        CFTypeRef& slot = node->second[change.name];
        CFRelease(slot);
        slot = CFRetain(change.value);
    }
    return kIOReturnSuccess;
}

}  // namespace keelward::test
