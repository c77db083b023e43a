/*
 * Byte-block utilities: setting, pattern filling, clearing, swapping, reversing, comparing, and
 * binary search over arrays of fixed-size elements. The public functions take UInt32 counts and
 * pass them to helpers in the anonymous namespace, which work on UInt8 pointers and size_t counts.
 * Swapping moves single bytes until the second block reaches a 32-byte line, then whole 32-byte
 * chunks as 8-byte words, then single bytes for the tail. The indexed variants compute byte
 * offsets from element indexes in size_t. BinarySearch expects elements sorted ascending under its
 * callback, which returns a negative value when the key sorts before the element.
 */
#include <keelward/buffers/BlockOperations.h>
#include <keelward/platform/MemoryManager/MacMemory.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace keelward {

namespace {

// Chunk size of the swap loop; it must be a power of two, because HeadLength masks with kLineSize
// - 1.
constexpr std::uintptr_t kLineSize = 32;

// Bytes before `inAddress` reaches a line boundary, at most `inCount`.
std::size_t HeadLength(const void* inAddress, std::size_t inCount) {
    // Example: an address ending in 0x1C gives misalignment 28, so 4 bytes are needed to reach the
    // next boundary.
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(inAddress) & (kLineSize - 1);
    const std::size_t head = misalignment == 0 ? 0 : kLineSize - misalignment;
    // Clamped so that a block shorter than the gap is swapped entirely by the head loop.
    return head < inCount ? head : inCount;
}

// Unaligned 8-byte access without breaking aliasing rules; compiles to one move.
inline UInt64 Load64(const UInt8* inSource) {
    UInt64 value;
    std::memcpy(&value, inSource, sizeof value);
    return value;
}

// Same memcpy route as Load64, so an unaligned destination is allowed.
inline void Store64(UInt8* outDest, UInt64 inValue) { std::memcpy(outDest, &inValue, sizeof inValue); }

// Repeats the pattern cyclically from its first byte; a pattern "ABC" over 7 bytes gives
// "ABCABCA". An empty pattern leaves the destination untouched.
void FillPattern(const UInt8* inPattern, std::size_t inPatternLength, UInt8* outDest, std::size_t inCount) {
    if (inPatternLength == 0) return;
    std::size_t next = 0;
    for (std::size_t i = 0; i < inCount; ++i) {
        outDest[i] = inPattern[next];
        if (++next == inPatternLength) next = 0;
    }
}

void SwapBytes(UInt8* ioFirst, UInt8* ioSecond, std::size_t inCount) {
    // Only the second block is aligned; the first may stay unaligned, which the memcpy-based loads
    // and stores allow.
    const std::size_t head = HeadLength(ioSecond, inCount);
    for (std::size_t i = 0; i < head; ++i) std::swap(*ioFirst++, *ioSecond++);
    inCount -= head;
    // Example: 75 bytes with a head of 4 leaves 71, so two 32-byte rounds and a tail of 7 bytes.
    for (; inCount >= kLineSize; inCount -= kLineSize, ioFirst += kLineSize, ioSecond += kLineSize) {
        // All eight words are read before any is written, so each chunk of both blocks is captured
        // before either side changes.
        const UInt64 a0 = Load64(ioFirst), a1 = Load64(ioFirst + 8), a2 = Load64(ioFirst + 16),
                     a3 = Load64(ioFirst + 24);
        const UInt64 b0 = Load64(ioSecond), b1 = Load64(ioSecond + 8), b2 = Load64(ioSecond + 16),
                     b3 = Load64(ioSecond + 24);
        Store64(ioFirst, b0);
        Store64(ioFirst + 8, b1);
        Store64(ioFirst + 16, b2);
        Store64(ioFirst + 24, b3);
        Store64(ioSecond, a0);
        Store64(ioSecond + 8, a1);
        Store64(ioSecond + 16, a2);
        Store64(ioSecond + 24, a3);
    }
    for (std::size_t i = 0; i < inCount; ++i) std::swap(ioFirst[i], ioSecond[i]);
}

void ReverseBytes(UInt8* ioBlock, std::size_t inCount) {
    // Guards inCount - 1 from wrapping when the count is 0.
    if (inCount < 2) return;
    for (UInt8 *front = ioBlock, *back = ioBlock + inCount - 1; front < back; ++front, --back) {
        std::swap(*front, *back);
    }
}

}  // namespace

// The C library's memset and memcmp are tuned for every processor they run on
// (vector stores and loads, non-temporal stores for large blocks); no loop of our
// own matches them everywhere.
void BlockSet(void* outDest, UInt32 inCount, int inValue) {
    if (inCount != 0) std::memset(outDest, static_cast<UInt8>(inValue), inCount);
}

void BlockFill(const void* inPattern, UInt32 inPatternLength, void* outDest, UInt32 inCount) {
    FillPattern(static_cast<const UInt8*>(inPattern), inPatternLength, static_cast<UInt8*>(outDest), inCount);
}

// Same fill as BlockFill with the arguments in a different order.
void MemFill(UInt32 inPatternLength, const void* inPattern, UInt32 inCount, void* outDest) {
    FillPattern(static_cast<const UInt8*>(inPattern), inPatternLength, static_cast<UInt8*>(outDest), inCount);
}

// Fills the block with the repeating four-byte kTrash pattern through MemFill.
void MemTrash(UInt32 inCount, void* outDest) {
    static constexpr UInt8 kTrash[] = {0x68, 0xF1, 0x68, 0xF1};
    MemFill(sizeof kTrash, kTrash, inCount, outDest);
}

void BlockClear(void* outDest, UInt32 inCount) {
    // The Memory Manager's own block-zeroing call does the whole job. It takes a
    // signed size, so a count above its range goes in pieces.
    auto* bytes = static_cast<UInt8*>(outDest);
    constexpr UInt32 kLargestPiece = 0x7FFFFFFF;
    while (inCount > 0) {
        // Example: a count of 0xFFFFFFFF goes as 0x7FFFFFFF, 0x7FFFFFFF and then 1.
        const UInt32 piece = inCount < kLargestPiece ? inCount : kLargestPiece;
        BlockZero(bytes, static_cast<Size>(piece));
        bytes += piece;
        inCount -= piece;
    }
}

void BlockSwap(void* ioFirst, void* ioSecond, UInt32 inCount) {
    SwapBytes(static_cast<UInt8*>(ioFirst), static_cast<UInt8*>(ioSecond), inCount);
}

void BlockSwapIndexed(void* ioBase, UInt32 inElementSize, UInt32 inIndexI, UInt32 inIndexJ) {
    // Swapping an element with itself would change nothing, so it returns at once.
    if (inIndexI == inIndexJ) return;
    auto* base = static_cast<UInt8*>(ioBase);
    // Offsets in the host's width: a 32-bit product would wrap for large arrays.
    SwapBytes(base + std::size_t{inIndexI} * inElementSize, base + std::size_t{inIndexJ} * inElementSize,
              inElementSize);
}

void BlockReverse(void* ioBlock, UInt32 inCount) { ReverseBytes(static_cast<UInt8*>(ioBlock), inCount); }

// Reverses the order of the elements while each element keeps its own byte order; with 5 elements
// it swaps (0,4) and (1,3) and leaves 2 in place.
void BlockReverseIndexed(void* ioBase, UInt32 inElementSize, UInt32 inCount) {
    if (inCount < 2) return;
    for (UInt32 i = 0, j = inCount - 1; i < j; ++i, --j) BlockSwapIndexed(ioBase, inElementSize, i, j);
}

Boolean BlockCompare(UInt32 inCount, const void* inFirst, const void* inSecond) {
    // A zero count is equal without reading either pointer.
    return inCount == 0 || std::memcmp(inFirst, inSecond, inCount) == 0 ? kTrue : kFalse;
}

Boolean MemEqual(const void* inFirst, UInt32 inFirstCount, const void* inSecond, UInt32 inSecondCount) {
    // Blocks of different lengths are unequal without reading any bytes.
    if (inFirstCount != inSecondCount) return kFalse;
    return inFirstCount == 0 || std::memcmp(inFirst, inSecond, inFirstCount) == 0 ? kTrue : kFalse;
}

const void* BinarySearch(const void* inBase, UInt32 inCount, UInt32 inElementSize, const void* inKey, UInt32 inKeySize,
                         BinarySearchCompareProc inCompare, void* inContext) {
    if (inBase == nullptr || inCount == 0 || inElementSize == 0) return nullptr;
    const auto* base = static_cast<const UInt8*>(inBase);
    // Element 0 is checked alone: a key below it cannot be in the array, which lets the loop below
    // start at 1.
    const SInt32 first = inCompare(inContext, inKey, inKeySize, base, inElementSize);
    if (first == 0) return base;
    if (first < 0) return nullptr;
    // Element 0 is below the key, so the range starts at 1 and `high` cannot wrap.
    UInt32 low = 1;
    UInt32 high = inCount - 1;
    while (low <= high) {
        // Computed from the difference, so low + high never overflows.
        const UInt32 middle = low + (high - low) / 2;
        const UInt8* element = base + std::size_t{middle} * inElementSize;
        const SInt32 order = inCompare(inContext, inKey, inKeySize, element, inElementSize);
        if (order == 0) return element;
        if (order < 0) {
            // middle is at least 1, so this never wraps; when middle is 1, high becomes 0 and the
            // loop ends.
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return nullptr;
}

}  // namespace keelward
