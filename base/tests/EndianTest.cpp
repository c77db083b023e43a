// The byte-order helpers against byte patterns written out by hand, so that a host
// of either byte order, and a field at any alignment, must give the same answers.
#include <keelward/Endian.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

namespace keelward {
namespace {

using endian::ReadBig;
using endian::ReadLittle;
using endian::WriteBig;
using endian::WriteLittle;

constexpr std::array<UInt8, 9> kBytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0};

// Evaluated by the compiler: the helpers must stay usable in constant expressions.
constexpr std::array<UInt8, 4> WrittenAtCompileTime() {
    std::array<UInt8, 4> bytes{};
    WriteLittle(WriteBig(bytes.data(), UInt16{0x1234}), UInt16{0x5678});
    return bytes;
}
static_assert(ReadBig<UInt32>(kBytes.data()) == 0x01234567u);
static_assert(ReadLittle<UInt16>(kBytes.data()) == 0x2301u);
static_assert(WrittenAtCompileTime() == std::array<UInt8, 4>{0x12, 0x34, 0x78, 0x56});

TEST(EndianTest, FixedWidthsReadAndWriteAtEveryAlignment) {
    // Each offset puts the field on another alignment within an allocation.
    for (std::size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        std::vector<UInt8> buffer(offset + 8, 0xEE);
        UInt8* at = buffer.data() + offset;

        EXPECT_EQ(WriteBig(at, UInt16{0xBEEF}), at + 2);
        EXPECT_EQ(at[0], 0xBE);
        EXPECT_EQ(at[1], 0xEF);
        EXPECT_EQ(ReadBig<UInt16>(at), 0xBEEF);
        EXPECT_EQ(ReadLittle<UInt16>(at), 0xEFBE);

        EXPECT_EQ(WriteLittle(at, UInt32{0x01020304}), at + 4);
        EXPECT_EQ((std::vector<UInt8>(at, at + 4)), (std::vector<UInt8>{0x04, 0x03, 0x02, 0x01}));
        EXPECT_EQ(ReadLittle<UInt32>(at), 0x01020304u);
        EXPECT_EQ(ReadBig<UInt32>(at), 0x04030201u);

        EXPECT_EQ(WriteBig(at, UInt64{0x0123456789ABCDEF}), at + 8);
        EXPECT_EQ((std::vector<UInt8>(at, at + 8)), (std::vector<UInt8>(kBytes.begin(), kBytes.begin() + 8)));
        EXPECT_EQ(ReadBig<UInt64>(at), 0x0123456789ABCDEFull);
        EXPECT_EQ(ReadLittle<UInt64>(at), 0xEFCDAB8967452301ull);

        // Nothing outside the field is touched.
        for (std::size_t i = 0; i < offset; ++i) EXPECT_EQ(buffer[i], 0xEE);
    }
}

TEST(EndianTest, VariableWidthsKeepLowBitsAndZeroExtend) {
    struct Case {
        std::size_t width;
        UInt32 big;     // ReadBig<UInt32>(kBytes, width)
        UInt32 little;  // ReadLittle<UInt32>(kBytes, width)
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 0x01, 0x01},
        {3, 0x012345, 0x452301},
        {4, 0x01234567, 0x67452301},
        {5, 0x23456789, 0x67452301},  // wider than the result: its low bytes remain
        {9, 0xABCDEFF0, 0x67452301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(ReadBig<UInt32>(kBytes.data(), c.width), c.big);
        EXPECT_EQ(ReadLittle<UInt32>(kBytes.data(), c.width), c.little);

        // Writing the value back gives the field's low bytes, with zeros where the
        // field is wider than the value.
        std::array<UInt8, 9> big{};
        std::array<UInt8, 9> little{};
        big.fill(0xEE);
        little.fill(0xEE);
        EXPECT_EQ(WriteBig(big.data(), c.width, c.big), big.data() + c.width);
        EXPECT_EQ(WriteLittle(little.data(), c.width, c.little), little.data() + c.width);
        for (std::size_t i = 0; i < c.width; ++i) {
            const std::size_t fromEnd = c.width - 1 - i;
            EXPECT_EQ(big[i], fromEnd < 4 ? kBytes[i] : 0) << i;
            EXPECT_EQ(little[i], i < 4 ? kBytes[i] : 0) << i;
        }
        for (std::size_t i = c.width; i < big.size(); ++i) {
            EXPECT_EQ(big[i], 0xEE);
            EXPECT_EQ(little[i], 0xEE);
        }
    }
}

TEST(EndianTest, NarrowWritesTruncate) {
    std::array<UInt8, 3> bytes{};
    WriteBig(bytes.data(), 3, UInt32{0xAABBCCDD});
    EXPECT_EQ(bytes, (std::array<UInt8, 3>{0xBB, 0xCC, 0xDD}));
    WriteLittle(bytes.data(), 3, UInt32{0xAABBCCDD});
    EXPECT_EQ(bytes, (std::array<UInt8, 3>{0xDD, 0xCC, 0xBB}));
}

}  // namespace
}  // namespace keelward
