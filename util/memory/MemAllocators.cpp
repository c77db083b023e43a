/*
 * Provides allocator records that pair an allocate procedure with a free procedure and a context,
 * and routes allocation through them. Small non-positive values passed as an allocator reference
 * select one of six built-in records, and any other value is taken as a record's address. Both
 * detail functions resolve the reference this way, then call the record's procedures with the
 * original reference and the record's context. The fixed-size block allocator carves chunks of
 * temporary memory into equal blocks threaded on an intrusive free list; its record is embedded in
 * the allocator object, so the context leads back to that object. Cache line size is measured by
 * zeroing one line on PowerPC, and read from sysconf, /sys or CPUID elsewhere.
 */
#include <keelward/memory/HandleUtilities.h>
#include <keelward/memory/MemAllocators.h>
#include <keelward/buffers/BlockOperations.h>
#include <keelward/platform/MemoryManager/MacMemory.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace keelward {

namespace {

// Requests above this get memFullErr before the Size cast, so an unsigned size too large for Size
// never reaches the pointer allocators as a wrapped or negative value.
constexpr UInt32 kMaxSize = UInt32(std::numeric_limits<Size>::max());

// --- Built-in allocators ------------------------------------------------------

SInt32 DefaultMemAllocate(MemAllocatorRef, void*, UInt32 inFlags, UInt32 inSize, void** outBlock) {
    if (inSize > kMaxSize) return memFullErr;
    // The clear flag picks the zeroing allocator rather than clearing afterwards.
    const Ptr block = (inFlags & kMemAllocateClear) ? NewPtrClear(Size(inSize)) : NewPtr(Size(inSize));
    if (block == nullptr) return memFullErr;
    *outBlock = block;
    return noErr;
}

SInt32 DefaultMemFree(MemAllocatorRef, void*, UInt32, void* inBlock) {
    DisposePtr(static_cast<Ptr>(inBlock));
    return noErr;
}

SInt32 TempMemAllocate(MemAllocatorRef, void*, UInt32 inFlags, UInt32 inSize, void** outBlock) {
    if (inSize > kMaxSize) return memFullErr;
    const Ptr block = NewPtrTemp(Size(inSize));
    if (block == nullptr) return memFullErr;
    // No clearing variant of the temporary allocator is used here, so the clear flag is honoured
    // by zeroing the whole block once it is obtained.
    if (inFlags & kMemAllocateClear) BlockClear(block, inSize);
    *outBlock = block;
    return noErr;
}

SInt32 TempMemFree(MemAllocatorRef, void*, UInt32, void* inBlock) {
    DisposePtrTemp(static_cast<Ptr>(inBlock));
    return noErr;
}

// Allocation from the system record is always refused, yet its free still passes the block to
// DisposePtr, as the pageable record's free does.
SInt32 SystemMemAllocate(MemAllocatorRef, void*, UInt32, UInt32, void**) { return kErrAllocatorUnavailable; }
SInt32 SystemMemFree(MemAllocatorRef, void*, UInt32, void* inBlock) {
    DisposePtr(static_cast<Ptr>(inBlock));
    return noErr;
}

SInt32 PageableSystemMemAllocate(MemAllocatorRef, void*, UInt32, UInt32, void**) { return kErrAllocatorUnavailable; }
SInt32 PageableSystemMemFree(MemAllocatorRef, void*, UInt32, void* inBlock) {
    DisposePtr(static_cast<Ptr>(inBlock));
    return noErr;
}

// The resident and physically contiguous records refuse both allocating and freeing.
SInt32 ResidentMemAllocate(MemAllocatorRef, void*, UInt32, UInt32, void**) { return kErrAllocatorUnavailable; }
SInt32 ResidentMemFree(MemAllocatorRef, void*, UInt32, void*) { return kErrAllocatorUnavailable; }

SInt32 PhysicallyContiguousMemAllocate(MemAllocatorRef, void*, UInt32, UInt32, void**) {
    return kErrAllocatorUnavailable;
}
SInt32 PhysicallyContiguousMemFree(MemAllocatorRef, void*, UInt32, void*) { return kErrAllocatorUnavailable; }

}  // namespace

// Every built-in record has a null context, and none of the built-in procedures read it.
const MemAllocator gDefaultMemAllocator = {DefaultMemAllocate, DefaultMemFree, nullptr};
const MemAllocator gTempMemAllocator = {TempMemAllocate, TempMemFree, nullptr};
const MemAllocator gSystemMemAllocator = {SystemMemAllocate, SystemMemFree, nullptr};
const MemAllocator gPageableSystemMemAllocator = {PageableSystemMemAllocate, PageableSystemMemFree, nullptr};
const MemAllocator gResidentMemAllocator = {ResidentMemAllocate, ResidentMemFree, nullptr};
const MemAllocator gPhysicallyContiguousMemAllocator = {PhysicallyContiguousMemAllocate, PhysicallyContiguousMemFree,
                                                        nullptr};

namespace {

// Indexed by minus the selector.
const MemAllocator* const kBuiltInMemAllocators[] = {
    &gDefaultMemAllocator,        &gTempMemAllocator,     &gSystemMemAllocator,
    &gPageableSystemMemAllocator, &gResidentMemAllocator, &gPhysicallyContiguousMemAllocator,
};

inline const MemAllocator* RecordOf(MemAllocatorRef inAllocator) {
    const std::intptr_t value = reinterpret_cast<std::intptr_t>(inAllocator);
    // Value 0 maps to the default record, and -1 through -5 map to temporary, system, pageable,
    // resident and physically contiguous in table order; for example, -2 reads index 2, the system
    // record. A positive value, or one at or below -6, is returned unchanged as a record address.
    // A null reference is value 0, so it selects the default allocator.
    if (value <= 0 && value > -std::intptr_t(std::size(kBuiltInMemAllocators))) return kBuiltInMemAllocators[-value];
    return inAllocator;
}

}  // namespace

// --- Fixed-size block allocator ---------------------------------------------------

namespace {

// Links sit at any byte offset (blocks are not aligned beyond their size), so
// they are read and written bytewise.
inline void* LoadLink(const void* inAt) {
    void* link;
    std::memcpy(&link, inAt, sizeof link);
    return link;
}

inline void StoreLink(void* inAt, void* inLink) { std::memcpy(inAt, &inLink, sizeof inLink); }

// The chunk's size in bytes, or 0 when it would not fit in a Size.
UInt32 ChunkSize(UInt32 inBlockSize, UInt32 inBlocksPerChunk) {
    // Computed in 64 bits so the product cannot wrap. For example, 0x10000-byte blocks times
    // 0x10000 per chunk is 4 GiB plus the header; that exceeds kMaxSize and gives 0 instead of a
    // small wrapped size.
    const UInt64 size = UInt64(inBlockSize) * inBlocksPerChunk + kFixedSizeBlockChunkHeaderSize;
    return size > kMaxSize ? 0 : UInt32(size);
}

// Adds one chunk and makes its blocks the free list; leaves the record as it
// was when no chunk can be had. Called only when the free list is empty.
[[gnu::noinline, gnu::cold]] void FixedSizeBlockAllocatorGrow(FixedSizeBlockMemAllocator* inAllocator) {
    const UInt32 chunkSize = ChunkSize(inAllocator->blockSize, inAllocator->blocksPerChunk);
    if (chunkSize == 0) return;
    const Ptr chunk = NewPtrTemp(Size(chunkSize));
    if (chunk == nullptr) return;
    // The chunk header holds the link to the previously added chunk, and the blocks start right
    // after it.
    char* const firstBlock = chunk + kFixedSizeBlockChunkHeaderSize;
    char* block = firstBlock;
    // Each block is linked to the one blockSize bytes further on. With 3 blocks of 16 bytes, the
    // first points to first+16, that one to first+32, and the last gets null after the loop.
    for (UInt32 i = 1; i < inAllocator->blocksPerChunk; ++i) {
        char* const next = block + inAllocator->blockSize;
        StoreLink(block, next);
        block = next;
    }
    StoreLink(block, nullptr);
    // Pushes the chunk onto chunkList so that dispose can walk every chunk back through these
    // header links.
    StoreLink(chunk, inAllocator->chunkList);
    inAllocator->chunkList = chunk;
    // Replacing the free list rather than joining it relies on the list being empty on entry.
    inAllocator->freeList = firstBlock;
}

// Takes the first free block, growing once when there is none; null when no
// block can be had.
void* FixedSizeBlockAllocatorNewBlock(FixedSizeBlockMemAllocator* inAllocator) {
    if (inAllocator->freeList == nullptr) {
        FixedSizeBlockAllocatorGrow(inAllocator);
        if (inAllocator->freeList == nullptr) return nullptr;
    }
    void* const block = inAllocator->freeList;
    // Pops the head: the block's first bytes hold the next free block, which becomes the new head.
    // After the pop those link bytes belong to the caller and may be overwritten.
    inAllocator->freeList = LoadLink(block);
    return block;
}

inline void FixedSizeBlockAllocatorDisposeBlock(FixedSizeBlockMemAllocator* inAllocator, void* inBlock) {
    // Pushes the block back at the head, overwriting its first bytes with the link, so the most
    // recently freed block is the next one handed out.
    StoreLink(inBlock, inAllocator->freeList);
    inAllocator->freeList = inBlock;
}

}  // namespace

SInt32 FixedSizeBlockMemAllocate(MemAllocatorRef, void* inContext, UInt32 inFlags, UInt32 inSize, void** outBlock) {
    auto* const allocator = static_cast<FixedSizeBlockMemAllocator*>(inContext);
    // Only requests of exactly blockSize are served. The stored blockSize has already been raised
    // to the minimum, so a request for a smaller size given at creation is refused.
    if (inSize != allocator->blockSize) return kErrBlockSizeMismatch;
    void* const block = FixedSizeBlockAllocatorNewBlock(allocator);
    if (block == nullptr) return memFullErr;
    if (inFlags & kMemAllocateClear) BlockClear(block, allocator->blockSize);
    *outBlock = block;
    return noErr;
}

SInt32 FixedSizeBlockMemFree(MemAllocatorRef, void* inContext, UInt32, void* inBlock) {
    // A null block is accepted and ignored.
    if (inBlock != nullptr)
        FixedSizeBlockAllocatorDisposeBlock(static_cast<FixedSizeBlockMemAllocator*>(inContext), inBlock);
    return noErr;
}

// --- Allocation through a reference -------------------------------------------------

namespace detail {

SInt32 MemAllocateThroughRecord(MemAllocatorRef inAllocator, UInt32 inFlags, UInt32 inSize, void** outBlock) {
    if (outBlock == nullptr) return paramErr;
    *outBlock = nullptr;
    const MemAllocator* const record = RecordOf(inAllocator);
    void* block = nullptr;
    // The procedure receives the reference as given, which may be a built-in selector rather than
    // the resolved record.
    const SInt32 err = record->allocateProc(inAllocator, record->context, inFlags, inSize, &block);
    if (err != noErr) return err;
    *outBlock = block;
    return noErr;
}

SInt32 MemFreeThroughRecord(MemAllocatorRef inAllocator, UInt32 inFlags, void* inBlock) {
    const MemAllocator* const record = RecordOf(inAllocator);
    return record->freeProc(inAllocator, record->context, inFlags, inBlock);
}

}  // namespace detail

SInt32 FixedSizeBlockMemAllocatorNew(UInt32 inBlockSize, UInt32 inBlocksPerChunk, UInt32,
                                     MemAllocatorRef* outAllocator) {
    if (outAllocator == nullptr) return paramErr;
    // Sizes below the minimum are raised to it, and a zero count takes the default; the chunk size
    // check below uses these adjusted values.
    const UInt32 blockSize = inBlockSize < kFixedSizeBlockMinimumSize ? kFixedSizeBlockMinimumSize : inBlockSize;
    const UInt32 blocksPerChunk = inBlocksPerChunk == 0 ? kFixedSizeBlockDefaultBlocksPerChunk : inBlocksPerChunk;
    // Refused now rather than wrapped into a chunk too small for its blocks later.
    if (ChunkSize(blockSize, blocksPerChunk) == 0) return paramErr;
    const Ptr memory = NewPtrTemp(sizeof(FixedSizeBlockMemAllocator));
    if (memory == nullptr) return memFullErr;
    // The record is the object's first member and its context points back to the whole object; the
    // returned reference is that embedded record's address. This is how the allocate, free and
    // dispose paths reach the block lists from a bare reference.
    auto* const allocator = new (memory) FixedSizeBlockMemAllocator{
        {FixedSizeBlockMemAllocate, FixedSizeBlockMemFree, nullptr}, blockSize, blocksPerChunk, nullptr, nullptr};
    allocator->allocator.context = allocator;
    *outAllocator = &allocator->allocator;
    return noErr;
}

SInt32 FixedSizeBlockMemAllocatorDispose(MemAllocatorRef inAllocator) {
    if (inAllocator == nullptr) return noErr;
    // A built-in selector or another kind of allocator has nothing to give back here.
    if (RecordOf(inAllocator) != inAllocator || inAllocator->allocateProc != FixedSizeBlockMemAllocate) return paramErr;
    auto* const allocator = static_cast<FixedSizeBlockMemAllocator*>(inAllocator->context);
    void* chunk = allocator->chunkList;
    while (chunk != nullptr) {
        // The previous-chunk link is read before the chunk is released, because it lives in that
        // chunk's header.
        void* const previous = LoadLink(chunk);
        DisposePtrTemp(static_cast<Ptr>(chunk));
        chunk = previous;
    }
    // The allocator object came from NewPtrTemp, so it is returned through DisposePtrTemp once
    // every chunk is gone.
    DisposePtrTemp(reinterpret_cast<Ptr>(allocator));
    return noErr;
}

// --- Cache line size ----------------------------------------------------------------

namespace {

#if defined(__powerpc__) || defined(__powerpc64__) || defined(__ppc__)

// Sets a 16 KB block to 0xFF, zeroes the line at its first page boundary with
// dcbz and counts the zero bytes from there.
SInt32 MeasureCacheLineSize(UInt32* outSize) {
    constexpr Size kBlockSize = 16384;
    constexpr std::uintptr_t kPage = 4096;
    const Ptr block = NewPtr(kBlockSize);
    if (block == nullptr) return memFullErr;
    std::memset(block, 0xFF, kBlockSize);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    // Rounds the start up to the next 4096-byte boundary; a block at 0x1234 gives 0x2000. That is
    // at most 4095 bytes in, so well over one line of the 16 KB block follows.
    unsigned char* const line = reinterpret_cast<unsigned char*>((start + kPage - 1) & ~(kPage - 1));
    __asm__ volatile("dcbz 0,%0" : : "r"(line) : "memory");
    const unsigned char* const end = reinterpret_cast<unsigned char*>(block) + kBlockSize;
    UInt32 count = 0;
    // Every byte was 0xFF before dcbz, so the run of zeros from the line start is exactly the line
    // that dcbz cleared. The end bound keeps the scan inside the block.
    for (const unsigned char* p = line; p < end && *p == 0; ++p) ++count;
    DisposePtr(block);
    *outSize = count;
    return noErr;
}

#else

// Reads one of /sys's level-1 data (or unified) caches of the first processor.
UInt32 CacheLineSizeFromSys() {
    // Stops at the first index whose level or type file cannot be read. Level-1 instruction caches
    // and entries without a positive line size are skipped.
    for (int index = 0; index < 8; ++index) {
        const std::string directory = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream levelFile(directory + "level"), typeFile(directory + "type"),
            sizeFile(directory + "coherency_line_size");
        int level = 0;
        std::string type;
        long size = 0;
        if (!(levelFile >> level) || !(typeFile >> type)) break;
        if (level == 1 && (type == "Data" || type == "Unified") && (sizeFile >> size) && size > 0) return UInt32(size);
    }
    return 0;
}

// x86 processors report the line size that CLFLUSH works on (CPUID leaf 1, EDX
// bit 19 saying the field is valid).
UInt32 CacheLineSizeFromProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // EBX bits 8 to 15 give the CLFLUSH line size in units of 8 bytes, so a field of 8 means 64
    // bytes. Without CPUID leaf 1 or bit 19, the result is 0, meaning unknown.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & (1u << 19))) return ((ebx >> 8) & 0xFF) * 8;
#endif
    return 0;
}

SInt32 MeasureCacheLineSize(UInt32* outSize) {
    UInt32 size = 0;
#ifdef _SC_LEVEL1_DCACHE_LINESIZE
    // sysconf is tried first where the constant exists. A non-positive answer falls through to
    // /sys and then to CPUID, and each source is consulted only while size is still 0.
    if (const long reported = sysconf(_SC_LEVEL1_DCACHE_LINESIZE); reported > 0) size = UInt32(reported);
#endif
    if (size == 0) size = CacheLineSizeFromSys();
    if (size == 0) size = CacheLineSizeFromProcessor();
    if (size == 0) return kErrNotFound;
    *outSize = size;
    return noErr;
}

#endif

}  // namespace

SInt32 CalculateCacheLineSize(UInt32* outSize) {
    UInt32 size = 0;
    const SInt32 err = MeasureCacheLineSize(&size);
    if (err != noErr) return err;
    // A null outSize still runs the measurement, so the status alone reports whether the size can
    // be found.
    if (outSize != nullptr) *outSize = size;
    return noErr;
}

}  // namespace keelward
