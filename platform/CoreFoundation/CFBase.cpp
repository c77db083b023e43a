/*
 * Provides the reference-counting core shared by every CFRuntimeObject. Each object adds itself to
 * a global live-object count in its constructor and removes itself in its destructor. CFRetain and
 * CFRelease adjust the object's own atomic count and delete it when the last reference goes, and
 * null references are ignored or read as 0. kCFAllocatorDefault is null, while kCFAllocatorNull
 * points at a dummy object so that it has a distinct non-null value.
 */
#include "platform/CoreFoundation/CFRuntimeInternal.h"
#include "platform/CoreFoundation/CoreFoundationTestSupport.h"

namespace keelward {

struct CFAllocatorObject {
    int unused;
};

namespace {
constinit CFAllocatorObject gNullAllocator{0};
std::atomic<CFIndex> gLiveObjects{0};
}  // namespace

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorNull = &gNullAllocator;

CFRuntimeObject::CFRuntimeObject(CFTypeID type) noexcept : typeID(type) {
    gLiveObjects.fetch_add(1, std::memory_order_relaxed);
}

CFRuntimeObject::~CFRuntimeObject() { gLiveObjects.fetch_sub(1, std::memory_order_relaxed); }

CFIndex CFRuntimeLiveObjectCount() { return gLiveObjects.load(std::memory_order_relaxed); }

namespace {
// Every non-null CFTypeRef passed in must point at a CFRuntimeObject; const is cast away because
// the reference count is mutable state.
CFRuntimeObject* RuntimeObject(CFTypeRef cf) { return static_cast<CFRuntimeObject*>(const_cast<void*>(cf)); }
}  // namespace

CFTypeRef CFRetain(CFTypeRef cf) {
    if (cf != nullptr) RuntimeObject(cf)->retainCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (cf == nullptr) return;
    CFRuntimeObject* object = RuntimeObject(cf);
    // fetch_sub returns the previous count, so 1 means this call dropped the last reference;
    // acq_rel ordering makes the other threads' earlier writes visible before the delete.
    if (object->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    return cf == nullptr ? 0 : RuntimeObject(cf)->retainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) { return cf == nullptr ? 0 : RuntimeObject(cf)->typeID; }

}  // namespace keelward
