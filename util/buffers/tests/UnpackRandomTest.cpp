// Random formats over every directive of both unpackers, fed with the packed record
// cut at every length and with random bytes. Data and destinations live in heap
// blocks of exactly their size, so that the sanitizer build reports any access
// outside them; the results are checked against what the generator knows.
#include "testsupport/Blocks.h"
#include "testsupport/VariableArguments.h"
#include <keelward/buffers/Pack.h>
#include <keelward/buffers/PackData.h>
#include <keelward/strings/Latin1MacTables.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace keelward {
namespace {

using test::Argument;
using test::Arguments;
using test::Blocks;
using test::Dispatch;
using test::Integer;
using test::kMaxArguments;
using test::Pointer;

using Bytes = std::vector<UInt8>;

// A destination and what it must hold after a successful unpack.
struct Check {
    const UInt8* dest;
    // These are the bytes the destination must start with, already in native order for integer
    // variables. The list is empty when nothing is to be stored.
    Bytes expected;
    std::size_t blockSize;  // bytes past `expected` keep the blocks' fill
};

// The generator is seeded, so every run of a test sees the same sequence of cases.
class Generator {
public:
    explicit Generator(UInt32 inSeed) : mRandom(inSeed) {}
    // Draws uniformly from 0 to inLimit - 1; Below(4) != 0 is true three times in four.
    UInt32 Below(UInt32 inLimit) { return std::uniform_int_distribution<UInt32>(0, inLimit - 1)(mRandom); }
    UInt32 Word() { return static_cast<UInt32>(mRandom()); }
    Bytes RandomBytes(std::size_t inCount, bool inNoNul = false) {
        Bytes bytes(inCount);
        // With inNoNul the bytes range over 1 to 255, so a generated string has no NUL before the
        // one appended to it.
        for (UInt8& b : bytes) b = static_cast<UInt8>(inNoNul ? 1 + Below(255) : Below(256));
        return bytes;
    }

private:
    std::mt19937 mRandom;
};

// Produces inWidth bytes, most significant first, with zeros beyond the fourth byte. So
// BigEndian(0x11223344, 6) gives 00 00 11 22 33 44, and width 0 gives nothing.
Bytes BigEndian(UInt32 inValue, UInt32 inWidth) {
    Bytes bytes;
    for (UInt32 i = inWidth; i > 0; --i) bytes.push_back(i > 4 ? 0 : static_cast<UInt8>(inValue >> ((i - 1) * 8)));
    return bytes;
}

// The bytes of an unsigned variable of `inWidth` (1, 2 or 4) bytes holding `inValue`.
Bytes Native(UInt32 inValue, std::size_t inWidth) {
    Bytes bytes = BigEndian(inValue, static_cast<UInt32>(inWidth));
    // On little-endian hosts the low byte comes first in memory.
    if constexpr (std::endian::native == std::endian::little) std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// A PackData format with its arguments for packing and unpacking, the record it
// packs to and the destinations to check.
struct PackDataCase {
    // Same as unpackFormat, except that each 'S' becomes 'n', because packing writes that field as
    // a counted run.
    std::string packFormat;
    std::string unpackFormat;
    Arguments packArgs;
    Arguments unpackArgs;
    // The record packing must produce, built field by field as the letters are drawn.
    Bytes record;
    std::vector<Check> checks;
};

PackDataCase MakePackDataCase(Generator& random, Blocks& blocks) {
    static const std::string kLetters = "bhHtTwW123456789n@#$%^&*(NlpsS";
    PackDataCase c;
    while (true) {
        const char letter = kLetters[random.Below(static_cast<UInt32>(kLetters.size()))];
        // Counts the unpack argument slots per letter: 'S' takes a field size, a capacity and a
        // destination, 'n', 'N', 'l', 'p' and 's' take two, and the rest take one. Packing never
        // takes more, so this count bounds both lists.
        const std::size_t slots = letter == 'S' ? 3 : std::string("nNlps").find(letter) != std::string::npos ? 2 : 1;
        // This is the only exit from the loop, so each case fills the argument list close to
        // kMaxArguments.
        if (c.unpackArgs.size() + slots > kMaxArguments) break;
        c.unpackFormat += letter;
        c.packFormat += letter == 'S' ? 'n' : letter;
        if (std::string("bhHtTwW").find(letter) != std::string::npos) {
            const UInt32 value = random.Word();
            const bool little = letter == 'H' || letter == 'T' || letter == 'W';
            // "bbhHtTwW" doubles 'b' so that index / 2 + 1 gives each letter's width: b is 1, h
            // and H are 2, t and T are 3, w and W are 4.
            const UInt32 width = static_cast<UInt32>(std::string("bbhHtTwW").find(letter) / 2 + 1);
            Bytes field = BigEndian(value, width);
            // Uppercase integer letters are little-endian in the record.
            if (little) std::reverse(field.begin(), field.end());
            c.record.insert(c.record.end(), field.begin(), field.end());
            // A 3-byte field is stored into a 4-byte variable.
            const std::size_t storeWidth = width == 3 ? 4 : width;
            UInt8* dest = blocks.Make(storeWidth);
            // Width 4 is taken whole because shifting 1u by 32 is undefined. For width 3,
            // 0x11223344 stores 0x223344.
            const UInt32 stored = width == 4 ? value : value & ((1u << (8 * width)) - 1);
            c.packArgs.push_back(Integer(value));
            c.unpackArgs.push_back(Pointer(dest));
            c.checks.push_back({dest, Native(stored, storeWidth), storeWidth});
        } else if (letter >= '1' && letter <= '9') {
            // A digit gives a fixed run of that many bytes, copied unchanged.
            const Bytes source = random.RandomBytes(static_cast<std::size_t>(letter - '0'));
            c.record.insert(c.record.end(), source.begin(), source.end());
            UInt8* dest = blocks.Make(source.size());
            c.packArgs.push_back(Pointer(blocks.Make(source)));
            c.unpackArgs.push_back(Pointer(dest));
            c.checks.push_back({dest, source, source.size()});
        } else if (std::string("@#$%^&*(").find(letter) != std::string::npos) {
            // A symbol gives a run of 2 to 9 bytes by its position, from '@' at 2 to '(' at 9. The
            // run is reversed in the record and expected back in its original order.
            const Bytes source = random.RandomBytes(std::string("@#$%^&*(").find(letter) + 2);
            c.record.insert(c.record.end(), source.rbegin(), source.rend());
            UInt8* dest = blocks.Make(source.size());
            c.packArgs.push_back(Pointer(blocks.Make(source)));
            c.unpackArgs.push_back(Pointer(dest));
            c.checks.push_back({dest, source, source.size()});
        } else if (letter == 'n' || letter == 'N' || letter == 'l') {
            const UInt32 count = random.Below(12);
            const Bytes source = random.RandomBytes(count);
            Bytes field = source;
            // 'N' reverses the counted run in the record, and 'l' maps each byte through
            // kMacToLatin1Table. Either way the destination must end up holding the source bytes.
            if (letter == 'N') std::reverse(field.begin(), field.end());
            if (letter == 'l') {
                for (UInt8& b : field) b = kMacToLatin1Table[b];
            }
            c.record.insert(c.record.end(), field.begin(), field.end());
            UInt8* dest = blocks.Make(count);
            c.packArgs.insert(c.packArgs.end(), {Integer(count), Pointer(blocks.Make(source))});
            c.unpackArgs.insert(c.unpackArgs.end(), {Integer(count), Pointer(dest)});
            c.checks.push_back({dest, source, source.size()});
        } else if (letter == 'p') {
            const UInt32 length = random.Below(10);
            Bytes string = random.RandomBytes(length);
            // The record holds a length byte, then the bytes; a length under 10 always fits in one
            // byte.
            string.insert(string.begin(), static_cast<UInt8>(length));
            c.record.insert(c.record.end(), string.begin(), string.end());
            // Capacities from 0 to 12 cover both truncating and roomy destinations.
            const UInt32 capacity = random.Below(13);
            UInt8* dest = blocks.Make(capacity);
            c.packArgs.push_back(Pointer(blocks.Make(string)));
            c.unpackArgs.insert(c.unpackArgs.end(), {Integer(capacity), Pointer(dest)});
            Bytes expected;
            if (capacity != 0) {
                // One byte of the capacity goes to the length byte. So length 7 into capacity 5
                // stores length 4 and four bytes, and capacity 0 stores nothing, though the record
                // still consumes the whole string either way.
                const UInt32 stored = std::min(length, capacity - 1);
                expected.push_back(static_cast<UInt8>(stored));
                expected.insert(expected.end(), string.begin() + 1, string.begin() + 1 + stored);
            }
            c.checks.push_back({dest, expected, capacity});
        } else if (letter == 's') {
            Bytes string = random.RandomBytes(random.Below(10), true);
            string.push_back(0);
            c.record.insert(c.record.end(), string.begin(), string.end());
            const UInt32 capacity = random.Below(13);
            UInt8* dest = blocks.Make(capacity);
            c.packArgs.push_back(Pointer(blocks.Make(string)));
            c.unpackArgs.insert(c.unpackArgs.end(), {Integer(capacity), Pointer(dest)});
            // The terminator counts toward the capacity. "abcde" with its NUL is 6 bytes, so
            // capacity 4 stores "abcd" with no NUL, and capacity 9 stores all six.
            const std::size_t stored = std::min<std::size_t>(capacity, string.size());
            c.checks.push_back({dest, Bytes(string.begin(), string.begin() + static_cast<long>(stored)), capacity});
        } else {  // 'S', packed as a counted run
            const UInt32 fieldSize = random.Below(12);
            const Bytes field = random.RandomBytes(fieldSize);
            c.record.insert(c.record.end(), field.begin(), field.end());
            const UInt32 capacity = random.Below(13);
            UInt8* dest = blocks.Make(capacity);
            c.packArgs.insert(c.packArgs.end(), {Integer(fieldSize), Pointer(blocks.Make(field))});
            // Unpacking 'S' takes the field size, the destination capacity and the destination, in
            // that order.
            c.unpackArgs.insert(c.unpackArgs.end(), {Integer(fieldSize), Integer(capacity), Pointer(dest)});
            Bytes expected;
            if (capacity != 0) {
                // Copies up to the first NUL and at most capacity - 1 bytes, then terminates. The
                // field {'a', 0, 'b'} into capacity 5 gives 'a' and NUL, and capacity 0 stores
                // nothing.
                for (UInt32 i = 0; i < fieldSize && i + 1 < capacity && field[i] != 0; ++i) {
                    expected.push_back(field[i]);
                }
                expected.push_back(0);
            }
            c.checks.push_back({dest, expected, capacity});
        }
    }
    return c;
}

// A Pack format with its arguments, the record and the expected results.
struct PackCase {
    std::string format;
    Arguments packArgs;
    Arguments unpackArgs;
    Bytes record;
    std::vector<Check> checks;
    // Pointers that Unpack stores into the data, and where they must point.
    std::vector<std::pair<const UInt8* const*, std::size_t>> pointers;
};

PackCase MakePackCase(Generator& random, Blocks& blocks) {
    // Space is a letter here too and takes no arguments.
    static const std::string kLetters = " bhwins";
    PackCase c;
    while (true) {
        const char letter = kLetters[random.Below(static_cast<UInt32>(kLetters.size()))];
        const std::size_t slots = letter == ' ' ? 0 : letter == 'b' || letter == 'h' || letter == 'w' ? 1 : 2;
        // Spaces add no slots, so the length cap is what ends the loop on a long run of spaces.
        if (c.unpackArgs.size() + slots > kMaxArguments || c.format.size() > 12) break;
        c.format += letter;
        // About a quarter of the destinations are null and get no check.
        const bool storeIt = random.Below(4) != 0;  // every destination may be null
        if (letter == 'b' || letter == 'h' || letter == 'w' || letter == 'i') {
            // 'i' widths from 0 to 6 include the empty field and the zero-extended widths 5 and 6.
            const UInt32 width = letter == 'b' ? 1 : letter == 'h' ? 2 : letter == 'w' ? 4 : random.Below(7);
            const UInt32 value = random.Word();
            const Bytes field = BigEndian(value, width);
            c.record.insert(c.record.end(), field.begin(), field.end());
            // 'i' always stores into a 4-byte variable, whatever its width.
            const std::size_t storeWidth = letter == 'b' ? 1 : letter == 'h' ? 2 : 4;
            UInt8* dest = storeIt ? blocks.Make(storeWidth) : nullptr;
            if (letter == 'i') {
                c.packArgs.push_back(Integer(width));
                c.unpackArgs.push_back(Integer(width));
            }
            c.packArgs.push_back(Integer(value));
            c.unpackArgs.push_back(Pointer(dest));
            // Width 0 masks with 0 and stores 0, and widths 4 to 6 store the whole value.
            const UInt32 stored = width >= 4 ? value : value & ((1u << (8 * width)) - 1);
            if (dest != nullptr) c.checks.push_back({dest, Native(stored, storeWidth), storeWidth});
        } else if (letter == 'n') {
            const UInt32 count = random.Below(10);
            const Bytes source = random.RandomBytes(count);
            // Pointer slots start zeroed, and a successful Unpack must point them at their field
            // in the data.
            auto* slot = storeIt ? reinterpret_cast<const UInt8**>(blocks.Make(sizeof(void*), 0)) : nullptr;
            // The offset is taken before the run is appended, so it is the field's start.
            if (slot != nullptr) c.pointers.emplace_back(slot, c.record.size());
            c.record.insert(c.record.end(), source.begin(), source.end());
            c.packArgs.insert(c.packArgs.end(), {Integer(count), Pointer(blocks.Make(source))});
            c.unpackArgs.insert(c.unpackArgs.end(), {Integer(count), Pointer(slot)});
        } else if (letter == 's') {
            Bytes string = random.RandomBytes(random.Below(10), true);
            const auto length = static_cast<UInt32>(string.size());
            string.push_back(0);
            auto* slot = storeIt ? reinterpret_cast<const UInt8**>(blocks.Make(sizeof(void*), 0)) : nullptr;
            // The length destination is null about a quarter of the time, independently of the
            // pointer slot.
            UInt8* lengthDest = random.Below(4) != 0 ? blocks.Make(4) : nullptr;
            if (slot != nullptr) c.pointers.emplace_back(slot, c.record.size());
            // The stored length leaves out the NUL.
            if (lengthDest != nullptr) c.checks.push_back({lengthDest, Native(length, 4), 4});
            c.record.insert(c.record.end(), string.begin(), string.end());
            c.packArgs.push_back(Pointer(blocks.Make(string)));
            c.unpackArgs.insert(c.unpackArgs.end(), {Pointer(slot), Pointer(lengthDest)});
        }
    }
    return c;
}

void ExpectChecks(const std::vector<Check>& inChecks) {
    for (const Check& check : inChecks) {
        // The destination must begin with the expected bytes, and the rest of its block must still
        // hold the 0xEE fill, so storing too many bytes is caught.
        ASSERT_EQ(Bytes(check.dest, check.dest + check.expected.size()), check.expected);
        ASSERT_TRUE(std::all_of(check.dest + check.expected.size(), check.dest + check.blockSize,
                                [](UInt8 b) { return b == 0xEE; }));
    }
}

std::string WithUnknownLetter(Generator& random, const std::string& inFormat, const std::string& inUnknown) {
    std::string format = inFormat;
    // The position ranges over size + 1 places, so the letter may also land before the first
    // letter or after the last.
    format.insert(format.begin() + random.Below(static_cast<UInt32>(format.size()) + 1),
                  inUnknown[random.Below(static_cast<UInt32>(inUnknown.size()))]);
    return format;
}

constexpr int kRounds = 1500;

TEST(UnpackRandomTest, PackDataRecordsWholeCutAndRandom) {
    Generator random(20261211);
    for (int round = 0; round < kRounds; ++round) {
        // A fresh Blocks for each round holds every buffer and destination that round uses.
        Blocks blocks;
        const PackDataCase c = MakePackDataCase(random, blocks);
        SCOPED_TRACE(c.unpackFormat);
        const auto recordSize = static_cast<UInt32>(c.record.size());

        // The output block is exactly the record's size, so any write past the record falls
        // outside it.
        UInt8* packed = blocks.Make(recordSize);
        // PackData returns the number of bytes it wrote.
        ASSERT_EQ(Dispatch([&](auto... a) { return PackData(packed, c.packFormat.c_str(), a...); }, c.packArgs),
                  static_cast<SInt32>(recordSize));
        ASSERT_EQ(Bytes(packed, packed + recordSize), c.record);

        // UnpackData takes the size before the data and returns the bytes consumed, or -1.
        const auto unpack = [&](const UInt8* inData, UInt32 inSize, const std::string& inFormat) {
            return Dispatch([&](auto... a) { return UnpackData(inSize, inData, inFormat.c_str(), a...); },
                            c.unpackArgs);
        };
        // The whole record, with and without bytes left over.
        Bytes longer = c.record;
        // Up to three extra bytes are added, and the result must still be the record size, since
        // the format ends first.
        const Bytes extra = random.RandomBytes(random.Below(4));
        longer.insert(longer.end(), extra.begin(), extra.end());
        ASSERT_EQ(unpack(blocks.Make(longer), static_cast<UInt32>(longer.size()), c.unpackFormat),
                  static_cast<SInt32>(recordSize));
        // The destinations are checked only here. Later unpacks reuse them and are judged by their
        // results alone.
        ExpectChecks(c.checks);
        ASSERT_EQ(unpack(blocks.Make(c.record), recordSize, c.unpackFormat), static_cast<SInt32>(recordSize));

        // Every shorter cut ends inside some field.
        for (UInt32 size = 0; size < recordSize; ++size) {
            const Bytes cut(c.record.begin(), c.record.begin() + size);
            // A cut shorter than the record leaves the field that spans the cut point incomplete,
            // even though zero-size 'n' and 'S' fields take no bytes.
            ASSERT_EQ(unpack(blocks.Make(cut), size, c.unpackFormat), -1) << "cut to " << size;
        }
        for (int i = 0; i < 4; ++i) {
            const Bytes noise = random.RandomBytes(random.Below(40));
            const SInt32 result = unpack(blocks.Make(noise), static_cast<UInt32>(noise.size()), c.unpackFormat);
            // Noise gives no predictable result, but it must either fail or consume no more bytes
            // than it has.
            ASSERT_TRUE(result == -1 || (result >= 0 && result <= static_cast<SInt32>(noise.size()))) << result;
        }
        // An unknown letter anywhere fails the walk, at the latest when it is reached.
        const std::string broken = WithUnknownLetter(random, c.unpackFormat, " 0ixX\t!?");
        // Every field before the inserted letter fits in the whole record, so the walk does reach
        // the letter. Space is among the letters UnpackData does not know.
        ASSERT_EQ(unpack(blocks.Make(c.record), recordSize, broken), -1) << broken;
    }
}

TEST(UnpackRandomTest, PackRecordsWholeCutAndRandom) {
    Generator random(1211);
    for (int round = 0; round < kRounds; ++round) {
        Blocks blocks;
        const PackCase c = MakePackCase(random, blocks);
        SCOPED_TRACE("\"" + c.format + "\"");
        const auto recordSize = static_cast<UInt32>(c.record.size());

        UInt32 measured = 0;
        ASSERT_EQ(Dispatch([&](auto... a) { return PackedSize(&measured, c.format.c_str(), a...); }, c.packArgs),
                  kNoErr);
        // Measuring must match the record exactly before packing into a block of that size.
        ASSERT_EQ(measured, recordSize);
        UInt8* packed = blocks.Make(recordSize);
        UInt32 written = 0;
        ASSERT_EQ(
            Dispatch([&](auto... a) { return Pack(packed, recordSize, &written, c.format.c_str(), a...); }, c.packArgs),
            kNoErr);
        ASSERT_EQ(written, recordSize);
        ASSERT_EQ(Bytes(packed, packed + recordSize), c.record);

        const auto unpack = [&](const UInt8* inData, UInt32 inSize, const std::string& inFormat) {
            return Dispatch([&](auto... a) { return Unpack(inData, inSize, inFormat.c_str(), a...); }, c.unpackArgs);
        };
        const UInt8* data = blocks.Make(c.record);
        // The record is copied into its own block, so stored pointers can be compared against that
        // block's address.
        ASSERT_EQ(unpack(data, recordSize, c.format), kNoErr);
        ExpectChecks(c.checks);
        // Each stored run or string pointer must point into the data at its field's offset.
        for (const auto& [slot, offset] : c.pointers) ASSERT_EQ(*slot, data + offset);

        for (UInt32 size = 0; size < recordSize; ++size) {
            const Bytes cut(c.record.begin(), c.record.begin() + size);
            // Each cut leaves the field spanning the cut point incomplete, and Unpack reports that
            // as kErrShortData.
            ASSERT_EQ(unpack(blocks.Make(cut), size, c.format), kErrShortData) << "cut to " << size;
        }
        for (int i = 0; i < 4; ++i) {
            const Bytes noise = random.RandomBytes(random.Below(40));
            const SInt32 status = unpack(blocks.Make(noise), static_cast<UInt32>(noise.size()), c.format);
            // Pack formats take their counts from the arguments, not the data, so noise can only
            // be too short or long enough.
            ASSERT_TRUE(status == kNoErr || status == kErrShortData) << status;
        }
        // 'H' and 'S', which UnpackData accepts, are unknown to Unpack, while space is skipped by
        // Unpack and so is left out here.
        const std::string broken = WithUnknownLetter(random, c.format, "0HSx\t!?");
        ASSERT_EQ(unpack(blocks.Make(c.record), recordSize, broken), kErrUnsupported) << broken;
    }
}

}  // namespace
}  // namespace keelward
