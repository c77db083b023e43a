/*
 * Emulates the classic Memory Manager over malloc: relocatable blocks reached through handles,
 * nonrelocatable pointers, handle state flags and free-space queries, all recorded in one
 * process-wide State guarded by a mutex. Calls that touch State take the lock through LockedState,
 * and most record their outcome in a per-thread MemError, which a caller reads afterwards on the
 * same thread. Every block is charged against one of two pools, application heap or temporary
 * memory, whose capacities tests can set; a request that would go past the capacity fails with
 * memFullErr. A handle is the address of a MasterPointer's block field, so dereferencing it yields
 * the current block even after Replace moves it.
 */
#include "platform/MemoryManager/MemoryManagerTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace keelward {

// Zones carry only a label; GetZone and SetZone pass their addresses around without looking
// inside.
struct Zone {
    const char* name;
};

namespace {

// A master pointer with the block's bookkeeping behind it. `block` comes first, so
// the address of the record is the Handle.
struct MasterPointer {
    Ptr block = nullptr;
    Size size = 0;      // logical size, what the capacities count
    Size capacity = 0;  // bytes actually allocated for the block
    // HLock and HPurge flag bits; Replace refuses to move a block whose locked bit is set.
    SignedByte state = 0;
    MemoryKind kind = MemoryKind::kApplicationHeap;
};
static_assert(offsetof(MasterPointer, block) == 0);

// Bytes charged to one kind of memory; a negative capacity means Take never refuses and FreeBytes
// answers kUnlimitedMemoryAnswer.
struct Pool {
    SInt64 capacity = kUnlimitedMemory;
    SInt64 inUse = 0;
};

struct State {
    std::mutex mutex;
    // Index 0 is the application heap and 1 is temporary memory, as PoolOf picks.
    Pool pools[2];
    std::unordered_map<Handle, MasterPointer*> handles;      // live master pointers
    // Lets RecoverHandle map a block back to its handle; Replace and DisposeHandle keep this map
    // in step when a block moves or is freed.
    std::unordered_map<const void*, MasterPointer*> blocks;  // block address -> its handle
    // Sizes of NewPtr blocks, used by GetPtrSize and for the pool refund in DisposePtr.
    std::unordered_map<const void*, Size> pointers;          // nonrelocatable blocks
};

State& Global() {
    static State* sState = new State;  // never destroyed: blocks may outlive static destructors
    return *sState;
}

thread_local OSErr gMemError = noErr;  // one per thread: MemError answers for the caller alone

Zone gApplicationZone{"application"};
Zone gSystemZone{"system"};
// Atomic rather than part of State, so GetZone and SetZone never take the lock.
std::atomic<THz> gCurrentZone{&gApplicationZone};

inline void SetMemError(OSErr err) { gMemError = err; }

Pool& PoolOf(State& s, MemoryKind kind) { return s.pools[kind == MemoryKind::kTemporaryMemory ? 1 : 0]; }

// Clamped at both ends: capacity 100 with 130 in use gives 0, not -30, and a large figure is
// capped at kUnlimitedMemoryAnswer so it fits SInt32.
SInt32 FreeBytes(const Pool& pool) {
    if (pool.capacity < 0) return kUnlimitedMemoryAnswer;
    const SInt64 free = std::max<SInt64>(0, pool.capacity - pool.inUse);
    return static_cast<SInt32>(std::min<SInt64>(free, kUnlimitedMemoryAnswer));
}

// Charges only when the bytes fit: with capacity 100 and 60 in use it takes 40 but refuses 41.
// Callers refund with inUse -= bytes when a later step fails.
bool Take(Pool& pool, SInt64 bytes) {
    if (pool.capacity >= 0 && pool.inUse + bytes > pool.capacity) return false;
    pool.inUse += bytes;
    return true;
}

// What a handle operation needs of the handle: that it is live, or also that its
// block has not been emptied.
enum class Needs { kLiveHandle, kBlock };

// The Memory Manager's state with its lock held for as long as this object lives.
class LockedState {
public:
    // Member order matters: mState is bound before mLock locks its mutex, and the lock is released
    // when this object ends.
    LockedState() : mState(Global()), mLock(mState.mutex) {}
    LockedState(const LockedState&) = delete;
    LockedState& operator=(const LockedState&) = delete;

    State& operator*() const { return mState; }
    State* operator->() const { return &mState; }

    // h's master pointer; null, with MemError set, when h is no live handle
    // (nilHandleErr for null, memWZErr for a stranger) or lacks what `needs` asks
    // (nilHandleErr for an emptied block).
    MasterPointer* Find(Handle h, Needs needs) const {
        if (h == nullptr) {
            SetMemError(nilHandleErr);
            return nullptr;
        }
        const auto found = mState.handles.find(h);
        if (found == mState.handles.end()) {
            SetMemError(memWZErr);
            return nullptr;
        }
        if (needs == Needs::kBlock && found->second->block == nullptr) {
            SetMemError(nilHandleErr);
            return nullptr;
        }
        return found->second;
    }

private:
    State& mState;
    std::lock_guard<std::mutex> mLock;
};

// Charges the pool first, then allocates the record and block; on any allocation failure it
// removes the map entries, frees whatever was made and refunds the pool. A zero-byte request still
// allocates one byte, so the block pointer is non-null and the handle does not count as emptied.
Handle NewHandleOf(MemoryKind kind, Size byteCount, bool clear) {
    if (byteCount < 0) {
        SetMemError(memSCErr);
        return nullptr;
    }
    LockedState s;
    Pool& pool = PoolOf(*s, kind);
    if (!Take(pool, byteCount)) {
        SetMemError(memFullErr);
        return nullptr;
    }
    MasterPointer* mp = nullptr;
    void* block = nullptr;
    try {
        mp = new MasterPointer;
        block = clear ? std::calloc(std::max<Size>(byteCount, 1), 1) : std::malloc(std::max<Size>(byteCount, 1));
        if (block == nullptr) throw std::bad_alloc();
        mp->block = static_cast<Ptr>(block);
        mp->size = byteCount;
        mp->capacity = byteCount;
        mp->kind = kind;
        s->handles.emplace(&mp->block, mp);
        s->blocks.emplace(block, mp);
    } catch (const std::bad_alloc&) {
        // A non-null mp means the emplaces may have run partway; erasing a key that was never
        // inserted does nothing.
        if (mp != nullptr) {
            s->handles.erase(&mp->block);
            s->blocks.erase(block);
        }
        std::free(block);
        delete mp;
        pool.inUse -= byteCount;
        SetMemError(memFullErr);
        return nullptr;
    }
    SetMemError(noErr);
    return &mp->block;
}

// Replaces `targetLength` bytes at `start` with `length` bytes from `source` (which
// may lie inside the block itself), or with `length` uninitialised bytes when
// `source` is null. Caller holds the lock and has checked the range.
OSErr Replace(State& s, MasterPointer* mp, Size start, Size targetLength, const void* source, Size length) {
    // Worked: size 10, replacing 3 bytes at offset 4 with 5 bytes gives newSize 12, tail 3 (bytes
    // 7 to 9) and growth 2, charged before any byte moves.
    const SInt64 newSize64 = SInt64(mp->size) - targetLength + length;
    // Computed in 64 bits, so a result past kUnlimitedMemoryAnswer fails with memFullErr before
    // the narrowing cast.
    if (newSize64 > kUnlimitedMemoryAnswer) return memFullErr;
    const Size newSize = static_cast<Size>(newSize64);
    const Size tail = mp->size - start - targetLength;
    Pool& pool = PoolOf(s, mp->kind);
    const SInt64 growth = SInt64(newSize) - mp->size;
    if (growth > 0 && !Take(pool, growth)) return memFullErr;

    if (newSize <= mp->capacity) {
        // In place: keep the replacement safe from the tail's move if it lies inside the block.
        std::vector<char> copy;
        const char* src = static_cast<const char*>(source);
        const auto address = reinterpret_cast<std::uintptr_t>(src);
        const auto blockStart = reinterpret_cast<std::uintptr_t>(mp->block);
        // The unsigned subtraction makes an address below the block wrap to a huge value, so one
        // compare tests both ends.
        const bool inside = src != nullptr && address - blockStart < std::uintptr_t(mp->capacity);
        if (inside && length > 0) {
            try {
                copy.assign(src, src + length);
            } catch (const std::bad_alloc&) {
                if (growth > 0) pool.inUse -= growth;
                return memFullErr;
            }
            src = copy.data();
        }
        // The tail moves before the replacement is written; because a source inside the block was
        // copied out above, the move cannot clobber it.
        if (tail > 0) std::memmove(mp->block + start + length, mp->block + start + targetLength, size_t(tail));
        if (src != nullptr && length > 0) std::memcpy(mp->block + start, src, size_t(length));
    } else {
        if (mp->state & kHandleLockedMask) {
            pool.inUse -= growth;
            return memFullErr;  // a locked block cannot move
        }
        // A bigger block is built from the head, the replacement and the tail, then swapped in;
        // the handle's address stays the same and only *h changes.
        Ptr fresh = static_cast<Ptr>(std::malloc(size_t(newSize)));
        if (fresh == nullptr) {
            pool.inUse -= growth;
            return memFullErr;
        }
        try {
            // Registered before anything is copied or freed, so a failure here leaves the old
            // block and the pool as they were.
            s.blocks.emplace(fresh, mp);
        } catch (const std::bad_alloc&) {
            std::free(fresh);
            pool.inUse -= growth;
            return memFullErr;
        }
        std::memcpy(fresh, mp->block, size_t(start));
        if (source != nullptr && length > 0) std::memcpy(fresh + start, source, size_t(length));
        if (tail > 0) std::memcpy(fresh + start + length, mp->block + start + targetLength, size_t(tail));
        s.blocks.erase(mp->block);
        std::free(mp->block);
        mp->block = fresh;
        mp->capacity = newSize;
    }
    // A shrink is refunded only once the edit has succeeded, while growth was charged up front.
    if (growth < 0) pool.inUse += growth;
    mp->size = newSize;
    return noErr;
}

// Same charging and one-byte minimum as NewHandleOf, but the block is recorded in pointers, and
// the pointer itself is what DisposePtr later takes.
Ptr NewPtrOf(Size byteCount, bool clear) {
    if (byteCount < 0) {
        SetMemError(memSCErr);
        return nullptr;
    }
    LockedState s;
    Pool& pool = PoolOf(*s, MemoryKind::kApplicationHeap);
    if (!Take(pool, byteCount)) {
        SetMemError(memFullErr);
        return nullptr;
    }
    void* block = clear ? std::calloc(std::max<Size>(byteCount, 1), 1) : std::malloc(std::max<Size>(byteCount, 1));
    try {
        if (block == nullptr) throw std::bad_alloc();
        s->pointers.emplace(block, byteCount);
    } catch (const std::bad_alloc&) {
        std::free(block);
        pool.inUse -= byteCount;
        SetMemError(memFullErr);
        return nullptr;
    }
    SetMemError(noErr);
    return static_cast<Ptr>(block);
}

}  // namespace

OSErr MemError() { return gMemError; }

Handle NewHandle(Size byteCount) { return NewHandleOf(MemoryKind::kApplicationHeap, byteCount, false); }
Handle NewHandleClear(Size byteCount) { return NewHandleOf(MemoryKind::kApplicationHeap, byteCount, true); }

Handle TempNewHandle(Size logicalSize, OSErr* resultCode) {
    Handle h = NewHandleOf(MemoryKind::kTemporaryMemory, logicalSize, false);
    // Read straight after the call on this thread, so it reports NewHandleOf's own outcome.
    if (resultCode != nullptr) *resultCode = gMemError;
    return h;
}

// A live handle with no block: nothing is charged, and calls needing a block, such as
// GetHandleSize, SetHandleSize and Munger, answer nilHandleErr.
Handle NewEmptyHandle() {
    LockedState s;
    try {
        auto* mp = new MasterPointer;
        s->handles.emplace(&mp->block, mp);
        SetMemError(noErr);
        return &mp->block;
    } catch (const std::bad_alloc&) {
        SetMemError(memFullErr);
        return nullptr;
    }
}

void DisposeHandle(Handle h) {
    LockedState s;
    MasterPointer* mp = s.Find(h, Needs::kLiveHandle);
    if (mp == nullptr) return;
    // An emptied handle has no block to free or refund; only its record goes.
    if (mp->block != nullptr) {
        PoolOf(*s, mp->kind).inUse -= mp->size;
        s->blocks.erase(mp->block);
        std::free(mp->block);
    }
    s->handles.erase(h);
    delete mp;
    SetMemError(noErr);
}

Size GetHandleSize(Handle h) {
    LockedState s;
    MasterPointer* mp = s.Find(h, Needs::kBlock);
    if (mp == nullptr) return 0;
    SetMemError(noErr);
    return mp->size;
}

void SetHandleSize(Handle h, Size newSize) {
    LockedState s;
    MasterPointer* mp = s.Find(h, Needs::kBlock);
    if (mp == nullptr) return;
    // Checked after the handle, so a bad handle reports its own error first. Example: size 8 to 12
    // appends 4 bytes at offset 8, and 8 to 5 removes 3 bytes at offset 5.
    if (newSize < 0) {
        SetMemError(memSCErr);
        return;
    }
    // Growing appends uninitialised bytes at the end; shrinking cuts them off.
    const OSErr err = newSize >= mp->size ? Replace(*s, mp, mp->size, 0, nullptr, newSize - mp->size)
                                          : Replace(*s, mp, newSize, mp->size - newSize, nullptr, 0);
    // On memFullErr, whether from a full pool or a locked block that would have to move, the size
    // stays as it was.
    SetMemError(err);
}

OSErr HandToHand(Handle* theHandle) {
    if (theHandle == nullptr) {
        SetMemError(paramErr);
        return paramErr;
    }
    const Handle source = *theHandle;
    // Both sizes the copy and validates the source, leaving the MemError checked next.
    const Size size = GetHandleSize(source);
    if (const OSErr err = MemError(); err != noErr) return err;
    Handle copy = NewHandle(size);
    if (copy == nullptr) return MemError();
    {
        // Taken only around the copy: std::mutex is not recursive and GetHandleSize and NewHandle
        // lock it themselves, so they run outside this lock.
        const LockedState lock;
        std::memcpy(*copy, *source, size_t(size));
    }
    *theHandle = copy;
    SetMemError(noErr);
    return noErr;
}

OSErr PtrToHand(const void* srcPtr, Handle* dstHandle, Size byteCount) {
    if (dstHandle == nullptr || (srcPtr == nullptr && byteCount > 0)) {
        SetMemError(paramErr);
        return paramErr;
    }
    // NewHandle sets MemError to noErr on success, so the successful path needs no reset of its
    // own.
    Handle h = NewHandle(byteCount);
    if (h == nullptr) return MemError();
    if (byteCount > 0) std::memcpy(*h, srcPtr, size_t(byteCount));
    *dstHandle = h;
    return noErr;
}

OSErr PtrAndHand(const void* ptr1, Handle hand2, Size size) {
    if (size < 0 || (ptr1 == nullptr && size > 0)) {
        SetMemError(paramErr);
        return paramErr;
    }
    LockedState s;
    MasterPointer* mp = s.Find(hand2, Needs::kBlock);
    if (mp == nullptr) return MemError();
    // Appends at the end, so the handle grows by size; ptr1 may point into hand2's own block,
    // since Replace copies it out before an in-place move and reads the old block before freeing
    // it.
    const OSErr err = Replace(*s, mp, mp->size, 0, ptr1, size);
    SetMemError(err);
    return err;
}

// Picks a range starting at offset, then replaces it with len2 bytes from ptr2. With ptr1 null the
// range is len1 bytes, or runs to the end when len1 is negative or too long; otherwise it is the
// first match of the len1-byte pattern at or after offset, and len1 0 inserts at offset. Example:
// block abcabc, offset 1, pattern bc, replacement X gives aXabc and returns 2, just past the
// replacement.
SInt32 Munger(Handle h, SInt32 offset, const void* ptr1, SInt32 len1, const void* ptr2, SInt32 len2) {
    LockedState s;
    MasterPointer* mp = s.Find(h, Needs::kBlock);
    if (mp == nullptr) return -1;
    const Size size = mp->size;
    if (offset < 0 || offset > size || (ptr2 != nullptr && len2 < 0) || (ptr1 != nullptr && len1 < 0)) {
        SetMemError(paramErr);
        return -1;
    }
    Size start = offset;
    Size targetLength = 0;
    if (ptr1 == nullptr) {
        targetLength = (len1 < 0 || len1 > size - offset) ? size - offset : len1;
    } else if (len1 > 0) {
        const char* begin = mp->block + offset;
        const char* end = mp->block + size;
        const char* pattern = static_cast<const char*>(ptr1);
        const char* found = std::search(begin, end, pattern, pattern + len1);
        // No match is not an error: MemError is noErr and the result is -1.
        if (found == end) {
            SetMemError(noErr);
            return -1;
        }
        start = static_cast<Size>(found - mp->block);
        targetLength = len1;
    }
    // A null ptr2 only reports where the range starts and changes nothing.
    if (ptr2 == nullptr) {
        SetMemError(noErr);
        return start;
    }
    const OSErr err = Replace(*s, mp, start, targetLength, ptr2, len2);
    SetMemError(err);
    return err == noErr ? start + len2 : -1;
}

namespace {

// Runs a state edit under the lock on any live handle, emptied ones included, and sets MemError to
// the edit's result; for a bad handle the edit never runs and MemError comes from Find.
template <typename Change>
void ChangeState(Handle h, Change change) {
    LockedState s;
    MasterPointer* mp = s.Find(h, Needs::kLiveHandle);
    if (mp == nullptr) return;
    SetMemError(change(mp->state));
}

}  // namespace

void HLock(Handle h) {
    ChangeState(h, [](SignedByte& st) {
        st = SignedByte(st | kHandleLockedMask);
        return noErr;
    });
}
void HUnlock(Handle h) {
    ChangeState(h, [](SignedByte& st) {
        st = SignedByte(st & ~kHandleLockedMask);
        return noErr;
    });
}
void HPurge(Handle h) {
    ChangeState(h, [](SignedByte& st) {
        st = SignedByte(st | kHandlePurgeableMask);
        return noErr;
    });
}
void HNoPurge(Handle h) {
    ChangeState(h, [](SignedByte& st) {
        st = SignedByte(st & ~kHandlePurgeableMask);
        return noErr;
    });
}
void HSetState(Handle h, SignedByte flags) {
    ChangeState(h, [flags](SignedByte& st) {
        st = flags;
        return noErr;
    });
}
// Goes through ChangeState to share its handle checks, so a bad handle returns 0.
SignedByte HGetState(Handle h) {
    SignedByte result = 0;
    ChangeState(h, [&result](SignedByte& st) {
        result = st;
        return noErr;
    });
    return result;
}

// Knows only the block a handle holds now: after Replace moves it, the old address is no longer in
// blocks.
Handle RecoverHandle(Ptr p) {
    LockedState s;
    const auto found = s->blocks.find(p);
    if (p == nullptr || found == s->blocks.end()) {
        SetMemError(memBCErr);
        return nullptr;
    }
    SetMemError(noErr);
    return &found->second->block;
}

Ptr NewPtr(Size byteCount) { return NewPtrOf(byteCount, false); }
Ptr NewPtrClear(Size byteCount) { return NewPtrOf(byteCount, true); }

// Only blocks from NewPtr are found, so a handle's block answers memWZErr here.
void DisposePtr(Ptr p) {
    if (p == nullptr) {
        SetMemError(paramErr);
        return;
    }
    LockedState s;
    const auto found = s->pointers.find(p);
    if (found == s->pointers.end()) {
        SetMemError(memWZErr);
        return;
    }
    PoolOf(*s, MemoryKind::kApplicationHeap).inUse -= found->second;
    s->pointers.erase(found);
    std::free(p);
    SetMemError(noErr);
}

Size GetPtrSize(Ptr p) {
    LockedState s;
    const auto found = s->pointers.find(p);
    if (found == s->pointers.end()) {
        SetMemError(p == nullptr ? paramErr : memWZErr);
        return 0;
    }
    SetMemError(noErr);
    return found->second;
}

namespace {

SInt32 FreeOf(MemoryKind kind) {
    LockedState s;
    SetMemError(noErr);
    return FreeBytes(PoolOf(*s, kind));
}

}  // namespace

// No pool grows, so grow is 0; this and the heap queries below report the pool's free bytes, with
// no separate contiguous or purgeable figure.
Size TempMaxMem(Size* grow) {
    if (grow != nullptr) *grow = 0;
    return FreeOf(MemoryKind::kTemporaryMemory);
}
SInt32 TempFreeMem() { return FreeOf(MemoryKind::kTemporaryMemory); }
SInt32 MaxBlock() { return FreeOf(MemoryKind::kApplicationHeap); }
SInt32 FreeMem() { return FreeOf(MemoryKind::kApplicationHeap); }

void PurgeSpace(SInt32* totalFree, SInt32* contiguous) {
    const SInt32 free = FreeOf(MemoryKind::kApplicationHeap);
    if (totalFree != nullptr) *totalFree = free;
    if (contiguous != nullptr) *contiguous = free;
}

Size MaxMem(Size* grow) {
    if (grow != nullptr) *grow = 0;
    return FreeOf(MemoryKind::kApplicationHeap);
}

Size CompactMem(Size) { return FreeOf(MemoryKind::kApplicationHeap); }
// Nothing is purged: the purgeable flag is only recorded by HPurge.
void PurgeMem(Size) { SetMemError(noErr); }

void BlockMove(const void* srcPtr, void* destPtr, Size byteCount) { BlockMoveData(srcPtr, destPtr, byteCount); }

// Uses memmove, so overlapping ranges copy correctly; a zero or negative count does nothing.
void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount) {
    if (byteCount > 0) std::memmove(destPtr, srcPtr, size_t(byteCount));
}

void BlockZero(void* destPtr, Size byteCount) {
    if (byteCount > 0) std::memset(destPtr, 0, size_t(byteCount));
}

THz GetZone() {
    SetMemError(noErr);
    return gCurrentZone.load(std::memory_order_relaxed);
}

// Any non-null THz is accepted and stored; the allocation calls here do not consult the current
// zone.
void SetZone(THz hz) {
    if (hz == nullptr) {
        SetMemError(paramErr);
        return;
    }
    gCurrentZone.store(hz, std::memory_order_relaxed);
    SetMemError(noErr);
}

THz ApplicationZone() { return &gApplicationZone; }
THz SystemZone() { return &gSystemZone; }

// Any negative capacity becomes kUnlimitedMemory; a capacity below what is in use frees nothing,
// but later charges fail and FreeBytes answers 0.
void SetMemoryCapacity(MemoryKind kind, SInt64 capacity) {
    LockedState s;
    PoolOf(*s, kind).capacity = capacity < 0 ? kUnlimitedMemory : capacity;
}

SInt64 GetMemoryCapacity(MemoryKind kind) {
    LockedState s;
    return PoolOf(*s, kind).capacity;
}

SInt64 GetMemoryInUse(MemoryKind kind) {
    LockedState s;
    return PoolOf(*s, kind).inUse;
}

// Emptied handles count too, since they stay in handles until DisposeHandle.
UInt64 LiveHandleCount() {
    LockedState s;
    return s->handles.size();
}

// An unknown handle, null included, answers kFalse without touching MemError.
Boolean IsTemporaryHandle(Handle h) {
    LockedState s;
    const auto found = s->handles.find(h);
    return found != s->handles.end() && found->second->kind == MemoryKind::kTemporaryMemory ? kTrue : kFalse;
}

UInt64 LivePointerCount() {
    LockedState s;
    return s->pointers.size();
}

}  // namespace keelward
