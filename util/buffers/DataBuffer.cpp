/*
 * Growable byte buffers and temporary scratch blocks. A DataBuffer holds its block, size and
 * capacity, and all allocation goes through the BufferHeap function table so that tests can swap
 * the functions. Capacity grows in steps from CapacityForSize, so the block is reallocated only
 * when the size changes step. Each edit computes its new size in wider arithmetic, calls
 * Reallocate (which moves a source pointer that lay inside the old block), then copies with Fill,
 * where the kDataBufferZeroFill source means zeros. Temporary buffers come either from the heap or
 * from the caller's own buffer, and the token tells TempBufferRelease which.
 */
#include <keelward/buffers/DataBuffer.h>
#include "util/buffers/DataBufferInternal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace keelward {

// One table for the program; returned by non-const reference so tests can overwrite entries.
HeapFunctions& BufferHeap() {
    static HeapFunctions sHeap{std::malloc, std::calloc, std::realloc, std::free};
    return sHeap;
}

// Examples: 0 or 200 gives 256, 300 gives 4096, 5000 gives 32768, 40000 gives 65536.
UInt32 CapacityForSize(UInt32 inSize) {
    if (inSize < 256) return 256;
    if (inSize < 4096) return 4096;
    // 64-bit arithmetic so that sizes near 4 GiB do not wrap to a small capacity.
    constexpr UInt64 kStep = 32768;
    const UInt64 capacity = (UInt64{inSize} + kStep - 1) / kStep * kStep;
    // Any size above 4294934528 rounds up to 4294967296, which does not fit, so the result is 0.
    return capacity > UINT32_MAX ? 0 : static_cast<UInt32>(capacity);
}

namespace {

// Compares addresses only; the sentinel is never read.
bool IsZeroFill(const void* inData) { return inData == kDataBufferZeroFill; }

// A source inside the buffer's own block moves with the block when it is reallocated.
const void* Rebase(const void* inSource, std::uintptr_t inOldBlock, UInt32 inOldCapacity, const UInt8* inNewBlock) {
    const auto source = reinterpret_cast<std::uintptr_t>(inSource);
    // An old block of 0 means the buffer had no block, so nothing can lie inside it.
    if (inSource == nullptr || IsZeroFill(inSource) || inOldBlock == 0) return inSource;
    // Example: old block at 0x1000 with capacity 256 and source 0x1010 gives new block + 16.
    if (source < inOldBlock || source - inOldBlock >= inOldCapacity) return inSource;
    return inNewBlock + (source - inOldBlock);
}

// memmove because the source may lie inside the same buffer as the destination. A null source
// leaves the destination bytes unchanged.
void Fill(UInt8* outDest, const void* inSource, std::size_t inLength) {
    if (inLength == 0 || inSource == nullptr) return;
    if (IsZeroFill(inSource)) {
        std::memset(outDest, 0, inLength);
    } else {
        std::memmove(outDest, inSource, inLength);
    }
}

// Reallocates the block to `inCapacity` unless it already has it; updates *ioSource
// when it pointed into the old block.
SInt32 Reallocate(DataBuffer* ioBuffer, UInt32 inCapacity, const void** ioSource) {
    // 0 is CapacityForSize's answer for a size past 4 GiB.
    if (inCapacity == 0) return kErrNoMemory;
    // A size within the same step keeps the block; a smaller step does reallocate to shrink.
    if (inCapacity == ioBuffer->capacity) return kNoErr;
    const auto oldBlock = reinterpret_cast<std::uintptr_t>(ioBuffer->data);
    // On failure the old block and the buffer's fields stay as they were.
    auto* block = static_cast<UInt8*>(BufferHeap().reallocate(ioBuffer->data, inCapacity));
    if (block == nullptr) return kErrNoMemory;
    // The old address is used only in arithmetic, after the block has moved.
    if (ioSource != nullptr) *ioSource = Rebase(*ioSource, oldBlock, ioBuffer->capacity, block);
    ioBuffer->data = block;
    ioBuffer->capacity = inCapacity;
    return kNoErr;
}

}  // namespace

SInt32 DataBufferCreate(const void* inData, UInt32 inSize, DataBuffer** outBuffer) {
    const auto& heap = BufferHeap();
    const UInt32 capacity = CapacityForSize(inSize);
    if (capacity == 0) return kErrNoMemory;
    // The header is zeroed, so its fields start at zero before being set below.
    auto* buffer = static_cast<DataBuffer*>(heap.allocateZeroed(1, sizeof(DataBuffer)));
    if (buffer == nullptr) return kErrNoMemory;
    // A zero-fill source gets a zeroed block, which is why Fill is skipped for it below.
    void* block = IsZeroFill(inData) ? heap.allocateZeroed(1, capacity) : heap.allocate(capacity);
    if (block == nullptr) {
        heap.release(buffer);
        return kErrNoMemory;
    }
    buffer->data = static_cast<UInt8*>(block);
    buffer->capacity = capacity;
    buffer->size = inSize;
    // The block is already zero for the zero-fill source.
    if (!IsZeroFill(inData)) Fill(buffer->data, inData, inSize);
    *outBuffer = buffer;
    return kNoErr;
}

// Replaces the whole contents with inNewSize bytes from inData, which may point into the buffer
// itself.
SInt32 DataBufferResize(DataBuffer* inBuffer, const void* inData, UInt32 inNewSize) {
    if (const SInt32 status = Reallocate(inBuffer, CapacityForSize(inNewSize), &inData); status != kNoErr) {
        return status;
    }
    Fill(inBuffer->data, inData, inNewSize);
    inBuffer->size = inNewSize;
    return kNoErr;
}

SInt32 DataBufferAdjustSize(DataBuffer* inBuffer, const void* inData, SInt32 inChange) {
    // Example: size 10 with change -4 gives 6; a change of -11 gives -1 and kErrRange.
    const SInt64 newSize = SInt64{inBuffer->size} + inChange;
    if (newSize < 0) return kErrRange;
    if (newSize > SInt64{UINT32_MAX}) return kErrNoMemory;
    const auto size = static_cast<UInt32>(newSize);
    if (const SInt32 status = Reallocate(inBuffer, CapacityForSize(size), &inData); status != kNoErr) {
        return status;
    }
    // Only growth copies new bytes, placed after the old end; a shrink just drops the tail.
    if (inChange > 0) Fill(inBuffer->data + inBuffer->size, inData, static_cast<UInt32>(inChange));
    inBuffer->size = size;
    return kNoErr;
}

SInt32 DataBufferAppendData(DataBuffer* inBuffer, const void* inData, UInt32 inLength) {
    const UInt64 newSize = UInt64{inBuffer->size} + inLength;
    if (newSize > UINT32_MAX) return kErrNoMemory;
    const auto size = static_cast<UInt32>(newSize);
    // Appending never shrinks, so the block is touched only when the new size exceeds capacity.
    if (size > inBuffer->capacity) {
        if (const SInt32 status = Reallocate(inBuffer, CapacityForSize(size), &inData); status != kNoErr) {
            return status;
        }
    }
    Fill(inBuffer->data + inBuffer->size, inData, inLength);
    inBuffer->size = size;
    return kNoErr;
}

SInt32 DataBufferReplaceData(DataBuffer* inBuffer, UInt32 inOffset, UInt32 inOldLength, const void* inNewData,
                             UInt32 inNewLength) {
    const UInt64 oldSize = inBuffer->size;
    const UInt64 rangeEnd = UInt64{inOffset} + inOldLength;
    if (rangeEnd > oldSize) return kErrRange;
    // Example: size 10, offset 2, old length 3, new length 5 gives a range end of 5 and a new size
    // of 12.
    const UInt64 newSize = oldSize - inOldLength + inNewLength;
    if (newSize > UINT32_MAX) return kErrNoMemory;
    const auto size = static_cast<UInt32>(newSize);

    if (inNewLength > inOldLength) {
        // Growth happens before the tail moves, so the moved tail fits.
        if (const SInt32 status = Reallocate(inBuffer, CapacityForSize(size), nullptr); status != kNoErr) {
            return status;
        }
    }
    // Shifts the bytes after the range to follow the new data; in the example, bytes 5 to 9 move
    // to 7 to 11.
    std::memmove(inBuffer->data + inOffset + inNewLength, inBuffer->data + rangeEnd, oldSize - rangeEnd);
    SInt32 status = kNoErr;
    if (inNewLength < inOldLength) {
        // The tail has already moved, so the old contents cannot come back; a failed
        // shrink finishes the edit in the larger block and reports the failure.
        status = Reallocate(inBuffer, CapacityForSize(size), nullptr);
    }
    // Fill also turns a stray kDataBufferZeroFill into zeros instead of reading from it.
    Fill(inBuffer->data + inOffset, inNewData, inNewLength);
    inBuffer->size = size;
    return status;
}

// Frees the block and then the header; the buffer must not be used afterwards.
SInt32 DataBufferRelease(DataBuffer* inBuffer) {
    const auto& heap = BufferHeap();
    if (inBuffer->data != nullptr) heap.release(inBuffer->data);
    heap.release(inBuffer);
    return kNoErr;
}

// Frees only the header; the block passes to the caller, who then owns it.
SInt32 DataBufferReleaseContainer(DataBuffer* inBuffer, UInt8** outData, UInt32* outSize) {
    if (outData != nullptr) *outData = inBuffer->data;
    if (outSize != nullptr) *outSize = inBuffer->size;
    BufferHeap().release(inBuffer);
    return kNoErr;
}

// Uses the caller's buffer when it is large enough; otherwise it tries a heap block of whole
// 512-byte granules, capped at 16 MiB. Examples: 100 gives 512, 1000 gives 1024, and 20 MiB gives
// a 16 MiB block.
SInt32 TempBufferCreate(UInt32 inWantedSize, void* inBuffer, UInt32 inBufferSize, void** outToken, void** outBuffer,
                        UInt32* outSize) {
    constexpr UInt32 kMaxBlock = 16 * 1024 * 1024;
    constexpr UInt32 kGranule = 512;
    if (inWantedSize > inBufferSize) {
        UInt32 blockSize = kMaxBlock;
        if (inWantedSize <= kMaxBlock) {
            blockSize = std::max(kGranule, (inWantedSize + kGranule - 1) / kGranule * kGranule);
        }
        if (void* block = BufferHeap().allocate(blockSize); block != nullptr) {
            *outToken = block;
            *outBuffer = block;
            *outSize = blockSize;
            return kNoErr;
        }
        // A failed allocation falls back to the caller's buffer even when it is smaller than
        // wanted; only an empty buffer makes it fail.
        if (inBufferSize == 0) return kErrNoMemory;
    }
    *outToken = kTempBufferNoAllocation;
    *outBuffer = inBuffer;
    *outSize = inBufferSize;
    return kNoErr;
}

SInt32 TempBufferRelease(void* inToken) {
    // Only a heap token is freed; the no-allocation token and null are ignored.
    if (inToken != nullptr && inToken != kTempBufferNoAllocation) BufferHeap().release(inToken);
    return kNoErr;
}

}  // namespace keelward
