/*
 * Snapshots the live handle and pointer counts before each test and compares them after it. Both
 * capacity limits are lifted first, and helpers convert between handles and byte strings.
 */
#include "MemoryTest.h"

namespace keelward::test {

void MemoryTest::SetUp() {
    mHandles = LiveHandleCount();
    mPointers = LivePointerCount();
}

void MemoryTest::TearDown() {
    // Lifted before the leak checks, so a limit a test set never carries over into the next test.
    SetMemoryCapacity(MemoryKind::kApplicationHeap, kUnlimitedMemory);
    SetMemoryCapacity(MemoryKind::kTemporaryMemory, kUnlimitedMemory);
    EXPECT_EQ(LiveHandleCount(), mHandles) << "handles leaked";
    EXPECT_EQ(LivePointerCount(), mPointers) << "pointer blocks leaked";
}

// The capacity becomes the bytes in use plus bytes: with 1000 in use, SetFree(kind, 24) sets 1024.
void MemoryTest::SetFree(MemoryKind kind, SInt64 bytes) { SetMemoryCapacity(kind, GetMemoryInUse(kind) + bytes); }

std::string Contents(Handle h) { return std::string(*h, std::size_t(GetHandleSize(h))); }

Handle HandleOf(const void* bytes, Size size) {
    Handle h = nullptr;
    EXPECT_EQ(PtrToHand(bytes, &h, size), noErr);
    return h;
}

Handle HandleOf(const std::string& bytes) { return HandleOf(bytes.data(), Size(bytes.size())); }

}  // namespace keelward::test
