#include <keelward/test/InMemoryRegistry.h>

#include <keelward/Wipe.h>

namespace keelward::test {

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
    for (auto& [name, value] : node->second) CFRelease(value);
    mNodes.erase(node);
}

void InMemoryRegistry::SetString(const std::string& path, const std::string& name, std::string_view macRomanText) {
    CFOwned<CFStringRef> value(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(macRomanText.data()),
                                static_cast<CFIndex>(macRomanText.size()), kCFStringEncodingMacRoman, false));
    std::lock_guard lock(mMutex);
    CFTypeRef& slot = mNodes[path][name];
    CFRelease(slot);
    slot = CFRetain(value.get());
}

void InMemoryRegistry::SetData(const std::string& path, const std::string& name, std::vector<UInt8> bytes) {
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

std::optional<std::string> InMemoryRegistry::StringValue(const std::string& path, const std::string& name) const {
    std::lock_guard lock(mMutex);
    const auto node = mNodes.find(path);
    if (node == mNodes.end()) return std::nullopt;
    const auto property = node->second.find(name);
    if (property == node->second.end()) return std::nullopt;
    if (CFGetTypeID(property->second) != CFStringGetTypeID()) return std::nullopt;
    return RegistryValueBytes<std::string>(property->second);
}

std::optional<std::vector<UInt8>> InMemoryRegistry::DataValue(const std::string& path, const std::string& name) const {
    std::lock_guard lock(mMutex);
    const auto node = mNodes.find(path);
    if (node == mNodes.end()) return std::nullopt;
    const auto property = node->second.find(name);
    if (property == node->second.end()) return std::nullopt;
    if (CFGetTypeID(property->second) != CFDataGetTypeID()) return std::nullopt;
    return RegistryValueBytes<std::vector<UInt8>>(property->second);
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
    out = nullptr;
    const auto node = mNodes.find(path);
    if (node == mNodes.end()) return kIOReturnNotFound;
    const auto property = node->second.find(name);
    if (property == node->second.end()) return kIOReturnNotFound;
    out = CFRetain(property->second);
    return kIOReturnSuccess;
}

kern_return_t InMemoryRegistry::SetProperties(std::string_view path, std::span<const RegistryPropertyChange> changes) {
    std::lock_guard lock(mMutex);
    if (mWriteStatus != kIOReturnSuccess) return mWriteStatus;
    const auto node = mNodes.find(path);
    if (node == mNodes.end()) return kIOReturnNotFound;
    for (const RegistryPropertyChange& change : changes) {
        mWritten.push_back(change.name);
        CFTypeRef& slot = node->second[change.name];
        CFRelease(slot);
        slot = CFRetain(change.value);
    }
    return kIOReturnSuccess;
}

}  // namespace keelward::test
