/*
 * Wraps the classic Memory Manager to size and allocate handles in temporary memory or the
 * application heap, each function with its own fallback order. It also copies into handles,
 * inserts and removes item runs through Munger, and tests page lists for contiguity. Zone
 * procedures are found at run time in InterfaceLib through the Code Fragment Manager, and each
 * address is cached after the first successful look-up. Most functions return an SInt32 status and
 * write their outputs only on success; sizes are checked in 64 bits before they are narrowed to
 * Size.
 */
#include <keelward/memory/HandleUtilities.h>
#include <keelward/buffers/BlockOperations.h>
#include <keelward/probes/FeatureProbes.h>
#include <keelward/platform/MemoryManager/CodeFragments.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <limits>

namespace keelward {

namespace {

// The bound that every 64-bit size check compares against before a value is narrowed to Size.
constexpr SInt64 kMaxSize = std::numeric_limits<Size>::max();

// A temporary-memory handle; the status comes from the call's own output.
Handle TempHandle(Size inSize, SInt32* outErr) {
    OSErr err = noErr;
    Handle h = TempNewHandle(inSize, &err);
    *outErr = err;
    return h;
}

// A temporary handle, then a heap handle: the allocation of NewMaximumHandle and
// of the temporary path of NewMaximumQuantizedHandle.
Handle TempThenHeapHandle(Size inSize, SInt32* outErr) {
    Handle h = TempHandle(inSize, outErr);
    if (h == nullptr) {
        // Reached only when the temporary handle is null; the heap's MemError then replaces the
        // temporary-memory status.
        h = NewHandle(inSize);
        *outErr = MemError();
    }
    return h;
}

}  // namespace

// Returns min(available, wanted + reserve) - reserve, clamped to Size. With wanted 1000, reserve
// 200 and 900 available, the result is 700; with 100 available it is -100, meaning not even the
// reserve fits.
Size GetMaximumHandleSize(Size inWantedSize, Size inReserve, Boolean inTryHard, Boolean inUseTempMem) {
    // In 64 bits: wanted + reserve near the top of the range must not wrap.
    const SInt64 total = SInt64(inWantedSize) + inReserve;
    SInt64 available = 0;
    if (inUseTempMem) {
        available = TempMaxMem(nullptr);
    } else {
        // Each later heap step runs only while the block found is still smaller than wanted +
        // reserve; MaxMem compacts and purges the heap, so it is tried only when inTryHard is set.
        available = MaxBlock();
        if (available < total) {
            SInt32 totalPurgeable = 0;
            SInt32 contiguous = 0;
            PurgeSpace(&totalPurgeable, &contiguous);
            // The largest contiguous block after purging replaces the MaxBlock figure.
            available = contiguous;
            if (available < total && inTryHard) {
                Size grow = 0;
                available = MaxMem(&grow);
            }
        }
    }
    if (available > total) available = total;
    return static_cast<Size>(std::clamp<SInt64>(available - inReserve, std::numeric_limits<Size>::min(), kMaxSize));
}

Boolean IsMemoryAvailable(Size inSize) { return MaxBlock() >= inSize ? kTrue : kFalse; }

// With inTempMemFirst (and temporary memory allowed), temporary memory is asked first and
// inNoAppHeap can stop the heap check; otherwise the heap is asked first and only inNoTempMem can
// stop the second check.
Boolean IsMemoryAvailableAfterTryingHard(Size inSize, Boolean inNoTempMem, Boolean inNoAppHeap,
                                         Boolean inTempMemFirst) {
    Size grow = 0;
    if (inTempMemFirst && !inNoTempMem) {
        if (TempMaxMem(&grow) >= inSize) return kTrue;
        if (inNoAppHeap) return kFalse;
        return MaxMem(&grow) >= inSize ? kTrue : kFalse;
    }
    if (MaxMem(&grow) >= inSize) return kTrue;
    if (inNoTempMem) return kFalse;
    return TempMaxMem(&grow) >= inSize ? kTrue : kFalse;
}

// MaxMem compacts and purges the heap and returns the largest block then free.
Size CompactAndPurgeHeap() {
    Size grow = 0;
    return MaxMem(&grow);
}

// *ioSize holds the wanted size on entry and the granted size on success; on failure neither
// output is written.
SInt32 NewMaximumHandle(Handle* outHandle, Size* ioSize, Size inReserve, Boolean inTryHard, Boolean inUseTempMem) {
    if (outHandle == nullptr || ioSize == nullptr) return paramErr;
    const Size size = GetMaximumHandleSize(*ioSize, inReserve, inTryHard, inUseTempMem);
    SInt32 err = noErr;
    Handle h = nullptr;
    if (inUseTempMem) {
        h = TempThenHeapHandle(size, &err);
    } else {
        h = NewHandle(size);
        err = MemError();
    }
    if (err != noErr) return err;
    *outHandle = h;
    *ioSize = size;
    return noErr;
}

// Example: quantum 16 and count 100 want 1600; if 1000 is available, 1000 - 1000 % 16 = 992 and
// the count becomes 62. A maximum of -10 gives -10 % 16 = -10, so size becomes 0, which exceeds
// -10, and drops to -16.
SInt32 NewMaximumQuantizedHandle(Handle* outHandle, Size inQuantum, Size* ioCount, Size inReserve, Boolean inTryHard,
                                 Boolean inUseTempMem) {
    if (outHandle == nullptr || ioCount == nullptr || inQuantum < 1 || *ioCount < 0) return paramErr;
    const SInt64 wanted = SInt64(inQuantum) * *ioCount;
    if (wanted > kMaxSize) return paramErr;  // would wrap into a far smaller handle
    const Size maximum = GetMaximumHandleSize(static_cast<Size>(wanted), inReserve, inTryHard, inUseTempMem);
    // Round down (towards minus infinity, so that "not even the reserve" stays negative).
    SInt64 size = maximum - SInt64(maximum) % inQuantum;
    if (size > maximum) size -= inQuantum;
    if (size < std::numeric_limits<Size>::min()) size = std::numeric_limits<Size>::min();
    SInt32 err = noErr;
    Handle h = nullptr;
    if (inUseTempMem) {
        h = TempThenHeapHandle(static_cast<Size>(size), &err);
    } else {
        // Only the heap path clears the block; the temporary path leaves its contents as
        // allocated.
        h = NewHandleClear(static_cast<Size>(size));
        err = MemError();
    }
    if (err != noErr) return err;
    *outHandle = h;
    *ioCount = static_cast<Size>(size / inQuantum);
    return noErr;
}

// Comparisons treat sizes as UInt32, so a negative maximum counts as huge. The reserve only
// decides where to allocate and is never subtracted. With temporary memory at 500, the heap at 800
// and 1000 wanted, neither fits, so the heap's 800 is allocated. *outSize receives the size tried,
// even when the handle comes back null.
Handle NewHandleMax(Size inWantedSize, Size inReserve, Size* outSize) {
    // The comparisons are unsigned, in 64 bits so that wanted + reserve cannot wrap.
    const UInt64 total = UInt64(UInt32(inWantedSize)) + UInt32(inReserve);
    Size grow = 0;
    const Size tempMaximum = TempMaxMem(&grow);
    const Size heapMaximum = MaxMem(&grow);
    Size size = inWantedSize;
    Handle h = nullptr;
    SInt32 err = noErr;
    if (UInt32(tempMaximum) >= total) {
        h = TempHandle(inWantedSize, &err);
    } else if (UInt32(heapMaximum) >= total) {
        h = NewHandle(inWantedSize);
    } else if (UInt32(tempMaximum) > UInt32(heapMaximum)) {
        size = tempMaximum;
        h = TempHandle(size, &err);
    } else {
        size = heapMaximum;
        h = NewHandle(size);
    }
    if (outSize != nullptr) *outSize = size;
    return h;
}

SInt32 NewTempOrRegularHandle(Size inSize, Boolean inPreferTempMem, Handle* outHandle) {
    if (outHandle == nullptr) return paramErr;
    SInt32 err = noErr;
    Handle h = nullptr;
    if (inPreferTempMem) {
        h = TempHandle(inSize, &err);
        if (err != noErr) {
            h = NewHandle(inSize);
            err = MemError();
        }
    } else {
        h = NewHandle(inSize);
        err = MemError();
        // The temporary attempt's status replaces the heap error, so the status returned belongs
        // to the last source tried.
        if (err != noErr) h = TempHandle(inSize, &err);
    }
    *outHandle = h;
    return err;
}

SInt32 MemAllocHandle(Size inSize, Handle* outHandle) {
    if (outHandle == nullptr) return paramErr;
    SInt32 err = noErr;
    Handle h = TempThenHeapHandle(inSize, &err);
    if (err != noErr) return err;
    // A null handle without a reported error still fails, as memFullErr.
    if (h == nullptr) return memFullErr;
    *outHandle = h;
    return noErr;
}

Handle NewAnyHandle(Size inSize) {
    SInt32 err = noErr;
    Handle h = TempHandle(inSize, &err);
    return h != nullptr ? h : NewHandle(inSize);
}

SInt32 NewHandleTemp(Size inSize, Handle* outHandle) {
    if (outHandle == nullptr) return paramErr;
    SInt32 err = noErr;
    Handle h = TempHandle(inSize, &err);
    // Success is judged by the handle, not by the status TempNewHandle reports.
    if (h == nullptr) return memFullErr;
    *outHandle = h;
    return noErr;
}

// Sizes are tried in the order given and the first that allocates wins. A zero size stops the
// search with paramErr; if every size fails, the last status (memFullErr) is returned. Each
// variadic argument must have type Size, as in NewHandleTempOrLess(&h, &s, 2, Size(4096),
// Size(1024)).
SInt32 NewHandleTempOrLess(Handle* outHandle, Size* outSize, UInt32 inCount, ...) {
    if (outHandle == nullptr || inCount == 0) return paramErr;
    va_list sizes;
    va_start(sizes, inCount);
    SInt32 err = memFullErr;
    for (UInt32 i = 0; i < inCount; ++i) {
        const Size size = va_arg(sizes, Size);
        if (size == 0) {
            err = paramErr;
            break;
        }
        Handle h = nullptr;
        err = NewHandleTemp(size, &h);
        if (err == noErr) {
            *outHandle = h;
            if (outSize != nullptr) *outSize = size;
            break;
        }
    }
    va_end(sizes);
    return err;
}

Ptr NewPtrTemp(Size inSize) {
    SInt32 err = noErr;
    Handle h = TempHandle(inSize, &err);
    if (h == nullptr) return nullptr;
    // Locked so the block, and the pointer returned into it, stay put; DisposePtrTemp finds the
    // handle again through RecoverHandle.
    HLock(h);
    return *h;
}

void DisposePtrTemp(Ptr inPtr) {
    if (inPtr == nullptr) return;
    if (Handle h = RecoverHandle(inPtr); h != nullptr) DisposeHandle(h);
}

SInt32 HandToXHand(Handle inSource, Handle inDestination) {
    if (inSource == nullptr || inDestination == nullptr) return paramErr;
    const Size sourceSize = GetHandleSize(inSource);
    if (const OSErr err = MemError(); err != noErr) return err;
    const Size destinationSize = GetHandleSize(inDestination);
    if (const OSErr err = MemError(); err != noErr) return err;
    if (sourceSize != destinationSize) {
        SetHandleSize(inDestination, sourceSize);
        if (const OSErr err = MemError(); err != noErr) return err;
    }
    // Both handles are dereferenced only after resizing, because SetHandleSize may move the
    // destination's block.
    BlockMoveData(*inSource, *inDestination, sourceSize);
    return noErr;
}

// On success *ioHandle is replaced by the temporary copy, and the original handle is left as it
// was.
SInt32 HandToTempHand(Handle* ioHandle) {
    if (ioHandle == nullptr || *ioHandle == nullptr) return paramErr;
    const Handle source = *ioHandle;
    const Size size = GetHandleSize(source);
    if (const OSErr err = MemError(); err != noErr) return err;
    SInt32 err = noErr;
    Handle copy = TempHandle(size, &err);
    if (err != noErr) return err;
    if (copy == nullptr) return memFullErr;
    BlockMoveData(*source, *copy, size);
    *ioHandle = copy;
    return noErr;
}

SInt32 HandToHandAndAllowTempMem(Handle* ioHandle, Boolean inPreferTempMem) {
    if (ioHandle == nullptr || *ioHandle == nullptr) return paramErr;
    SInt32 err = noErr;
    if (inPreferTempMem) {
        err = HandToTempHand(ioHandle);
        if (err != noErr) err = HandToHand(ioHandle);
    } else {
        err = HandToHand(ioHandle);
        if (err != noErr) err = HandToTempHand(ioHandle);
    }
    return err;
}

SInt32 PtrToTempHand(const void* inSource, Handle* outHandle, Size inSize) {
    // A null source is accepted only together with a size of 0.
    if (outHandle == nullptr || (inSource == nullptr && inSize > 0)) return paramErr;
    SInt32 err = noErr;
    Handle h = TempHandle(inSize, &err);
    if (h == nullptr) return memFullErr;
    BlockMoveData(inSource, *h, inSize);
    *outHandle = h;
    return noErr;
}

SInt32 PtrToAnyHand(const void* inSource, Handle* outHandle, Size inSize) {
    if (outHandle == nullptr || (inSource == nullptr && inSize > 0)) return paramErr;
    Handle h = NewAnyHandle(inSize);
    if (h == nullptr) return memFullErr;
    BlockMoveData(inSource, *h, inSize);
    *outHandle = h;
    return noErr;
}

// inDelta may be negative: old size 100 with delta -30 gives 70, while delta -150 would give -50
// and returns paramErr without resizing.
SInt32 AdjustHandleSize(Handle inHandle, Size inDelta, Boolean inZeroNewBytes, Size* outOldSize) {
    const Size oldSize = GetHandleSize(inHandle);
    if (const OSErr err = MemError(); err != noErr) return err;
    const SInt64 newSize = SInt64(oldSize) + inDelta;
    if (newSize < 0 || newSize > kMaxSize) return paramErr;
    SetHandleSize(inHandle, static_cast<Size>(newSize));
    if (const OSErr err = MemError(); err != noErr) return err;
    // Only bytes added by growth are cleared, starting at the old end, and only after the resize
    // that may have moved the block.
    if (inZeroNewBytes && inDelta > 0) BlockClear(*inHandle + oldSize, static_cast<UInt32>(inDelta));
    if (outOldSize != nullptr) *outOldSize = oldSize;
    return noErr;
}

// Inserts inCount items of inItemSize bytes before item inIndex. With 4-byte items, index 3 and
// count 2, 8 bytes go in at offset 12; in a 10-byte handle the offset is clamped to 10, so the
// items are appended.
SInt32 AddItemsToHandle(Handle inHandle, Size inItemSize, SInt32 inIndex, SInt32 inCount, const void* inItems) {
    if (inItemSize < 0 || inIndex < 0 || inCount < 0) return paramErr;
    const SInt64 length = SInt64(inItemSize) * inCount;
    if (length > kMaxSize) return paramErr;
    if (inItems == nullptr && length > 0) return paramErr;
    const Size size = GetHandleSize(inHandle);
    if (const OSErr err = MemError(); err != noErr) return err;
    // An offset beyond the end (however large the product) appends.
    const SInt64 offset = std::min<SInt64>(SInt64(inItemSize) * inIndex, size);
    // Munger needs a non-null replacement to replace at all, even with nothing.
    static const char kNothing = 0;
    Munger(inHandle, static_cast<SInt32>(offset), nullptr, 0, length > 0 ? inItems : &kNothing,
           static_cast<SInt32>(length));
    return MemError();
}

SInt32 RemoveItemsFromHandle(Handle inHandle, Size inItemSize, SInt32 inIndex, SInt32 inCount) {
    if (inItemSize < 0 || inIndex < 0 || inCount < 0) return paramErr;
    const SInt64 offset = SInt64(inItemSize) * inIndex;
    const SInt64 length = SInt64(inItemSize) * inCount;
    if (offset > kMaxSize || length > kMaxSize) return paramErr;
    static const char kNothing = 0;
    // A length of bytes at offset is replaced by nothing, which deletes it; as in
    // AddItemsToHandle, the replacement pointer is non-null.
    Munger(inHandle, static_cast<SInt32>(offset), nullptr, static_cast<SInt32>(length), &kNothing, 0);
    return MemError();
}

SInt32 PtrAndHandCString(Handle inHandle, const char* inString) {
    if (inString == nullptr) return paramErr;
    const size_t length = std::strlen(inString);
    if (length > size_t(kMaxSize)) return paramErr;
    // Appends the characters without the terminating zero, since strlen does not count it.
    return PtrAndHand(inString, inHandle, static_cast<Size>(length));
}

// The state returned lets the caller restore the handle's earlier lock state with HSetState.
SignedByte HGetStateAndLock(Handle inHandle) {
    const SignedByte state = HGetState(inHandle);
    HLock(inHandle);
    return state;
}

// Only the current entry is rounded down to its page; the next entry is compared as it stands.
// With 0x1000-byte pages, an entry of 0x5123 becomes 0x5000, and the next entry must equal 0x6000.
// Entry inIndex + 1 must exist.
Boolean IsNextPageContiguous(const std::uintptr_t* inPageList, UInt32 inIndex, std::uintptr_t inPageSize) {
    if (inPageList == nullptr || inPageSize == 0) return kFalse;
    const std::uintptr_t page = inPageList[inIndex] & ~(inPageSize - 1);
    return page + inPageSize == inPageList[inIndex + 1] ? kTrue : kFalse;
}

Boolean IsPreviousPageContiguous(const std::uintptr_t* inPageList, UInt32 inIndex, std::uintptr_t inPageSize) {
    if (inPageList == nullptr || inPageSize == 0 || inIndex == 0) return kFalse;
    // Both entries rounded down: the first entry of a range may lie inside its page.
    const std::uintptr_t previous = inPageList[inIndex - 1] & ~(inPageSize - 1);
    const std::uintptr_t current = inPageList[inIndex] & ~(inPageSize - 1);
    return previous + inPageSize == current ? kTrue : kFalse;
}

THz GetPageableSystemZone() {
    // Where the system has one, it is still not handed out: callers take the
    // system zone's own allocators instead.
    (void)HasPageableSystemZone();
    // Null whatever the probe reports.
    return nullptr;
}

namespace {

// Finds an exported procedure of the already prepared InterfaceLib.
bool LookUpInterfaceLibSymbol(ConstStr255Param inName, Ptr* outAddress) {
    // Library and symbol names are Pascal strings with a length byte first, as ConstStr255Param
    // expects.
    static const unsigned char kInterfaceLib[] = "\x0CInterfaceLib";
    CFragConnectionID connection = nullptr;
    Ptr mainAddress = nullptr;
    Str255 errorName = {};
    if (GetSharedLibrary(kInterfaceLib, kAnyCFragArch, kFindCFrag, &connection, &mainAddress, errorName) != noErr)
        return false;
    CFragSymbolClass symbolClass = 0;
    return FindSymbol(connection, inName, outAddress, &symbolClass) == noErr;
}

// A procedure found once per process. The flag and the address are set without a
// lock: two threads racing on the first call look the procedure up twice and store
// the same address (atomics keep that race well defined).
template <typename Procedure>
struct CachedProcedure {
    std::atomic<Boolean> initialized{kFalse};
    std::atomic<Procedure> procedure{nullptr};

    // The procedure, or null while the look-up fails; a failure is tried again next time.
    Procedure Get(ConstStr255Param inName) {
        // The acquire load pairs with the release store below, so a thread that sees the flag set
        // also sees the stored address.
        if (!initialized.load(std::memory_order_acquire)) {
            Ptr address = nullptr;
            // The flag stays clear on failure, so the next call looks the symbol up again.
            if (!LookUpInterfaceLibSymbol(inName, &address)) return nullptr;
            procedure.store(reinterpret_cast<Procedure>(address), std::memory_order_relaxed);
            initialized.store(kTrue, std::memory_order_release);
        }
        return procedure.load(std::memory_order_relaxed);
    }
};

const unsigned char kGetZoneName[] = "\x07GetZone";
const unsigned char kSetZoneName[] = "\x07SetZone";
const unsigned char kSystemZoneName[] = "\x0ASystemZone";

}  // namespace

THz GetZoneCompat() {
    static CachedProcedure<THz (*)()> sGetZone;
    const auto procedure = sGetZone.Get(kGetZoneName);
    // Returns null rather than calling when GetZone cannot be found.
    return procedure != nullptr ? procedure() : nullptr;
}

void SetZoneCompat(THz inZone) {
    static CachedProcedure<void (*)(THz)> sSetZone;
    // Does nothing when SetZone cannot be found.
    if (const auto procedure = sSetZone.Get(kSetZoneName); procedure != nullptr) procedure(inZone);
}

THz SystemZoneCompat() {
    static CachedProcedure<THz (*)()> sSystemZone;
    const auto procedure = sSystemZone.Get(kSystemZoneName);
    return procedure != nullptr ? procedure() : nullptr;
}

}  // namespace keelward
