/*
 * Keeps a process-wide map from four-character selectors to long values, filled with host facts
 * when the table is first used. These facts are the page size from sysconf, a fixed entry under
 * "vm  ", and architecture entries on PowerPC and x86 builds. Every read and edit goes through one
 * function-local static table guarded by a single mutex, so calls from several threads are
 * serialized. Gestalt only reads, NewGestaltValue adds only when absent, ReplaceGestaltValue
 * changes only when present, SetGestaltValue does either and DeleteGestaltValue removes.
 * ResetGestaltTable swaps the host defaults back in, and every Gestalt call, failing ones
 * included, bumps a counter that GestaltQueryCount reports.
 */
#include <keelward/platform/Carbon/Gestalt.h>

#include <atomic>
#include <map>
#include <mutex>

#include <unistd.h>
#if defined(__powerpc__) || defined(__powerpc64__)
#include <sys/auxv.h>
#endif

namespace keelward {
namespace {

using GestaltValues = std::map<OSType, long>;

GestaltValues DefaultGestaltValues() {
    GestaltValues values;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // A failing sysconf returns -1, and values above 0x7FFFFFFF are refused too; in either case
    // "pgsz" is simply absent and a lookup gives gestaltUndefSelectorErr.
    if (pageSize > 0 && pageSize <= 0x7FFFFFFF) {
        values[MakeOSType("pgsz")] = pageSize;
    }
    values[MakeOSType("vm  ")] = 1;
#if defined(__powerpc__) || defined(__powerpc64__)
    values[MakeOSType("sysa")] = 2;
    constexpr unsigned long kHasAltiVec = 0x10000000;  // PPC_FEATURE_HAS_ALTIVEC
    // The entry is 1L << 4 (16) when the hardware-capability bit is set and 0 otherwise.
    values[MakeOSType("ppcf")] = (::getauxval(AT_HWCAP) & kHasAltiVec) != 0 ? (1L << 4) : 0L;
#elif defined(__x86_64__) || defined(__i386__)
    values[MakeOSType("sysa")] = 10;
#endif
    return values;
}

struct GestaltTable {
    std::mutex lock;
    GestaltValues values = DefaultGestaltValues();
};

GestaltTable& Table() {
    // A function-local static is built once, thread-safely, on the first call, so the defaults are
    // computed lazily rather than at load time.
    static GestaltTable sTable;
    return sTable;
}

std::atomic<UInt32> gQueryCount{0};

}  // namespace

OSErr Gestalt(OSType selector, long* response) {
    // The count is taken before the null check, so a call with a null response is still counted.
    gQueryCount.fetch_add(1, std::memory_order_relaxed);
    if (response == nullptr) {
        return gestaltUnknownErr;
    }
    GestaltTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto found = table.values.find(selector);
    if (found == table.values.end()) {
        return gestaltUndefSelectorErr;
    }
    *response = found->second;
    return noErr;
}

OSErr NewGestaltValue(OSType selector, long newValue) {
    GestaltTable& table = Table();
    std::lock_guard guard(table.lock);
    try {
        // try_emplace leaves an existing value untouched and reports false, which becomes
        // gestaltDupSelectorErr.
        return table.values.try_emplace(selector, newValue).second ? noErr : gestaltDupSelectorErr;
    } catch (const std::bad_alloc&) {
        return gestaltUnknownErr;
    }
}

OSErr ReplaceGestaltValue(OSType selector, long replacementValue) {
    GestaltTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto found = table.values.find(selector);
    if (found == table.values.end()) {
        return gestaltUndefSelectorErr;
    }
    found->second = replacementValue;
    return noErr;
}

OSErr SetGestaltValue(OSType selector, long newValue) {
    GestaltTable& table = Table();
    std::lock_guard guard(table.lock);
    try {
        table.values.insert_or_assign(selector, newValue);
    } catch (const std::bad_alloc&) {
        return gestaltUnknownErr;
    }
    return noErr;
}

OSErr DeleteGestaltValue(OSType selector) {
    GestaltTable& table = Table();
    std::lock_guard guard(table.lock);
    return table.values.erase(selector) != 0 ? noErr : gestaltUndefSelectorErr;
}

void ResetGestaltTable() {
    try {
        // The defaults are built before the lock is taken, so a bad_alloc leaves the table
        // unchanged; after the swap, the old map is freed when `defaults` is destroyed, after the
        // guard has already unlocked.
        GestaltValues defaults = DefaultGestaltValues();
        GestaltTable& table = Table();
        std::lock_guard guard(table.lock);
        table.values.swap(defaults);
    } catch (const std::bad_alloc&) {
        // Out of memory: the table stays as it was.
    }
}

UInt32 GestaltQueryCount() { return gQueryCount.load(std::memory_order_relaxed); }

}  // namespace keelward
