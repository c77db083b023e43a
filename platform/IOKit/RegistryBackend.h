// What stands behind the I/O registry stand-in, and a way to replace it.
#pragma once

#include "platform/IOKit/IORegistry.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace keelward {

// One property of a batch: its name and its new value (a string or data object).
struct RegistryPropertyChange {
    std::string name;
    CFTypeRef value;
};

// Paths given to a backend are plane-relative ("/options"); values are string or
// data objects of the CoreFoundation layer.
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;
    // Whether the registry can be reached at all; the status IOMasterPort returns.
    [[nodiscard]] virtual kern_return_t Open() = 0;
    virtual bool HasNode(std::string_view path) = 0;
    // A new object (owned by the caller) with the property's value in `out`, or null
    // there with the reason: kIOReturnNotFound for a missing property, a backend that
    // can fail to read says how.
    [[nodiscard]] virtual kern_return_t CopyPropertyValue(std::string_view path, std::string_view name,
                                                          CFTypeRef& out) = 0;
    // Sets every property of `changes` in order (a name given twice ends with its
    // last value): either every change lands or none does.
    [[nodiscard]] virtual kern_return_t SetProperties(std::string_view path,
                                                      std::span<const RegistryPropertyChange> changes) = 0;

    // CopyPropertyValue without the reason: the new object, or null.
    [[nodiscard]] CFTypeRef CopyProperty(std::string_view path, std::string_view name);
    // SetProperties with a batch of one.
    [[nodiscard]] kern_return_t SetProperty(std::string_view path, std::string_view name, CFTypeRef value);
};

// The backend node lookups go to from now on; null leaves none: IOMasterPort then
// fails with kIORegistryNoBackendErr and no node is found. Node references keep the
// backend they were obtained from.
void IORegistrySetBackend(std::shared_ptr<RegistryBackend> backend);
std::shared_ptr<RegistryBackend> IORegistryCurrentBackend();

// Installs a backend for the lifetime of a scope (tests).
class ScopedRegistryBackend {
public:
    explicit ScopedRegistryBackend(std::shared_ptr<RegistryBackend> backend) : mPrevious(IORegistryCurrentBackend()) {
        IORegistrySetBackend(std::move(backend));
    }
    ~ScopedRegistryBackend() { IORegistrySetBackend(mPrevious); }
    ScopedRegistryBackend(const ScopedRegistryBackend&) = delete;
    ScopedRegistryBackend& operator=(const ScopedRegistryBackend&) = delete;

private:
    std::shared_ptr<RegistryBackend> mPrevious;
};

// The bytes of a property value, in a new `Bytes` (std::string or std::vector<UInt8>):
// a data object's bytes, or a string's characters in Mac OS Roman, the registry's
// encoding, where `lossByte` stands in for a character Mac OS Roman lacks. Nothing
// for another kind of value, or for such a character when `lossByte` is 0. Makes no
// other copy of the value: the caller wipes the result when it may hold a secret.
template <typename Bytes>
std::optional<Bytes> RegistryValueBytes(CFTypeRef value, UInt8 lossByte = 0) {
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFDataGetTypeID()) {
        const auto data = static_cast<CFDataRef>(value);
        const UInt8* bytes = CFDataGetBytePtr(data);
        return Bytes(bytes, bytes + CFDataGetLength(data));
    }
    if (type != CFStringGetTypeID()) return std::nullopt;
    const auto string = static_cast<CFStringRef>(value);
    const CFRange all{0, CFStringGetLength(string)};
    CFIndex size = 0;
    if (CFStringGetBytes(string, all, kCFStringEncodingMacRoman, lossByte, false, nullptr, 0, &size) != all.length) {
        return std::nullopt;
    }
    std::optional<Bytes> out(std::in_place, static_cast<std::size_t>(size), typename Bytes::value_type{});
    (void)CFStringGetBytes(string, all, kCFStringEncodingMacRoman, lossByte, false,
                           reinterpret_cast<UInt8*>(out->data()), size, nullptr);
    return out;
}

}  // namespace keelward
