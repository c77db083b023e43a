// A fixture for tests of the Memory Manager and of what is built on it, and the
// handle helpers they share.
#pragma once

#include "platform/MemoryManager/MemoryManagerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace keelward::test {

// Every handle and pointer block a test allocates must be gone by its end; the
// capacities it set are lifted again afterwards.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Leaves exactly `bytes` free in one kind of memory.
    static void SetFree(MemoryKind kind, SInt64 bytes);
    static void SetHeapFree(SInt64 bytes) { SetFree(MemoryKind::kApplicationHeap, bytes); }
    static void SetTempFree(SInt64 bytes) { SetFree(MemoryKind::kTemporaryMemory, bytes); }

private:
    UInt64 mHandles = 0;
    UInt64 mPointers = 0;
};

// What the handle holds, all of its bytes.
std::string Contents(Handle h);

// A new handle holding a copy of the bytes (a failure to make it fails the test).
Handle HandleOf(const void* bytes, Size size);
Handle HandleOf(const std::string& bytes);

}  // namespace keelward::test
