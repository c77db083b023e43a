/*
 * Exercises the handle utilities against free heap and temporary space set per test through the
 * fixture's SetHeapFree and SetTempFree. The tests cover sizing with a reserve kept free, choosing
 * between heap and temporary memory, copying into handles, resizing and editing in place, page
 * contiguity and the zone compatibility calls. Failure cases check both the status and that output
 * variables and contents are left as they were. Counts whose byte totals do not fit in 32 bits are
 * expected to be refused with paramErr. The zone look-up sequence runs in a death-test child
 * because its results stay cached for the life of the process.
 */
#include "testsupport/MemoryTest.h"
#include <keelward/memory/Memory.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace keelward {
namespace {

constexpr SInt32 kKB = 1024;

using HandleUtilities = test::MemoryTest;
using test::Contents;
using test::HandleOf;

// --- Sizing and probing -------------------------------------------------------

TEST_F(HandleUtilities, GetMaximumHandleSizeKeepsTheReserveFree) {
    EXPECT_EQ(GetMaximumHandleSize(4000, 200, kFalse, kFalse), 4000);  // ample memory
    EXPECT_EQ(GetMaximumHandleSize(4000, 200, kTrue, kTrue), 4000);
    // wanted + reserve beyond 31 bits must not wrap into a small total.
    EXPECT_EQ(GetMaximumHandleSize(0x7FFFFFFF, 0x7FFFFFFF, kFalse, kFalse), 0);

    SetHeapFree(1000);
    // With 1000 bytes free and 200 kept back, 1000 - 200 = 800 can be taken; setting the third
    // flag gives the same answer.
    EXPECT_EQ(GetMaximumHandleSize(4000, 200, kFalse, kFalse), 800);
    EXPECT_EQ(GetMaximumHandleSize(4000, 200, kTrue, kFalse), 800);
    // When the wanted size fits within free space minus the reserve, it is returned as is.
    EXPECT_EQ(GetMaximumHandleSize(700, 200, kFalse, kFalse), 700);
    EXPECT_EQ(GetMaximumHandleSize(4000, 1200, kFalse, kFalse), -200);  // not even the reserve
    EXPECT_EQ(GetMaximumHandleSize(4000, 200, kFalse, kTrue), 4000);    // temporary memory is measured instead
    SetTempFree(500);
    // Once temporary free space is set to 500, the temporary path gives 500 - 200 = 300.
    EXPECT_EQ(GetMaximumHandleSize(4000, 200, kFalse, kTrue), 300);
}

TEST_F(HandleUtilities, AvailabilityFollowsTheFlags) {
    // With the heap at 100 and temporary memory at 1000, each case below turns on which of the two
    // is consulted.
    SetHeapFree(100);
    SetTempFree(1000);
    EXPECT_EQ(IsMemoryAvailable(100), kTrue);
    EXPECT_EQ(IsMemoryAvailable(101), kFalse);
    // Compacting reports the heap's 100 free bytes.
    EXPECT_EQ(CompactAndPurgeHeap(), 100);

    struct Case {
        Size size;
        Boolean noTemp, noHeap, tempFirst;
        Boolean expected;
    };
    const Case cases[] = {
        {500, kFalse, kFalse, kFalse, kTrue},  // heap too small, temporary memory answers
        {500, kTrue, kFalse, kFalse, kFalse},  // ... unless temporary memory is ruled out
        {500, kFalse, kTrue, kFalse, kTrue},   // "no heap" means nothing on the heap-first path
        {50, kTrue, kTrue, kFalse, kTrue},     // the heap holds it
        {500, kFalse, kFalse, kTrue, kTrue},   // temporary first
        {2000, kFalse, kTrue, kTrue, kFalse},  // temporary too small and the heap ruled out
        {50, kFalse, kFalse, kTrue, kTrue},    // temporary first, heap after
        {2000, kFalse, kFalse, kTrue, kFalse},
        {500, kTrue, kFalse, kTrue, kFalse},  // "no temporary" turns temporary-first off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " noTemp " << int(c.noTemp) << " noHeap " << int(c.noHeap)
                                        << " tempFirst " << int(c.tempFirst));
        EXPECT_EQ(IsMemoryAvailableAfterTryingHard(c.size, c.noTemp, c.noHeap, c.tempFirst), c.expected);
    }
}

// --- Allocation ---------------------------------------------------------------

TEST_F(HandleUtilities, NewMaximumHandleTakesWhatLeavesTheReserve) {
    SetHeapFree(1000);
    Handle h = nullptr;
    Size size = 4000;
    // Wanting 4000 with a 200 reserve against 1000 free heap bytes yields 800, which is written
    // back through size.
    ASSERT_EQ(NewMaximumHandle(&h, &size, 200, kFalse, kFalse), noErr);
    EXPECT_EQ(size, 800);
    EXPECT_EQ(GetHandleSize(h), 800);
    EXPECT_EQ(IsTemporaryHandle(h), kFalse);
    DisposeHandle(h);

    SetTempFree(500);
    size = 4000;
    // With the temporary flag set, the 500 bytes of temporary memory are used instead, giving 300
    // bytes and a temporary handle.
    ASSERT_EQ(NewMaximumHandle(&h, &size, 200, kFalse, kTrue), noErr);
    EXPECT_EQ(size, 300);
    EXPECT_EQ(IsTemporaryHandle(h), kTrue);
    DisposeHandle(h);

    // Nothing stored on failure.
    SetHeapFree(100);
    h = nullptr;
    size = 4000;
    // 100 free bytes cannot cover the 200 reserve, so the call fails.
    EXPECT_NE(NewMaximumHandle(&h, &size, 200, kFalse, kFalse), noErr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(size, 4000);
}

TEST_F(HandleUtilities, NewMaximumQuantizedHandleRoundsDownToWholeQuanta) {
    SetHeapFree(1000);
    Handle h = nullptr;
    Size count = 100;
    // With a reserve of 0, 1000 free bytes hold 1000 / 16 = 62 whole quanta (992 bytes), so the
    // requested count of 100 is cut to 62.
    ASSERT_EQ(NewMaximumQuantizedHandle(&h, 16, &count, 0, kFalse, kFalse), noErr);
    EXPECT_EQ(count, 62);
    ASSERT_EQ(GetHandleSize(h), 992);
    EXPECT_EQ(std::vector<char>(*h, *h + 992), std::vector<char>(992, 0));  // heap path zeroes
    DisposeHandle(h);

    SetTempFree(1000);
    count = 100;
    // The temporary path reaches the same 62 quanta from its own 1000 bytes.
    ASSERT_EQ(NewMaximumQuantizedHandle(&h, 16, &count, 0, kFalse, kTrue), noErr);
    EXPECT_EQ(count, 62);
    EXPECT_EQ(IsTemporaryHandle(h), kTrue);
    DisposeHandle(h);
}

TEST_F(HandleUtilities, NewMaximumQuantizedHandleRefusesCountsThatWouldWrap) {
    // 65,536 quanta of 65,536 bytes is 4 GiB: in 32 bits that wraps to 0 bytes.
    struct Case {
        Size quantum;
        Size count;
    };
    // Each case must be refused before anything is allocated: 2^32 bytes, 0x40000000 x 2 =
    // 0x80000000 (which is not a positive 32-bit value), a zero or negative quantum, and a
    // negative count.
    for (const Case c : {Case{65536, 65536}, Case{0x40000000, 2}, Case{0, 10}, Case{-16, 10}, Case{16, -1}}) {
        SCOPED_TRACE(testing::Message() << c.quantum << " x " << c.count);
        Handle h = nullptr;
        Size count = c.count;
        EXPECT_EQ(NewMaximumQuantizedHandle(&h, c.quantum, &count, 0, kFalse, kFalse), paramErr);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(count, c.count);
    }
}

TEST_F(HandleUtilities, NewHandleMaxPrefersWhatKeepsTheReserve) {
    Size size = 0;
    SetTempFree(2000);
    SetHeapFree(2000);
    // Both memories can hold 1000 bytes with 1000 left over, which keeps the 500 reserve, and
    // temporary memory is chosen.
    Handle h = NewHandleMax(1000, 500, &size);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(size, 1000);
    EXPECT_EQ(IsTemporaryHandle(h), kTrue);
    DisposeHandle(h);

    SetTempFree(1200);
    // Temporary memory would keep only 1200 - 1000 = 200 bytes, short of the 500 reserve, so the
    // heap, which keeps 1000, is used instead.
    h = NewHandleMax(1000, 500, &size);
    EXPECT_EQ(size, 1000);
    EXPECT_EQ(IsTemporaryHandle(h), kFalse);
    DisposeHandle(h);

    // Neither keeps the reserve: all of the larger one.
    SetTempFree(300);
    SetHeapFree(500);
    h = NewHandleMax(1000, 0, &size);
    // The heap's 500 bytes beat the 300 bytes of temporary memory.
    EXPECT_EQ(size, 500);
    EXPECT_EQ(GetHandleSize(h), 500);
    EXPECT_EQ(IsTemporaryHandle(h), kFalse);
    DisposeHandle(h);
    SetTempFree(700);
    // Raising temporary memory to 700 bytes makes it the larger of the two, and a null size
    // pointer is accepted.
    h = NewHandleMax(1000, 0, nullptr);
    EXPECT_EQ(GetHandleSize(h), 700);
    EXPECT_EQ(IsTemporaryHandle(h), kTrue);
    DisposeHandle(h);
}

TEST_F(HandleUtilities, FallbacksBetweenTheKindsOfMemory) {
    SetTempFree(0);
    Handle h = nullptr;
    // With no temporary memory, a request that prefers temporary memory still succeeds from the
    // heap, as do MemAllocHandle and NewAnyHandle.
    ASSERT_EQ(NewTempOrRegularHandle(100, kTrue, &h), noErr);
    EXPECT_EQ(IsTemporaryHandle(h), kFalse);
    DisposeHandle(h);
    ASSERT_EQ(MemAllocHandle(100, &h), noErr);
    EXPECT_EQ(IsTemporaryHandle(h), kFalse);
    DisposeHandle(h);
    h = NewAnyHandle(100);
    EXPECT_EQ(IsTemporaryHandle(h), kFalse);
    DisposeHandle(h);

    SetTempFree(1000);
    SetHeapFree(0);
    // With the heap empty, a request that does not prefer temporary memory falls back to it.
    ASSERT_EQ(NewTempOrRegularHandle(100, kFalse, &h), noErr);
    EXPECT_EQ(IsTemporaryHandle(h), kTrue);
    DisposeHandle(h);

    // Both exhausted: the last attempt's null and status are stored and returned.
    SetTempFree(0);
    // h holds a non-null marker, its own address, so that the stored null can be seen.
    h = reinterpret_cast<Handle>(&h);
    EXPECT_EQ(NewTempOrRegularHandle(100, kTrue, &h), memFullErr);
    EXPECT_EQ(h, nullptr);
    Handle untouched = reinterpret_cast<Handle>(&h);
    h = untouched;
    // MemAllocHandle, unlike NewTempOrRegularHandle, leaves the variable untouched on failure.
    EXPECT_EQ(MemAllocHandle(100, &h), memFullErr);
    EXPECT_EQ(h, untouched);
    EXPECT_EQ(NewAnyHandle(100), nullptr);
    EXPECT_EQ(NewHandleTemp(100, &h), memFullErr);
    // A null output pointer is a parameter error, checked rather than attempting an allocation.
    EXPECT_EQ(MemAllocHandle(100, nullptr), paramErr);
}

TEST_F(HandleUtilities, NewHandleTempOrLessTakesTheFirstSizeThatFits) {
    SetTempFree(20 * kKB);
    Handle h = nullptr;
    Size size = 0;
    // The three sizes are tried in order: 64 KB and 32 KB exceed the 20 KB free, so the third, 16
    // KB, is taken.
    ASSERT_EQ(NewHandleTempOrLess(&h, &size, 3, 64 * kKB, 32 * kKB, 16 * kKB), noErr);
    EXPECT_EQ(size, 16 * kKB);
    EXPECT_EQ(GetHandleSize(h), 16 * kKB);
    EXPECT_EQ(IsTemporaryHandle(h), kTrue);
    DisposeHandle(h);

    h = nullptr;
    // A zero among the sizes, or an empty list, is refused with paramErr.
    EXPECT_EQ(NewHandleTempOrLess(&h, &size, 2, 32 * kKB, 0), paramErr);
    EXPECT_EQ(NewHandleTempOrLess(&h, &size, 0), paramErr);
    // When none of the sizes fit, the call returns memFullErr and h stays null; a null size
    // pointer is accepted here too.
    EXPECT_EQ(NewHandleTempOrLess(&h, nullptr, 2, 64 * kKB, 32 * kKB), memFullErr);
    EXPECT_EQ(h, nullptr);
    // A single size equal to all of the free space still succeeds.
    ASSERT_EQ(NewHandleTempOrLess(&h, nullptr, 1, 20 * kKB), noErr);
    DisposeHandle(h);
}

TEST_F(HandleUtilities, TemporaryPointerBlocks) {
    Ptr p = NewPtrTemp(64);
    ASSERT_NE(p, nullptr);
    // A temporary pointer block belongs to a temporary handle that RecoverHandle can find and that
    // is kept locked.
    Handle h = RecoverHandle(p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(IsTemporaryHandle(h), kTrue);
    EXPECT_EQ(HGetState(h) & kHandleLockedMask, kHandleLockedMask);
    DisposePtrTemp(p);
    // After disposal, the pointer no longer maps to any handle.
    EXPECT_EQ(RecoverHandle(p), nullptr);

    // Pointers that are no temporary block are ignored.
    Ptr other = NewPtr(8);
    DisposePtrTemp(other);
    DisposePtrTemp(nullptr);
    // The heap block is still intact afterwards, so it can be sized and then disposed of normally.
    EXPECT_EQ(GetPtrSize(other), 8);
    DisposePtr(other);

    SetTempFree(10);
    // One byte more than the temporary free space yields null.
    EXPECT_EQ(NewPtrTemp(11), nullptr);
}

// --- Copying --------------------------------------------------------------------

TEST_F(HandleUtilities, HandToXHandResizesOnlyWhenTheSizesDiffer) {
    Handle source = HandleOf("0123456789");
    Handle destination = HandleOf("abcd");
    // The 4-byte destination is grown to take all 10 source bytes.
    ASSERT_EQ(HandToXHand(source, destination), noErr);
    EXPECT_EQ(Contents(destination), "0123456789");

    Handle same = HandleOf("ABCDEFGHIJ");
    HLock(same);  // a resize of a locked block that had to move would fail
    const Ptr block = *same;
    ASSERT_EQ(HandToXHand(source, same), noErr);
    // The block address is unchanged, so equal sizes skip the resize.
    EXPECT_EQ(*same, block);
    EXPECT_EQ(Contents(same), "0123456789");

    EXPECT_EQ(HandToXHand(nullptr, same), paramErr);
    EXPECT_EQ(HandToXHand(source, nullptr), paramErr);

    // A destination that cannot grow keeps its contents.
    Handle tiny = HandleOf("xy");
    SetHeapFree(0);
    EXPECT_EQ(HandToXHand(source, tiny), memFullErr);
    EXPECT_EQ(Contents(tiny), "xy");
    for (Handle h : {source, destination, same, tiny}) DisposeHandle(h);
}

TEST_F(HandleUtilities, CopiesReplaceTheVariableAndLeaveTheOriginal) {
    Handle original = HandleOf("payload");
    Handle copy = original;
    // The variable is replaced by a temporary copy while the original handle stays valid, so copy
    // and original are disposed of separately.
    ASSERT_EQ(HandToTempHand(&copy), noErr);
    EXPECT_NE(copy, original);
    EXPECT_EQ(IsTemporaryHandle(copy), kTrue);
    EXPECT_EQ(Contents(copy), "payload");
    DisposeHandle(copy);

    struct Case {
        Boolean preferTemp;
        SInt64 tempFree, heapFree;
        SInt32 status;
        bool temporary;
    };
    // Reading the rows: preferring temporary memory with both available gives a temporary handle,
    // and with no temporary memory free the heap is used. Without the preference the heap is used,
    // and temporary memory only when the heap is empty. With both empty the copy fails.
    const Case cases[] = {
        {kTrue, 100, 100, noErr, true}, {kTrue, 0, 100, noErr, false},     {kFalse, 100, 100, noErr, false},
        {kFalse, 100, 0, noErr, true},  {kFalse, 0, 0, memFullErr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "prefer temp " << int(c.preferTemp) << ", free " << c.tempFree << "/"
                                        << c.heapFree);
        SetTempFree(c.tempFree);
        SetHeapFree(c.heapFree);
        copy = original;
        EXPECT_EQ(HandToHandAndAllowTempMem(&copy, c.preferTemp), c.status);
        if (c.status == noErr) {
            EXPECT_NE(copy, original);
            EXPECT_EQ(Contents(copy), "payload");
            EXPECT_EQ(IsTemporaryHandle(copy) != 0, c.temporary);
            DisposeHandle(copy);
        } else {
            // On failure the variable still names the original handle.
            EXPECT_EQ(copy, original);
        }
    }
    EXPECT_EQ(Contents(original), "payload");
    Handle none = nullptr;
    // A variable holding null, or a null variable pointer, is a parameter error.
    EXPECT_EQ(HandToHandAndAllowTempMem(&none, kTrue), paramErr);
    EXPECT_EQ(HandToHandAndAllowTempMem(nullptr, kTrue), paramErr);
    EXPECT_EQ(HandToTempHand(&none), paramErr);
    DisposeHandle(original);
}

TEST_F(HandleUtilities, PointerCopiesIntoHandles) {
    Handle h = nullptr;
    ASSERT_EQ(PtrToTempHand("abc", &h, 3), noErr);
    EXPECT_EQ(Contents(h), "abc");
    EXPECT_EQ(IsTemporaryHandle(h), kTrue);
    DisposeHandle(h);

    SetTempFree(0);
    h = nullptr;
    // Without temporary memory, the temporary-only copy fails and leaves h null, while
    // PtrToAnyHand falls back to the heap.
    EXPECT_EQ(PtrToTempHand("abc", &h, 3), memFullErr);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(PtrToAnyHand("abc", &h, 3), noErr);
    EXPECT_EQ(Contents(h), "abc");
    EXPECT_EQ(IsTemporaryHandle(h), kFalse);
    DisposeHandle(h);
    SetHeapFree(0);
    h = nullptr;
    // With both memories empty, the any-kind copy fails too and leaves h null.
    EXPECT_EQ(PtrToAnyHand("abc", &h, 3), memFullErr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(PtrToAnyHand("abc", nullptr, 3), paramErr);
}

// --- Editing ----------------------------------------------------------------------

TEST_F(HandleUtilities, AdjustHandleSizeZeroesWhatItAdds) {
    Handle h = HandleOf("ABCDEFGH");
    Size old = 0;
    // Growing by 8 with the clear flag appends 8 zero bytes and reports the previous size, 8.
    ASSERT_EQ(AdjustHandleSize(h, 8, kTrue, &old), noErr);
    EXPECT_EQ(old, 8);
    EXPECT_EQ(Contents(h), std::string("ABCDEFGH") + std::string(8, '\0'));
    // A negative delta shrinks the handle, and the reported old size is now 16.
    ASSERT_EQ(AdjustHandleSize(h, -8, kFalse, &old), noErr);
    EXPECT_EQ(old, 16);
    EXPECT_EQ(Contents(h), "ABCDEFGH");

    SetHeapFree(4);
    old = -1;
    // 4 free bytes cannot cover 8 more, so old keeps its -1 marker.
    EXPECT_EQ(AdjustHandleSize(h, 8, kTrue, &old), memFullErr);
    EXPECT_EQ(old, -1);
    // Shrinking 8 bytes by 9 would go below zero, and growing by 0x7FFFFFFF goes past the allowed
    // range; both are refused without touching old.
    EXPECT_EQ(AdjustHandleSize(h, -9, kFalse, &old), paramErr);
    EXPECT_EQ(AdjustHandleSize(h, 0x7FFFFFFF, kFalse, &old), paramErr);
    EXPECT_EQ(old, -1);
    // A null handle gives nilHandleErr rather than paramErr.
    EXPECT_EQ(AdjustHandleSize(nullptr, 1, kFalse, nullptr), nilHandleErr);
    DisposeHandle(h);
}

TEST_F(HandleUtilities, ItemsAreInsertedAndRemovedInPlace) {
    const UInt32 items[] = {1, 2, 3, 4};
    // Items are 4-byte values, and the lambda reads the handle back as UInt32s.
    Handle h = HandleOf(items, sizeof items);
    auto values = [&h] {
        std::vector<UInt32> out(size_t(GetHandleSize(h)) / 4);
        std::memcpy(out.data(), *h, out.size() * 4);
        return out;
    };
    // The arguments are item size, first index and count, so removing 2 items from index 1 drops 2
    // and 3.
    ASSERT_EQ(RemoveItemsFromHandle(h, 4, 1, 2), noErr);
    EXPECT_EQ(values(), (std::vector<UInt32>{1, 4}));
    const UInt32 more[] = {7, 8};
    // Inserting at index 1 shifts the 4 to the end.
    ASSERT_EQ(AddItemsToHandle(h, 4, 1, 2, more), noErr);
    EXPECT_EQ(values(), (std::vector<UInt32>{1, 7, 8, 4}));
    ASSERT_EQ(AddItemsToHandle(h, 4, 100, 1, more), noErr);  // beyond the end: appended
    EXPECT_EQ(values(), (std::vector<UInt32>{1, 7, 8, 4, 7}));
    ASSERT_EQ(AddItemsToHandle(h, 4, 0x7FFFFFFF, 1, more + 1), noErr);  // offset too large to compute: appended
    EXPECT_EQ(values(), (std::vector<UInt32>{1, 7, 8, 4, 7, 8}));
    // Adding zero items from a null source is accepted and changes nothing.
    ASSERT_EQ(AddItemsToHandle(h, 4, 0, 0, nullptr), noErr);
    // Index 7 is past the six items now held.
    EXPECT_EQ(RemoveItemsFromHandle(h, 4, 7, 1), paramErr);  // starts beyond the end

    // Byte counts that do not fit in 32 bits are refused, never wrapped.
    const auto before = values();
    // 0x10000 x 0x10000 and 0x40000001 x 4 both exceed 32 bits, and a negative count or index
    // cannot form an offset.
    EXPECT_EQ(AddItemsToHandle(h, 0x10000, 0, 0x10000, more), paramErr);
    EXPECT_EQ(AddItemsToHandle(h, 0x40000001, 0, 4, more), paramErr);
    EXPECT_EQ(AddItemsToHandle(h, 4, 0, -1, more), paramErr);
    EXPECT_EQ(RemoveItemsFromHandle(h, 0x10000, 0, 0x10000), paramErr);
    EXPECT_EQ(RemoveItemsFromHandle(h, 0x10000, 0x10000, 1), paramErr);
    EXPECT_EQ(RemoveItemsFromHandle(h, 4, -1, 1), paramErr);
    EXPECT_EQ(values(), before);

    SetHeapFree(0);
    // With the heap empty, the insertion cannot grow the handle and leaves the items as they were.
    EXPECT_EQ(AddItemsToHandle(h, 4, 0, 1, more), memFullErr);
    EXPECT_EQ(values(), before);
    DisposeHandle(h);
}

TEST_F(HandleUtilities, AppendsCStringsAndLocksWithTheOldState) {
    Handle h = HandleOf("ab");
    // The string's characters are appended after the existing two bytes.
    ASSERT_EQ(PtrAndHandCString(h, "hello"), noErr);
    EXPECT_EQ(Contents(h), "abhello");
    EXPECT_EQ(PtrAndHandCString(h, nullptr), paramErr);

    HPurge(h);
    // HGetStateAndLock returns the state from before locking, here purgeable only, and adds the
    // locked bit; HSetState with the saved value then undoes the lock.
    const SignedByte state = HGetStateAndLock(h);
    EXPECT_EQ(state, kHandlePurgeableMask);
    EXPECT_EQ(HGetState(h), SignedByte(kHandlePurgeableMask | kHandleLockedMask));
    HSetState(h, state);
    EXPECT_EQ(HGetState(h), kHandlePurgeableMask);
    DisposeHandle(h);
}

// --- Pages and zones ----------------------------------------------------------------

TEST(PageContiguity, ComparesNeighbouringPages) {
    constexpr std::uintptr_t kPage = 4096;
    struct Case {
        std::uintptr_t first, second;
        Boolean next, previous;
    };
    // This is the highest page-aligned address; the case that pairs it with the page before must
    // still report neighbours.
    constexpr std::uintptr_t kLastPage = std::numeric_limits<std::uintptr_t>::max() & ~(kPage - 1);
    std::vector<Case> cases = {
        {0x10010, 0x11000, kTrue, kTrue},                     // first entry inside its page, second at the next page
        {0x10010, 0x12000, kFalse, kFalse},                   // one page further on
        {0x10000, 0x10000, kFalse, kFalse},                   // the same page
        {0x11000, 0x10000, kFalse, kFalse},                   // backwards
        {kLastPage - kPage + 0x10, kLastPage, kTrue, kTrue},  // the top of the address space
    };
    if constexpr (sizeof(std::uintptr_t) > 4) {
        // Across 4 GiB: addresses are pointer-sized, never cut to 32 bits.
        cases.push_back({0xFFFFF000, std::uintptr_t{0xFFFFF000} + kPage, kTrue, kTrue});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " " << c.second);
        const std::uintptr_t list[] = {c.first, c.second};
        // Entry 0 looks forward to entry 1, and entry 1 looks back to entry 0. Both are true only
        // when the second address lies on the page right after the first's page; for example,
        // 0x10010 is on page 0x10000 and 0x11000 is the next page.
        EXPECT_EQ(IsNextPageContiguous(list, 0, kPage), c.next);
        EXPECT_EQ(IsPreviousPageContiguous(list, 1, kPage), c.previous);
    }
    const std::uintptr_t list[] = {0x10000};
    // A first entry has nothing before it.
    EXPECT_EQ(IsPreviousPageContiguous(list, 0, kPage), kFalse);
}

TEST(Zones, PageableSystemZoneIsNeverHandedOut) { EXPECT_EQ(GetPageableSystemZone(), nullptr); }

// The look-up caches live for the process, so the sequence runs in a child of its own.
TEST(ZonesDeathTest, LookUpIsRetriedUntilItSucceedsThenKept) {
    // The threadsafe style re-executes the test binary for the child, so the child starts with
    // empty look-up caches.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any stderr output, so only the exit code 0 is checked.
    EXPECT_EXIT(
        {
            auto check = [](bool ok, const char* what) {
                // Prints what failed and exits with code 1, which fails the expectation of exit
                // code 0.
                if (!ok) {
                    std::fprintf(stderr, "failed: %s\n", what);
                    std::exit(1);
                }
            };
            SetCodeFragmentLookupFails(true);
            UInt64 lookups = CodeFragmentLookupCount();
            for (int round = 0; round < 2; ++round) {
                check(GetZoneCompat() == nullptr, "GetZoneCompat null while the look-up fails");
                check(SystemZoneCompat() == nullptr, "SystemZoneCompat null while the look-up fails");
                SetZoneCompat(SystemZone());
                // With no procedure found, SetZoneCompat leaves the current zone as the
                // application zone.
                check(GetZone() == ApplicationZone(), "SetZoneCompat does nothing while the look-up fails");
                // Each of the three calls above performs its own look-up while the look-up fails,
                // so the count rises by 3 per round and nothing is cached from a failure.
                check(CodeFragmentLookupCount() == lookups + 3, "each call looks up again");
                lookups += 3;
            }
            SetCodeFragmentLookupFails(false);
            check(GetZoneCompat() == ApplicationZone(), "GetZoneCompat calls GetZone");
            check(SystemZoneCompat() == SystemZone(), "SystemZoneCompat calls SystemZone");
            SetZoneCompat(SystemZone());
            check(GetZone() == SystemZone(), "SetZoneCompat calls SetZone");
            lookups = CodeFragmentLookupCount();
            SetCodeFragmentLookupFails(true);  // found procedures are kept: no further look-up
            check(GetZoneCompat() == SystemZone(), "GetZoneCompat kept");
            SetZoneCompat(ApplicationZone());
            check(SystemZoneCompat() == SystemZone(), "SystemZoneCompat kept");
            check(GetZoneCompat() == ApplicationZone(), "SetZoneCompat kept");
            check(CodeFragmentLookupCount() == lookups, "no look-up once found");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace keelward
