/*
 * Keeps one lazily created main bundle whose info dictionary maps keys, held as UTF-16 units, to
 * retained values, with the bundle pointer and its map guarded by gMainBundleLock. The setters
 * turn the C key into a CFString and then into its units, create the bundle on the first
 * successful store, and replace any earlier value for the key, releasing it. A lookup returns the
 * stored reference without retaining it. A reset detaches the bundle under the lock and releases
 * it outside the lock, which releases every stored value.
 */
#include "platform/CoreFoundation/CFRuntimeInternal.h"
#include "platform/CoreFoundation/CoreFoundationTestSupport.h"

#include <map>
#include <mutex>
#include <new>
#include <string>

namespace keelward {

// The information dictionary maps keys, held as their UTF-16 code units, to
// retained values.
struct CFBundleObject final : CFRuntimeObject {
    CFBundleObject() : CFRuntimeObject(kCFRuntimeTypeBundle) {}
    ~CFBundleObject() override {
        // The bundle owns one reference per value and gives them all back when it is destroyed.
        for (auto& entry : info) CFRelease(entry.second);
    }
    // std::less<> is a transparent comparator, so a lookup can compare against the stored
    // u16string keys without building a second key type.
    std::map<std::u16string, CFTypeRef, std::less<>> info;
};

namespace {

std::mutex gMainBundleLock;
CFBundleObject* gMainBundle = nullptr;

// Owns one reference to an object until released from it.
struct Reference {
    CFTypeRef object;
    // CFRelease ignores null, so a Reference that has been emptied by Release() destroys quietly.
    ~Reference() { CFRelease(object); }
    CFTypeRef Release() {
        CFTypeRef taken = object;
        object = nullptr;
        return taken;
    }
};

std::u16string Characters(CFStringRef string) {
    // The string is sized to the CFString's length first and then filled with its units.
    std::u16string units(static_cast<std::size_t>(CFStringGetLength(string)), u'\0');
    CFStringGetCharacters(string, CFRangeMake(0, static_cast<CFIndex>(units.size())), units.data());
    return units;
}

// Stores `value` (one reference, handed over) for `key`.
Boolean SetInfoObject(const char* key, Reference value) {
    // On every early return the Reference destructor releases `value`, so the caller's reference
    // is consumed either way.
    if (key == nullptr || value.object == nullptr) return false;
    Reference keyString{CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8)};
    if (keyString.object == nullptr) return false;
    try {
        // The key is converted before the lock is taken, so the allocation happens outside the
        // critical section.
        std::u16string keyUnits = Characters(static_cast<CFStringRef>(keyString.object));
        const std::lock_guard lock(gMainBundleLock);
        // A first call that fails leaves no empty bundle behind.
        Reference fresh{nullptr};
        CFBundleObject* bundle = gMainBundle;
        if (bundle == nullptr) {
            bundle = new CFBundleObject();
            // `fresh` owns the new bundle until insertion succeeds; if try_emplace throws, its
            // destructor releases the bundle.
            fresh.object = bundle;
        }
        auto [slot, inserted] = bundle->info.try_emplace(std::move(keyUnits), nullptr);
        // The bundle is published only after the insert has succeeded.
        if (fresh.Release() != nullptr) gMainBundle = bundle;
        CFTypeRef previous = inserted ? nullptr : slot->second;
        slot->second = value.Release();
        // The previous value is released only after the new one is stored, so setting a key twice
        // frees the first value exactly once.
        CFRelease(previous);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

CFTypeID CFBundleGetTypeID() { return kCFRuntimeTypeBundle; }

CFBundleRef CFBundleGetMainBundle() {
    const std::lock_guard lock(gMainBundleLock);
    return gMainBundle;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
    auto* object = CFRuntimeCast<CFBundleObject>(bundle, kCFRuntimeTypeBundle);
    // A null bundle, a non-bundle object or a key that is not a string yields nullptr.
    if (object == nullptr || CFGetTypeID(key) != CFStringGetTypeID()) return nullptr;
    try {
        const std::u16string units = Characters(key);
        const std::lock_guard lock(gMainBundleLock);
        const auto found = object->info.find(units);
        // The caller gets no reference of its own, so a later replacement or reset can free the
        // returned value.
        return found == object->info.end() ? nullptr : found->second;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Boolean CFBundleSetMainBundleInfoValue(const char* key, const char* value) {
    if (value == nullptr) return false;
    // The string is created with one reference that is handed to SetInfoObject; a failed creation
    // passes null, which SetInfoObject refuses.
    return SetInfoObject(key, Reference{CFStringCreateWithCString(kCFAllocatorDefault, value, kCFStringEncodingUTF8)});
}

Boolean CFBundleSetMainBundleInfoObject(const char* key, CFTypeRef value) {
    if (value == nullptr) return false;
    // The retain gives the bundle its own reference, and a failed store releases it again through
    // Reference.
    return SetInfoObject(key, Reference{CFRetain(value)});
}

void CFBundleResetMainBundle() {
    CFBundleObject* bundle = nullptr;
    {
        const std::lock_guard lock(gMainBundleLock);
        bundle = gMainBundle;
        gMainBundle = nullptr;
    }
    // Release happens outside the lock because destroying the bundle releases every value; it does
    // nothing when there was no bundle.
    CFRelease(bundle);
}

}  // namespace keelward
