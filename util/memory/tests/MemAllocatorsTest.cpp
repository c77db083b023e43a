/*
 * Exercises the memory allocator interface through a shared test fixture that can cap free heap
 * and temporary memory. The built-in allocators are checked for three things: which ones allocate,
 * how they report exhaustion, and what freeing a pointer block returns when allocation is refused.
 * A caller-built allocator record confirms that MemAllocate and MemFree pass the reference,
 * context, flags and size straight to its procedures and hand back their status. The fixed-size
 * block allocator is probed through its public record: block size rounding, chunk carving in
 * address order, a last-freed-first free list, failed growth and the return of every chunk on
 * dispose. A final test compares the computed cache line size with the host's.
 */
#include "testsupport/MemoryTest.h"
#include <keelward/memory/Memory.h>

#include <cstring>
#include <unistd.h>
#include <vector>

namespace keelward {
namespace {

using MemAllocators = test::MemoryTest;

// Scans byte by byte and returns true for a size of 0, since the loop never runs.
bool AllZero(const void* block, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Table-driven: each case pairs an allocator with the status MemAllocate must return and, for the
// refusing ones, the status MemFree returns for a block from NewPtr.
TEST_F(MemAllocators, BuiltInAllocators) {
    struct Case {
        const char* name;
        MemAllocatorRef allocator;
        SInt32 allocateStatus;
        SInt32 freeStatus;  // of a Memory Manager pointer block, when allocation is unavailable
    };
    const Case cases[] = {
        {"default", kDefaultMemAllocator, noErr, noErr},
        {"temp", kTempMemAllocator, noErr, noErr},
        {"system", kSystemMemAllocator, kErrAllocatorUnavailable, noErr},
        {"pageable system", kPageableSystemMemAllocator, kErrAllocatorUnavailable, noErr},
        {"resident", kResidentMemAllocator, kErrAllocatorUnavailable, kErrAllocatorUnavailable},
        {"physically contiguous", kPhysicallyContiguousMemAllocator, kErrAllocatorUnavailable,
         kErrAllocatorUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded with a non-null value (its own address) so the later null checks prove the call
        // wrote the output rather than leaving it alone.
        void* block = &block;
        ASSERT_EQ(MemAllocate(c.allocator, kMemAllocateClear, 100, &block), c.allocateStatus);
        if (c.allocateStatus == noErr) {
            ASSERT_NE(block, nullptr);
            EXPECT_TRUE(AllZero(block, 100));
            // Of the cases in the table, only the temporary allocator's blocks come from handles,
            // so RecoverHandle finds a handle for that case and for no other.
            EXPECT_EQ(RecoverHandle(static_cast<Ptr>(block)) != nullptr, c.allocator == kTempMemAllocator);
            std::memset(block, 0xAB, 100);  // the whole block is usable
            EXPECT_EQ(MemFree(c.allocator, 0, block), noErr);
        } else {
            // A refused allocation still clears the output pointer.
            EXPECT_EQ(block, nullptr);
            Ptr pointer = NewPtr(16);
            // A refusing allocator may still dispose a pointer block. For system and pageable
            // system, MemFree returns noErr and the block is gone. Resident and physically
            // contiguous refuse it, so the test disposes the block itself.
            EXPECT_EQ(MemFree(c.allocator, 0, pointer), c.freeStatus);
            if (c.freeStatus == noErr) {
                // GetPtrSize reporting 0 is how the fixture shows the pointer was released.
                EXPECT_EQ(GetPtrSize(pointer), 0);  // freed
            } else {
                DisposePtr(pointer);
            }
        }
    }
    // The built-in records carry no context.
    EXPECT_EQ(gDefaultMemAllocator.context, nullptr);
    EXPECT_EQ(gPhysicallyContiguousMemAllocator.context, nullptr);
}

TEST_F(MemAllocators, BuiltInAllocatorsReportExhaustedMemory) {
    // Caps both pools at 50 bytes, so 51 is one byte too many and 50 fits exactly.
    SetHeapFree(50);
    SetTempFree(50);
    for (MemAllocatorRef allocator : {kDefaultMemAllocator, kTempMemAllocator}) {
        void* block = &block;
        EXPECT_EQ(MemAllocate(allocator, 0, 51, &block), memFullErr);
        EXPECT_EQ(block, nullptr);
        // As a signed 32-bit Size this request would be negative; it must still come back as
        // memFullErr.
        EXPECT_EQ(MemAllocate(allocator, 0, 0x80000000u, &block), memFullErr);  // beyond a Size
        ASSERT_EQ(MemAllocate(allocator, 0, 50, &block), noErr);
        EXPECT_EQ(MemFree(allocator, 0, block), noErr);
    }
    // A null output pointer is a parameter error even though one byte would fit.
    EXPECT_EQ(MemAllocate(kDefaultMemAllocator, 0, 1, nullptr), paramErr);
}

// A caller's own record: procedures see the reference as passed and the context.
struct Recorded {
    // Each procedure call overwrites these fields, so after MemFree the flags field holds the
    // free's flags, not the allocation's.
    MemAllocatorRef allocator = nullptr;
    void* context = nullptr;
    UInt32 flags = 0;
    UInt32 size = 0;
    void* freed = nullptr;
    // Status the allocate procedure returns; set it nonzero to make the procedure fail.
    SInt32 status = noErr;
    // The only block the allocate procedure ever hands out.
    char storage[64] = {};
};

// Records every argument and always stores storage into the output, even when failing. The test
// uses this to see that MemAllocate discards a failing procedure's block.
SInt32 RecordingAllocate(MemAllocatorRef allocator, void* context, UInt32 flags, UInt32 size, void** outBlock) {
    auto* r = static_cast<Recorded*>(context);
    r->allocator = allocator;
    r->context = context;
    r->flags = flags;
    r->size = size;
    if (r->status != noErr) {
        *outBlock = r->storage;  // a failing procedure's output must not reach the caller
        return r->status;
    }
    *outBlock = r->storage;
    return noErr;
}

// Returns -7 as a distinctive status, so the test can see that MemFree passes the procedure's
// result through unchanged. It does not record the context.
SInt32 RecordingFree(MemAllocatorRef allocator, void* context, UInt32 flags, void* block) {
    auto* r = static_cast<Recorded*>(context);
    r->allocator = allocator;
    r->flags = flags;
    r->freed = block;
    return -7;
}

TEST_F(MemAllocators, CallersOwnRecord) {
    Recorded recorded;
    // The record's third field is the context the procedures receive as their second argument.
    const MemAllocator record = {RecordingAllocate, RecordingFree, &recorded};
    void* block = nullptr;
    // Flags travel to the procedure bit for bit, high bit included.
    ASSERT_EQ(MemAllocate(&record, 0x80000001u, 24, &block), noErr);
    EXPECT_EQ(block, recorded.storage);
    EXPECT_EQ(recorded.allocator, &record);
    EXPECT_EQ(recorded.context, &recorded);
    EXPECT_EQ(recorded.flags, 0x80000001u);
    EXPECT_EQ(recorded.size, 24u);
    EXPECT_EQ(MemFree(&record, 2, block), -7);
    EXPECT_EQ(recorded.freed, recorded.storage);
    EXPECT_EQ(recorded.flags, 2u);

    // With the procedure failing, MemAllocate returns its status and nulls the block, even though
    // the procedure stored storage there.
    recorded.status = -12345;
    EXPECT_EQ(MemAllocate(&record, 0, 24, &block), -12345);
    EXPECT_EQ(block, nullptr);
}

// --- Fixed-size block allocator ---------------------------------------------------

struct FixedAllocator {
    // Owns one fixed-size allocator for the scope of a test. Construction and destruction both
    // check their status, so any test's allocator must dispose cleanly.
    MemAllocatorRef ref = nullptr;
    FixedAllocator(UInt32 blockSize, UInt32 blocksPerChunk) {
        EXPECT_EQ(FixedSizeBlockMemAllocatorNew(blockSize, blocksPerChunk, 0, &ref), noErr);
    }
    ~FixedAllocator() { EXPECT_EQ(FixedSizeBlockMemAllocatorDispose(ref), noErr); }
    const FixedSizeBlockMemAllocator& record() const {
        // The reference is the address of the allocator's own record, which the tests read
        // directly to inspect its lists.
        return *reinterpret_cast<const FixedSizeBlockMemAllocator*>(ref);
    }
    char* Allocate(UInt32 size, UInt32 flags = 0) {
        void* block = nullptr;
        EXPECT_EQ(MemAllocate(ref, flags, size, &block), noErr);
        return static_cast<char*>(block);
    }
};

// Each chunk begins with a pointer to the next chunk. memcpy reads it without assuming the chunk
// is aligned for a pointer.
void* ChunkLink(const void* chunk) {
    void* link;
    std::memcpy(&link, chunk, sizeof link);
    return link;
}

TEST_F(MemAllocators, FixedSizeRecordStartsEmpty) {
    // Asks for 2-byte blocks and 0 blocks per chunk; both are replaced by other values.
    FixedAllocator fixed(2, 0);
    const FixedSizeBlockMemAllocator& r = fixed.record();
    EXPECT_EQ(r.blockSize, kFixedSizeBlockMinimumSize);  // raised to hold a free block's link
    // 0 blocks per chunk selects 1,024.
    EXPECT_EQ(r.blocksPerChunk, 1024u);
    // The embedded MemAllocator's context points back at the record itself.
    EXPECT_EQ(r.allocator.context, &r);
    EXPECT_EQ(r.chunkList, nullptr);
    EXPECT_EQ(r.freeList, nullptr);

    void* block = &block;
    // Only the exact block size is accepted. Both the requested 2 and twice the minimum fail, and
    // no chunk is made.
    EXPECT_EQ(MemAllocate(fixed.ref, 0, 2, &block), kErrBlockSizeMismatch);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(MemAllocate(fixed.ref, 0, 2 * kFixedSizeBlockMinimumSize, &block), kErrBlockSizeMismatch);
    EXPECT_EQ(r.chunkList, nullptr);
    char* first = fixed.Allocate(kFixedSizeBlockMinimumSize);
    ASSERT_NE(first, nullptr);

    // The default chunk carves 1,024 blocks; the next one starts a new chunk.
    char* const chunk = static_cast<char*>(r.chunkList);
    for (UInt32 i = 1; i < 1024; ++i) {
        char* next = fixed.Allocate(kFixedSizeBlockMinimumSize);
        // Blocks are carved consecutively right after the chunk header, so block i sits at header
        // size plus i times the block size.
        ASSERT_EQ(next, chunk + kFixedSizeBlockChunkHeaderSize + kFixedSizeBlockMinimumSize * i);
    }
    EXPECT_EQ(r.freeList, nullptr);
    // The 1,025th allocation finds the free list empty. It pushes a new chunk at the head of the
    // chunk list, linked to the old one.
    fixed.Allocate(kFixedSizeBlockMinimumSize);
    EXPECT_NE(r.chunkList, chunk);
    EXPECT_EQ(ChunkLink(r.chunkList), chunk);
}

TEST_F(MemAllocators, FixedSizeBlocksComeInAddressOrderThenLastFreedFirst) {
    constexpr UInt32 kSize = 12;  // not a multiple of the link size: blocks stay unaligned
    FixedAllocator fixed(kSize, 3);
    const FixedSizeBlockMemAllocator& r = fixed.record();
    char* a = fixed.Allocate(kSize);
    char* const chunk = static_cast<char*>(r.chunkList);
    ASSERT_NE(chunk, nullptr);
    // The first chunk is the tail of the chunk list, so its link is null.
    EXPECT_EQ(ChunkLink(chunk), nullptr);
    char* const first = chunk + kFixedSizeBlockChunkHeaderSize;
    EXPECT_EQ(a, first);
    char* b = fixed.Allocate(kSize);
    EXPECT_EQ(b, first + kSize);
    char* c = fixed.Allocate(kSize);
    EXPECT_EQ(c, first + 2 * kSize);
    // A chunk is a temporary handle holding the header plus exactly blocksPerChunk blocks: here
    // the header plus 36 bytes.
    EXPECT_EQ(GetHandleSize(RecoverHandle(chunk)), Size(kFixedSizeBlockChunkHeaderSize + 3 * kSize));

    // The three blocks of the first chunk are used up, so the fourth allocation starts a second
    // chunk.
    char* d = fixed.Allocate(kSize);
    char* const second = static_cast<char*>(r.chunkList);
    EXPECT_NE(second, chunk);
    EXPECT_EQ(ChunkLink(second), chunk);
    EXPECT_EQ(d, second + kFixedSizeBlockChunkHeaderSize);

    // Fills a so that the cleared reallocation below is seen to zero it.
    std::memset(a, 0x5A, kSize);
    EXPECT_EQ(MemFree(fixed.ref, 0, a), noErr);
    EXPECT_EQ(MemFree(fixed.ref, 0, b), noErr);
    // Freed blocks come back last-in first-out: b was freed last and returns first, then a.
    EXPECT_EQ(fixed.Allocate(kSize), b);
    char* again = fixed.Allocate(kSize, kMemAllocateClear);
    EXPECT_EQ(again, a);
    EXPECT_TRUE(AllZero(again, kSize));

    void* const freeList = r.freeList;
    // Freeing null is a no-op that leaves the free list as it was.
    EXPECT_EQ(MemFree(fixed.ref, 0, nullptr), noErr);
    EXPECT_EQ(r.freeList, freeList);
}

TEST_F(MemAllocators, FixedSizeGrowthFailureLeavesTheAllocatorAsItWas) {
    FixedAllocator fixed(16, 2);
    const FixedSizeBlockMemAllocator& r = fixed.record();
    fixed.Allocate(16);
    fixed.Allocate(16);
    void* const chunk = r.chunkList;
    // One byte short of a new chunk (header plus two 16-byte blocks), so growth must fail.
    SetTempFree(kFixedSizeBlockChunkHeaderSize + 2 * 16 - 1);
    void* block = &block;
    EXPECT_EQ(MemAllocate(fixed.ref, 0, 16, &block), memFullErr);
    EXPECT_EQ(block, nullptr);
    // The failure leaves the chunk list and the empty free list unchanged.
    EXPECT_EQ(r.chunkList, chunk);
    EXPECT_EQ(r.freeList, nullptr);
    // With exactly enough room the same allocation succeeds.
    SetTempFree(kFixedSizeBlockChunkHeaderSize + 2 * 16);
    EXPECT_NE(fixed.Allocate(16), nullptr);
}

TEST_F(MemAllocators, FixedSizeNewRefusesWhatItCannotHold) {
    MemAllocatorRef ref = nullptr;
    // 65,536 blocks of 65,536 bytes: the chunk size would wrap to its header's size in 32 bits.
    EXPECT_EQ(FixedSizeBlockMemAllocatorNew(0x10000, 0x10000, 0, &ref), paramErr);
    // The header plus one block of this size reaches exactly 0x80000000, past a signed 32-bit
    // Size.
    EXPECT_EQ(FixedSizeBlockMemAllocatorNew(0x80000000u - kFixedSizeBlockChunkHeaderSize, 1, 0, &ref), paramErr);
    EXPECT_EQ(ref, nullptr);
    // A null output pointer is a parameter error.
    EXPECT_EQ(FixedSizeBlockMemAllocatorNew(16, 0, 0, nullptr), paramErr);
    // One byte short of the allocator's own record, so New fails with memFullErr and leaves ref
    // null.
    SetTempFree(sizeof(FixedSizeBlockMemAllocator) - 1);
    EXPECT_EQ(FixedSizeBlockMemAllocatorNew(16, 0, 0, &ref), memFullErr);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(FixedSizeBlockMemAllocatorDispose(nullptr), noErr);
    // Built-in allocators are refused with paramErr, while null is quietly accepted.
    EXPECT_EQ(FixedSizeBlockMemAllocatorDispose(kTempMemAllocator), paramErr);
    EXPECT_EQ(FixedSizeBlockMemAllocatorDispose(&gDefaultMemAllocator), paramErr);
}

TEST_F(MemAllocators, DisposeReturnsEveryChunk) {
    const SInt64 before = GetMemoryInUse(MemoryKind::kTemporaryMemory);
    {
        FixedAllocator fixed(32, 4);
        for (int i = 0; i < 10; ++i) fixed.Allocate(32);  // three chunks
        // Temporary memory in use grows by the record plus one header-and-blocks chunk for each
        // chunk: 10 blocks at 4 per chunk need 3 chunks.
        EXPECT_EQ(GetMemoryInUse(MemoryKind::kTemporaryMemory),
                  before + SInt64(sizeof(FixedSizeBlockMemAllocator)) + 3 * (kFixedSizeBlockChunkHeaderSize + 4 * 32));
    }
    // Leaving the scope disposes the allocator, which must return the record and all three chunks.
    EXPECT_EQ(GetMemoryInUse(MemoryKind::kTemporaryMemory), before);
}

// Compares with the L1 data cache line that sysconf reports, when it reports one; otherwise only
// the shape of the value is checked.
TEST(CacheLineSize, ReportsTheHostsDataCacheLine) {
    UInt32 size = 0;
    ASSERT_EQ(CalculateCacheLineSize(&size), noErr);
    const long reported = sysconf(_SC_LEVEL1_DCACHE_LINESIZE);
    if (reported > 0) {
        EXPECT_EQ(size, UInt32(reported));
    }
    EXPECT_GE(size, 16u);
    // A power of two has a single bit set, so clearing its lowest set bit leaves zero.
    EXPECT_EQ(size & (size - 1), 0u) << "a power of two";
    // A null output is accepted and still returns noErr.
    EXPECT_EQ(CalculateCacheLineSize(nullptr), noErr);
}

}  // namespace
}  // namespace keelward
