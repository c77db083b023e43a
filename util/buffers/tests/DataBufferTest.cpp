/*
 * Exercises the growable byte record (data, size, capacity) and the temporary-buffer helpers
 * through gtest, checking contents, the capacity picked for each size, and which errors leave the
 * record untouched. FakeHeap swaps the process-wide BufferHeap functions for counting ones for the
 * life of one test, so allocation failures can be forced by requested size and the number of heap
 * calls checked. Make and Contents build records from strings and read them back. Snapshot
 * captures a record before a refused or failed call, so its pointer, size, capacity and bytes can
 * be compared afterwards.
 */
#include "util/buffers/DataBufferInternal.h"
#include <keelward/buffers/DataBuffer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace keelward {
namespace {

// Replaces the buffers' heap for one test: counts the calls and fails those that
// `failWhen` picks (the argument is the requested size).
class FakeHeap {
public:
    // Saves the current heap functions so the destructor can put them back; the counter and
    // predicate are reset here because they are static and would otherwise carry over from an
    // earlier test.
    FakeHeap() : mSaved(BufferHeap()) {
        sCalls = 0;
        sFailWhen = [](std::size_t) { return false; };
        // The lambdas capture nothing, which is why the count and the predicate live in static
        // members. Allocation, zeroed allocation and reallocation each count as one call and may
        // be failed, calloc being judged by n * size; freeing is never counted or failed.
        BufferHeap() = HeapFunctions{
            [](std::size_t size) { return Count(size) ? nullptr : std::malloc(size); },
            [](std::size_t n, std::size_t size) { return Count(n * size) ? nullptr : std::calloc(n, size); },
            [](void* block, std::size_t size) { return Count(size) ? nullptr : std::realloc(block, size); },
            [](void* block) { std::free(block); },
        };
    }
    // Restoring in the destructor leaves the real heap in place for the next test even when this
    // one fails midway.
    ~FakeHeap() { BufferHeap() = mSaved; }
    // Copying is refused so that exactly one object restores the saved functions.
    FakeHeap(const FakeHeap&) = delete;
    FakeHeap& operator=(const FakeHeap&) = delete;

    // The predicate receives the requested byte count and returns true to make that request return
    // null.
    void FailWhen(std::function<bool(std::size_t)> inPredicate) { sFailWhen = std::move(inPredicate); }
    int Calls() const { return sCalls; }

private:
    // Counts every allocating call, failed or not, and reports whether it must fail.
    static bool Count(std::size_t inSize) {
        ++sCalls;
        return sFailWhen(inSize);
    }
    static inline int sCalls = 0;
    static inline std::function<bool(std::size_t)> sFailWhen;
    HeapFunctions mSaved;
};

// Built from size rather than a terminator, so embedded NULs are kept and spare bytes past size
// are left out.
std::string Contents(const DataBuffer* inBuffer) {
    return std::string(reinterpret_cast<const char*>(inBuffer->data), inBuffer->size);
}

// EXPECT rather than ASSERT, because gtest's ASSERT macros return from the enclosing function and
// so need a void return type; on failure the caller gets whatever DataBufferCreate left in buffer,
// which starts out null.
DataBuffer* Make(const std::string& inContents) {
    DataBuffer* buffer = nullptr;
    EXPECT_EQ(DataBufferCreate(inContents.data(), static_cast<UInt32>(inContents.size()), &buffer), kNoErr);
    return buffer;
}

// Expects the record to hold exactly what it held when the snapshot was taken.
struct Snapshot {
    // The bytes are copied into a string, so a later change to the block shows up even when data
    // is still the same pointer.
    explicit Snapshot(const DataBuffer* inBuffer)
        : data(inBuffer->data), size(inBuffer->size), capacity(inBuffer->capacity), contents(Contents(inBuffer)) {}
    void ExpectSame(const DataBuffer* inBuffer) const {
        // Comparing the pointer also catches a call that reallocated and copied identical bytes.
        EXPECT_EQ(inBuffer->data, data);
        EXPECT_EQ(inBuffer->size, size);
        EXPECT_EQ(inBuffer->capacity, capacity);
        EXPECT_EQ(Contents(inBuffer), contents);
    }
    const UInt8* data;
    UInt32 size;
    UInt32 capacity;
    std::string contents;
};

// The capacity rule as seen through creation: below 256 bytes the capacity is 256, below 4096 it
// is 4096, and from 4096 up it is the size rounded up to a multiple of 32768. For example,
// 1,000,000 / 32768 is about 30.5, so the capacity is 31 * 32768 = 1,015,808.
TEST(DataBufferTest, CapacityRule) {
    struct Case {
        UInt32 size;
        UInt32 capacity;
    };
    for (const Case& c : {Case{0, 256},
                          {255, 256},
                          {256, 4096},
                          {4095, 4096},
                          {4096, 32768},
                          {32768, 32768},
                          {32769, 65536},
                          {1'000'000, 1'015'808}}) {
        DataBuffer* buffer = nullptr;
        ASSERT_EQ(DataBufferCreate(kDataBufferZeroFill, c.size, &buffer), kNoErr);
        EXPECT_EQ(buffer->size, c.size);
        EXPECT_EQ(buffer->capacity, c.capacity) << "size " << c.size;
        EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
    }
    // The top of the 32-bit range: the last size that still has a capacity.
    EXPECT_EQ(CapacityForSize(0xFFFF8000u), 0xFFFF8000u);
    // 0xFFFF8000 is already a multiple of 32768. One byte more would round up to 2^32, which does
    // not fit in 32 bits, so 0 is reported, as it is for 0xFFFFFFFF.
    EXPECT_EQ(CapacityForSize(0xFFFF8001u), 0u);
    EXPECT_EQ(CapacityForSize(0xFFFFFFFFu), 0u);
}

TEST(DataBufferTest, CreateWithEachSource) {
    DataBuffer* buffer = nullptr;
    // A null source with size 0 gives an empty record that still gets the smallest capacity.
    ASSERT_EQ(DataBufferCreate(nullptr, 0, &buffer), kNoErr);
    EXPECT_EQ(buffer->size, 0u);
    EXPECT_EQ(buffer->capacity, 256u);
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);

    // kDataBufferZeroFill as the source asks for size zero bytes instead of a copy.
    ASSERT_EQ(DataBufferCreate(kDataBufferZeroFill, 10, &buffer), kNoErr);
    EXPECT_EQ(Contents(buffer), std::string(10, '\0'));
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);

    buffer = Make("hello");
    EXPECT_EQ(Contents(buffer), "hello");
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
}

// Each growing operation, with each meaning of the source argument. The spare bytes
// of the block are marked first, so that a null source is seen to write nothing.
TEST(DataBufferTest, GrowingOperationsFillFromTheSource) {
    using Grow = std::function<SInt32(DataBuffer*, const void*)>;
    struct Operation {
        const char* name;
        Grow grow;
    };
    // Resize sets the size to 8 and fills from the start; AdjustSize and AppendData add 4 bytes
    // after "abcd" and fill only those.
    const Operation operations[] = {
        {"Resize", [](DataBuffer* b, const void* d) { return DataBufferResize(b, d, 8); }},
        {"AdjustSize", [](DataBuffer* b, const void* d) { return DataBufferAdjustSize(b, d, 4); }},
        {"AppendData", [](DataBuffer* b, const void* d) { return DataBufferAppendData(b, d, 4); }},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        const bool rewritesFromStart = std::string(op.name) == "Resize";
        struct Source {
            const void* data;
            std::string expected;
        };
        const std::string fresh = rewritesFromStart ? "WXYZwxyz" : "wxyz";
        const std::string zeroed = rewritesFromStart ? std::string(8, '\0') : "abcd" + std::string(4, '\0');
        // Real bytes are copied, kDataBufferZeroFill writes zeros, and null writes nothing, so the
        // 0xEE marks survive.
        for (const Source& source : {Source{fresh.data(), rewritesFromStart ? "WXYZwxyz" : "abcdwxyz"},
                                     Source{kDataBufferZeroFill, zeroed}, Source{nullptr, "abcd\xEE\xEE\xEE\xEE"}}) {
            DataBuffer* buffer = Make("abcd");
            // Marks every spare byte of the 256-byte block; each operation stays within it, so the
            // capacity must still be 256 afterwards.
            std::memset(buffer->data + 4, 0xEE, buffer->capacity - 4);
            ASSERT_EQ(op.grow(buffer, source.data), kNoErr);
            EXPECT_EQ(Contents(buffer), source.expected);
            EXPECT_EQ(buffer->capacity, 256u);
            EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
        }
    }
}

TEST(DataBufferTest, AppendGrowsOnlyWhenFullAndAdjustRestoresTheRule) {
    DataBuffer* buffer = nullptr;
    ASSERT_EQ(DataBufferCreate(kDataBufferZeroFill, 255, &buffer), kNoErr);
    // 255 + 1 = 256 still fits the block, so append keeps the capacity even though the rule gives
    // 4096 for 256 bytes.
    ASSERT_EQ(DataBufferAppendData(buffer, "x", 1), kNoErr);
    EXPECT_EQ(buffer->size, 256u);
    EXPECT_EQ(buffer->capacity, 256u);
    // An adjustment by zero applies the rule again: 256 bytes move into a 4096 block, and the
    // appended byte must come along.
    ASSERT_EQ(DataBufferAdjustSize(buffer, nullptr, 0), kNoErr);
    EXPECT_EQ(buffer->capacity, 4096u);
    EXPECT_EQ(buffer->data[255], 'x');

    // 256 + 5000 = 5256 no longer fits 4096, so the append grows, and the new capacity follows the
    // rule.
    ASSERT_EQ(DataBufferAppendData(buffer, kDataBufferZeroFill, 5000), kNoErr);
    EXPECT_EQ(buffer->size, 5256u);
    EXPECT_EQ(buffer->capacity, 32768u);
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
}

TEST(DataBufferTest, ShrinkingKeepsTheFrontAndFollowsTheRule) {
    std::string text(100, '\0');
    // Bytes 1, 2, ..., 100, so a shrink that moved or reordered bytes would show.
    std::iota(text.begin(), text.end(), '\x01');
    DataBuffer* buffer = Make(text);
    ASSERT_EQ(DataBufferAdjustSize(buffer, nullptr, -10), kNoErr);
    EXPECT_EQ(Contents(buffer), text.substr(0, 90));
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);

    ASSERT_EQ(DataBufferCreate(kDataBufferZeroFill, 5000, &buffer), kNoErr);
    // A 5000-byte record (capacity 32768) resized to 0 returns to the 256-byte tier.
    ASSERT_EQ(DataBufferResize(buffer, nullptr, 0), kNoErr);
    EXPECT_EQ(buffer->size, 0u);
    EXPECT_EQ(buffer->capacity, 256u);
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
}

TEST(DataBufferTest, AppendingItsOwnContentsAcrossAReallocation) {
    const std::string text(200, 'q');
    DataBuffer* buffer = Make(text);
    // The source points into the record's own block. 400 bytes need the 4096 tier, so the block
    // moves, yet the result must be the original 200 bytes twice.
    ASSERT_EQ(DataBufferAppendData(buffer, buffer->data, buffer->size), kNoErr);
    EXPECT_EQ(buffer->capacity, 4096u);
    EXPECT_EQ(Contents(buffer), text + text);
    // Source again inside the block, at offset 100. The size becomes 4400, giving 32768. Only
    // bytes 400..699 are checked; they were copied from offsets 100..399, which held 'q'.
    ASSERT_EQ(DataBufferAdjustSize(buffer, buffer->data + 100, 4000), kNoErr);
    EXPECT_EQ(buffer->capacity, 32768u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->data) + 400, 300), std::string(300, 'q'));
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
}

TEST(DataBufferTest, ReplaceData) {
    struct Case {
        UInt32 offset;
        UInt32 oldLength;
        const char* newData;
        UInt32 newLength;
        const char* expected;
    };
    // Each case edits "abcdef": offset and oldLength mark the range removed, and newLength bytes
    // of newData take its place. Every result stays under 256 bytes, so the capacity stays 256.
    const Case cases[] = {
        {1, 2, "XYZ", 3, "aXYZdef"},  // grows
        {1, 3, "X", 1, "aXef"},       // shrinks
        {2, 2, "XY", 2, "abXYef"},    // same length
        {0, 0, "XY", 2, "XYabcdef"},  // inserts at the front
        {6, 0, "XY", 2, "abcdefXY"},  // appends
        {1, 4, nullptr, 0, "af"},     // deletes
        {0, 6, nullptr, 0, ""},       // deletes everything
    };
    for (const Case& c : cases) {
        DataBuffer* buffer = Make("abcdef");
        ASSERT_EQ(DataBufferReplaceData(buffer, c.offset, c.oldLength, c.newData, c.newLength), kNoErr);
        EXPECT_EQ(Contents(buffer), c.expected) << c.offset << "," << c.oldLength;
        EXPECT_EQ(buffer->capacity, 256u);
        EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
    }

    // Null new data resizes the range and leaves its bytes unset.
    DataBuffer* buffer = Make("abcdef");
    // Replaces 'b' by three unset bytes: 6 - 1 + 3 = 8. Only 'a' before them and "cdef" after them
    // are checked.
    ASSERT_EQ(DataBufferReplaceData(buffer, 1, 1, nullptr, 3), kNoErr);
    EXPECT_EQ(buffer->size, 8u);
    EXPECT_EQ(Contents(buffer).substr(0, 1) + Contents(buffer).substr(4), "acdef");
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);

    // Growth across a capacity step moves the tail into the new block.
    buffer = Make(std::string(300, 't'));
    const std::string big(5000, 'B');
    // 300 + 5000 = 5300 bytes move to 32768, and the 200 bytes after offset 100 must follow the
    // inserted run.
    ASSERT_EQ(DataBufferReplaceData(buffer, 100, 0, big.data(), 5000), kNoErr);
    EXPECT_EQ(buffer->capacity, 32768u);
    EXPECT_EQ(Contents(buffer), std::string(100, 't') + big + std::string(200, 't'));
    // ...and a shrink back below the step returns to the small block.
    ASSERT_EQ(DataBufferReplaceData(buffer, 100, 5000, nullptr, 0), kNoErr);
    // Removing the run leaves 300 bytes, which is inside the 4096 tier.
    EXPECT_EQ(buffer->capacity, 4096u);
    EXPECT_EQ(Contents(buffer), std::string(300, 't'));
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
}

TEST(DataBufferTest, ReplaceDataRefusesARangePastTheEnd) {
    DataBuffer* buffer = Make("abcd");
    const Snapshot before(buffer);
    // 2 + 3 = 5 passes the size of 4, and offset 5 starts beyond it; both are refused.
    EXPECT_EQ(DataBufferReplaceData(buffer, 2, 3, "X", 1), kErrRange);
    EXPECT_EQ(DataBufferReplaceData(buffer, 5, 0, "X", 1), kErrRange);
    // Offset plus length wraps in 32 bits; it must not pass as a small range.
    EXPECT_EQ(DataBufferReplaceData(buffer, 2, 0xFFFFFFFFu, "X", 1), kErrRange);
    // Calls that return kErrRange must not touch the record at all.
    before.ExpectSame(buffer);
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
}

TEST(DataBufferTest, ReleaseContainerHandsOverTheBlock) {
    DataBuffer* buffer = Make("abc");
    UInt8* data = nullptr;
    UInt32 size = 0;
    // The record is gone after this call. Its block, with the bytes and size reported, now belongs
    // to the test, which frees it with std::free.
    ASSERT_EQ(DataBufferReleaseContainer(buffer, &data, &size), kNoErr);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(data, "abc", 3), 0);
    std::free(data);

    buffer = Make("abc");
    data = buffer->data;
    // Null output pointers are accepted. The test saved the block pointer first and frees it
    // afterwards, so the block is still the caller's to free.
    EXPECT_EQ(DataBufferReleaseContainer(buffer, nullptr, nullptr), kNoErr);
    std::free(data);
}

// Sizes whose capacity would pass 4 GiB are refused before any allocation. The
// records are built by hand: their blocks are never touched on these paths.
TEST(DataBufferTest, RefusesSizesPastFourGiB) {
    // Installed only to count calls; none may happen.
    FakeHeap heap;
    DataBuffer* created = nullptr;
    // 0xFFFF8001 has no capacity, so creation fails before allocating, whatever the source, and
    // leaves created null.
    EXPECT_EQ(DataBufferCreate(kDataBufferZeroFill, 0xFFFF8001u, &created), kErrNoMemory);
    EXPECT_EQ(DataBufferCreate(nullptr, 0xFFFFFFFFu, &created), kErrNoMemory);
    EXPECT_EQ(created, nullptr);

    UInt8 block[16] = {};
    // A stack record that only claims a size and capacity of 0xFFFF0000; its 16-byte block is
    // never reached.
    DataBuffer buffer{block, 0xFFFF0000u, 0xFFFF0000u};
    EXPECT_EQ(DataBufferResize(&buffer, nullptr, 0xFFFFFFFFu), kErrNoMemory);
    // 0xFFFF0000 + 0x8001 = 0xFFFF8001, the first size without a capacity.
    EXPECT_EQ(DataBufferAppendData(&buffer, kDataBufferZeroFill, 0x8001u), kErrNoMemory);
    // 0xFFFF0000 + 0x10000 = 2^32, which in 32 bits is 0 and would otherwise look like a size in
    // the 256 tier.
    EXPECT_EQ(DataBufferAppendData(&buffer, kDataBufferZeroFill, 0x10000u), kErrNoMemory);  // size wraps to 0
    EXPECT_EQ(DataBufferAppendData(&buffer, kDataBufferZeroFill, 0xFFFFFFFFu), kErrNoMemory);
    EXPECT_EQ(DataBufferAdjustSize(&buffer, kDataBufferZeroFill, 0x7FFFFFFF), kErrNoMemory);
    // Inserting at offset 0 checks the same two sums as appending: the wrapped one and the one
    // just past the top.
    EXPECT_EQ(DataBufferReplaceData(&buffer, 0, 0, nullptr, 0x10000u), kErrNoMemory);
    EXPECT_EQ(DataBufferReplaceData(&buffer, 0, 0, nullptr, 0x8001u), kErrNoMemory);
    // No heap call at all means each check runs before any allocation, reallocation or free.
    EXPECT_EQ(heap.Calls(), 0);
    EXPECT_EQ(buffer.data, block);
    EXPECT_EQ(buffer.size, 0xFFFF0000u);
    EXPECT_EQ(buffer.capacity, 0xFFFF0000u);
}

TEST(DataBufferTest, RefusesANegativeChangeLargerThanTheSize) {
    DataBuffer* buffer = Make("abc");
    const Snapshot before(buffer);
    // -4 from a size of 3, and INT32_MIN, would go below zero; both return kErrRange.
    EXPECT_EQ(DataBufferAdjustSize(buffer, nullptr, -4), kErrRange);
    EXPECT_EQ(DataBufferAdjustSize(buffer, nullptr, INT32_MIN), kErrRange);
    before.ExpectSame(buffer);
    // A change equal to the size is allowed and empties the record.
    ASSERT_EQ(DataBufferAdjustSize(buffer, nullptr, -3), kNoErr);
    EXPECT_EQ(buffer->size, 0u);
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
}

TEST(DataBufferTest, FailedAllocationsLeaveTheRecordUnchanged) {
    FakeHeap heap;
    // Created before the heap starts failing: 6 bytes in a 256-byte block.
    DataBuffer* buffer = Make("abcdef");
    heap.FailWhen([](std::size_t) { return true; });
    const Snapshot before(buffer);
    // Each call needs more than 256 bytes, which is the 4096 tier, so each needs a new block and
    // fails.
    EXPECT_EQ(DataBufferResize(buffer, "x", 300), kErrNoMemory);
    EXPECT_EQ(DataBufferAdjustSize(buffer, kDataBufferZeroFill, 300), kErrNoMemory);
    EXPECT_EQ(DataBufferAppendData(buffer, kDataBufferZeroFill, 300), kErrNoMemory);
    EXPECT_EQ(DataBufferReplaceData(buffer, 1, 1, nullptr, 300), kErrNoMemory);
    before.ExpectSame(buffer);
    // Operations that need no new block do not notice the failing heap.
    EXPECT_EQ(DataBufferAppendData(buffer, "gh", 2), kNoErr);
    EXPECT_EQ(Contents(buffer), "abcdefgh");

    DataBuffer* other = nullptr;
    // With every allocation failing, the very first allocation fails.
    EXPECT_EQ(DataBufferCreate(nullptr, 10, &other), kErrNoMemory);
    // The record itself allocates, the block does not: the record is freed again
    // (the leak checker of the sanitizer build watches this).
    heap.FailWhen([](std::size_t size) { return size == 256; });
    // Only requests of exactly 256 bytes fail, and 256 is the capacity a 10-byte record gets.
    EXPECT_EQ(DataBufferCreate(nullptr, 10, &other), kErrNoMemory);
    // On failure the out-pointer is left null.
    EXPECT_EQ(other, nullptr);
    heap.FailWhen([](std::size_t) { return false; });
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
}

// A failing final shrink cannot bring the moved tail back: the edit is completed
// in the old block, which keeps its capacity, and the failure is reported.
TEST(DataBufferTest, ReplaceDataWhoseShrinkFails) {
    FakeHeap heap;
    std::string text(5000, 'a');
    // 4000 'a' followed by 1000 'z', so the moved tail can be recognised.
    text.replace(4000, 1000, std::string(1000, 'z'));
    DataBuffer* buffer = Make(text);
    ASSERT_EQ(buffer->capacity, 32768u);
    heap.FailWhen([](std::size_t) { return true; });
    // Removing 3000 bytes at 100 and inserting 3 leaves 5000 - 3000 + 3 = 2003 bytes. Their tier
    // would be 4096, but the shrink to that block fails.
    EXPECT_EQ(DataBufferReplaceData(buffer, 100, 3000, "NEW", 3), kErrNoMemory);
    EXPECT_EQ(buffer->size, 2003u);
    EXPECT_EQ(buffer->capacity, 32768u);
    // The tail from old offset 3100, which is 900 'a' and 1000 'z', must follow "NEW".
    EXPECT_EQ(Contents(buffer), std::string(100, 'a') + "NEW" + std::string(900, 'a') + std::string(1000, 'z'));
    heap.FailWhen([](std::size_t) { return false; });
    // The record stays usable and the next size change restores the rule.
    ASSERT_EQ(DataBufferAdjustSize(buffer, nullptr, 0), kNoErr);
    // Adjusting by zero with a working heap moves the 2003 bytes into a 4096 block.
    EXPECT_EQ(buffer->capacity, 4096u);
    EXPECT_EQ(DataBufferRelease(buffer), kNoErr);
}

TEST(DataBufferTest, TempBufferSizes) {
    struct Case {
        UInt32 wanted;
        UInt32 callerSize;
        bool usesCaller;
        UInt32 usable;
    };
    // When wanted fits callerSize, the caller's buffer is used with its full size. Otherwise a
    // block is allocated whose size is rounded up, at least 512 and at most 16,777,216, so 600 and
    // 513 give 1024 and 20,000,000 gets only 16,777,216.
    const Case cases[] = {
        {100, 256, true, 256},
        {256, 256, true, 256},
        {600, 0, false, 1024},
        {1, 0, false, 512},
        {512, 0, false, 512},
        {513, 100, false, 1024},
        {16'777'216, 0, false, 16'777'216},
        {20'000'000, 0, false, 16'777'216},
    };
    static UInt8 sCallerBuffer[256];
    for (const Case& c : cases) {
        void* token = nullptr;
        void* usable = nullptr;
        UInt32 usableSize = 0;
        ASSERT_EQ(TempBufferCreate(c.wanted, sCallerBuffer, c.callerSize, &token, &usable, &usableSize), kNoErr);
        EXPECT_EQ(usableSize, c.usable) << c.wanted;
        if (c.usesCaller) {
            // kTempBufferNoAllocation marks that nothing was allocated, so release has nothing to
            // free.
            EXPECT_EQ(token, kTempBufferNoAllocation);
            EXPECT_EQ(usable, sCallerBuffer);
        } else {
            // For an allocated block the token is the block itself.
            EXPECT_EQ(token, usable);
            std::memset(usable, 0, usableSize);  // the sanitizer build checks the block's extent
        }
        EXPECT_EQ(TempBufferRelease(token), kNoErr);
    }
}

TEST(DataBufferTest, TempBufferFallsBackWhenAllocationFails) {
    FakeHeap heap;
    heap.FailWhen([](std::size_t) { return true; });
    UInt8 sCallerBuffer[64];
    void* token = nullptr;
    void* usable = nullptr;
    UInt32 usableSize = 0;
    // With every allocation failing, the caller's 64 bytes are used even though 1000 were wanted,
    // and the reported size is what the caller has.
    ASSERT_EQ(TempBufferCreate(1000, sCallerBuffer, sizeof sCallerBuffer, &token, &usable, &usableSize), kNoErr);
    EXPECT_EQ(token, kTempBufferNoAllocation);
    EXPECT_EQ(usable, sCallerBuffer);
    EXPECT_EQ(usableSize, 64u);

    token = usable = nullptr;
    usableSize = 7;
    // With no caller buffer to fall back on, the call fails and leaves all three outputs
    // unchanged, which the preset 7 shows.
    EXPECT_EQ(TempBufferCreate(1000, nullptr, 0, &token, &usable, &usableSize), kErrNoMemory);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(usable, nullptr);
    EXPECT_EQ(usableSize, 7u);

    // Releasing null or kTempBufferNoAllocation must make no heap call.
    const int calls = heap.Calls();
    EXPECT_EQ(TempBufferRelease(nullptr), kNoErr);
    EXPECT_EQ(TempBufferRelease(kTempBufferNoAllocation), kNoErr);
    EXPECT_EQ(heap.Calls(), calls);
}

}  // namespace
}  // namespace keelward
