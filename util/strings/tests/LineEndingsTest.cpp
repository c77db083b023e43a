/*
 * Tests line-ending detection and conversion. GetLineEndingType classifies text as CR, LF, CRLF,
 * mixed or none, and GetChangedLineEndingsSize predicts the size after conversion. Conversion
 * writes into a caller's buffer, into a new std::free-owned NUL-terminated buffer, or in place. A
 * randomized test checks the in-place conversion byte for byte against a plain memmove version,
 * ShiftingInPlace, including the bytes left past the new length, and checks that the copying and
 * sizing functions agree with it.
 */
#include <keelward/strings/Strings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using namespace std::string_literals;
using keelward::LineEndingType;
using keelward::UInt32;

UInt32 Size(const std::string& s) { return static_cast<UInt32>(s.size()); }

TEST(LineEndings, TypeOfText) {
    // "a\n\r" is mixed because an LF followed by a CR is two separate endings, not a pair. With 15
    // or 31 'x's before it, the CR of a pair is the last byte of a 16-byte block and its LF is the
    // first byte of the next, so the pair must still be seen across the block edge.
    const std::pair<std::string, LineEndingType> cases[] = {
        {"a\rb\r", keelward::kLineEndingCR},
        {"a\r\nb\r\n", keelward::kLineEndingCRLF},
        {"a\nb", keelward::kLineEndingLF},
        {"a\r\nb\n", keelward::kLineEndingMixed},
        {"a\rb\n", keelward::kLineEndingMixed},
        {"a\n\r", keelward::kLineEndingMixed},
        {"ab", keelward::kLineEndingNone},
        {"", keelward::kLineEndingNone},
        {"a\r", keelward::kLineEndingCR},
        {std::string(15, 'x') + "\r\n", keelward::kLineEndingCRLF},
        {std::string(31, 'x') + "\r\n" + std::string(20, 'y') + "\r\n", keelward::kLineEndingCRLF},
        {std::string(31, 'x') + "\r" + std::string(20, 'y') + "\r\n", keelward::kLineEndingMixed},
    };
    for (const auto& [text, type] : cases) {
        EXPECT_EQ(keelward::GetLineEndingType(text.data(), Size(text)), type) << testing::PrintToString(text);
    }
    EXPECT_EQ(keelward::GetLineEndingType("a\r\nb\r\n", keelward::kAutoLength), keelward::kLineEndingCRLF);
    // The counted bytes only: the LF past the length is not looked at.
    EXPECT_EQ(keelward::GetLineEndingType("a\r\n", 2), keelward::kLineEndingCR);
}

TEST(LineEndings, ChangedSize) {
    struct Case {
        std::string text;
        LineEndingType target;
        UInt32 size;
    };
    // "a\nb\r" grows by one byte per single-byte ending, from 4 to 6. Targets 7 and 0 name no line
    // ending, so the size stays 6. "\n\n\r\r" doubles to 8.
    const Case cases[] = {
        {"a\nb\r", keelward::kLineEndingCRLF, 6},
        {"a\r\nb", keelward::kLineEndingCR, 3},
        {"a\r\nb", keelward::kLineEndingLF, 3},
        {"a\r\nb", keelward::kLineEndingCRLF, 4},
        {"a\r\nb\n\r", 7, 6},
        {"a\r\nb\n\r", 0, 6},
        {"\n\n\r\r", keelward::kLineEndingCRLF, 8},
        {"", keelward::kLineEndingCRLF, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keelward::GetChangedLineEndingsSize(c.text.data(), Size(c.text), c.target), c.size)
            << testing::PrintToString(c.text) << " to " << c.target;
    }
    EXPECT_EQ(keelward::GetChangedLineEndingsSize("a\n", keelward::kAutoLength, keelward::kLineEndingCRLF), 3u);
}

TEST(LineEndings, ChangeIntoABuffer) {
    const std::string text = "a\r\nb\nz\r";
    const std::pair<LineEndingType, std::string> cases[] = {
        {keelward::kLineEndingLF, "a\nb\nz\n"},
        {keelward::kLineEndingCRLF, "a\r\nb\r\nz\r\n"},
        {keelward::kLineEndingCR, "a\rb\rz\r"},
    };
    for (const auto& [target, expected] : cases) {
        // The '#' filler shows that every byte of the expected result was written.
        std::string out(expected.size(), '#');
        UInt32 written = 0;
        keelward::ChangeLineEndings(text.data(), Size(text), target, out.data(), &written);
        EXPECT_EQ(out, expected) << target;
        EXPECT_EQ(written, expected.size());
    }
    char untouched[4] = "###";
    UInt32 written = 99;
    // An unnamed target writes nothing and reports 0 bytes. The copying function instead returns
    // such text unchanged.
    keelward::ChangeLineEndings(text.data(), Size(text), 0, untouched, &written);
    EXPECT_EQ(written, 0u);
    EXPECT_STREQ(untouched, "###");
    // A null count pointer is accepted. Only the two converted bytes are written and no terminator
    // is added, so the third '#' stays.
    keelward::ChangeLineEndings("x\n", keelward::kAutoLength, keelward::kLineEndingCR, untouched, nullptr);
    EXPECT_STREQ(untouched, "x\r#");
}

TEST(LineEndings, ChangeIntoANewBuffer) {
    char* out = nullptr;
    UInt32 length = 0;
    ASSERT_EQ(keelward::ChangeLineEndingsCopy("a\n", keelward::kAutoLength, keelward::kLineEndingCRLF, &out, &length),
              0);
    // The returned length leaves out the terminator that the copy appends.
    EXPECT_EQ(std::string(out, length + 1), "a\r\n\0"s);
    std::free(out);

    // A target that names no line ending hands back the text unchanged.
    const std::string text = "x\r\ny\n";
    for (LineEndingType target : {0, 4, -1, -2}) {
        out = nullptr;
        length = 0;
        ASSERT_EQ(keelward::ChangeLineEndingsCopy(text.data(), Size(text), target, &out, &length), 0);
        EXPECT_EQ(std::string(out, length + 1), text + '\0') << target;
        std::free(out);
    }
    // The count pointer may be null, and empty text still yields a one-byte buffer holding the
    // terminator.
    ASSERT_EQ(keelward::ChangeLineEndingsCopy("", 0, keelward::kLineEndingCRLF, &out, nullptr), 0);
    EXPECT_EQ(out[0], '\0');
    std::free(out);
    // A null result pointer is rejected with kErrParam before any work is done.
    EXPECT_EQ(keelward::ChangeLineEndingsCopy("x", 1, keelward::kLineEndingLF, nullptr, &length), keelward::kErrParam);
}

TEST(LineEndings, ChangeInPlace) {
    // Growing needs room from the caller: "a\r" becomes "a\r\n", which fills all three bytes.
    char grow[3] = {'a', '\r', '#'};
    UInt32 length = 0;
    keelward::ChangeLineEndingsInPlace(grow, 2, keelward::kLineEndingCRLF, &length);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::string(grow, 3), "a\r\n");

    char shrink[5] = "a\r\nb";
    keelward::ChangeLineEndingsInPlace(shrink, 4, keelward::kLineEndingLF, &length);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::string(shrink, 5), "a\nbb\0"s);  // the fourth byte keeps its 'b'

    char unknown[] = "a\r\nb";
    // An unknown target leaves the text as it is and reports its measured length, 4.
    keelward::ChangeLineEndingsInPlace(unknown, keelward::kAutoLength, 9, &length);
    EXPECT_EQ(length, 4u);
    EXPECT_STREQ(unknown, "a\r\nb");
}

// The in-place conversion done the plain way: edit the buffer where it stands, moving
// the rest of the text for every line ending that changes its length.
UInt32 ShiftingInPlace(char* p, UInt32 end, LineEndingType target) {
    for (UInt32 i = 0; i < end; ++i) {
        // The bound check keeps a CR that is the last counted byte from pairing with a byte past
        // the end.
        const bool pair = p[i] == '\r' && i + 1 < end && p[i + 1] == '\n';
        if (target == keelward::kLineEndingCR || target == keelward::kLineEndingLF) {
            if (pair) {
                // The pair collapses by sliding the rest of the text left over its LF. The byte at
                // the old end keeps its value, which is the leftover the in-place test expects.
                // The CR that remains becomes an LF for the LF target.
                std::memmove(p + i + 1, p + i + 2, end - i - 2);
                --end;
                if (target == keelward::kLineEndingLF) p[i] = '\n';
            } else if (p[i] == (target == keelward::kLineEndingCR ? '\n' : '\r')) {
                p[i] = target == keelward::kLineEndingCR ? '\r' : '\n';
            }
        } else if (target == keelward::kLineEndingCRLF) {
            if (pair) {
                // The LF of an existing pair is skipped so that it is not treated as a lone LF.
                ++i;
            } else if (p[i] == '\r') {
                // The rest of the text moves right one byte, and an LF is written after the CR;
                // the pre-increment moves i onto that LF. The caller must leave one byte of room
                // per lone ending.
                std::memmove(p + i + 2, p + i + 1, end - i - 1);
                p[++i] = '\n';
                ++end;
            } else if (p[i] == '\n') {
                std::memmove(p + i + 1, p + i, end - i);
                // A CR takes the LF's place and the LF moves right. The post-increment leaves i on
                // the LF, and the loop's ++i steps past it.
                p[i++] = '\r';
                ++end;
            }
        }
    }
    return end;
}

// Random texts of every length around the 16-byte blocks, dense and sparse in line
// endings of all three kinds.
std::string RandomText(std::mt19937& rng) {
    // Lengths run from 0 to 89, which covers several 16-byte blocks.
    const size_t n = rng() % 90;
    // Each of CR and LF gets from 1% to 30% of the bytes, so up to 60% of a text may be line
    // endings.
    const unsigned density = 1 + rng() % 30;
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const unsigned roll = rng() % 100;
        // Taking a roll below density gives CR, a roll below twice the density gives LF, and
        // anything else gives a lowercase letter.
        s += roll < density ? '\r' : roll < 2 * density ? '\n' : static_cast<char>('a' + rng() % 26);
    }
    return s;
}

TEST(LineEndings, InPlaceMatchesTheCopyAndLeavesTheSameBytesBehind) {
    // The fixed seed makes any failure reproduce in the same round.
    std::mt19937 rng(2024);
    for (int round = 0; round < 6000; ++round) {
        const std::string text = RandomText(rng);
        for (LineEndingType target : {keelward::kLineEndingCR, keelward::kLineEndingCRLF, keelward::kLineEndingLF}) {
            const UInt32 size = keelward::GetChangedLineEndingsSize(text.data(), Size(text), target);
            // Room for the larger of the two lengths, then a marker the functions must not touch.
            const size_t room = std::max<size_t>(text.size(), size);
            std::string expected = text;
            expected.resize(room, '~');
            expected += '|';
            std::string actual = expected;
            // The reference runs on the padded copy, so its leftovers past the new length can be
            // compared too.
            const UInt32 expectedLength = ShiftingInPlace(expected.data(), Size(text), target);

            UInt32 length = 0;
            keelward::ChangeLineEndingsInPlace(actual.data(), Size(text), target, &length);
            ASSERT_EQ(length, expectedLength) << testing::PrintToString(text) << " to " << target;
            // The whole buffer is compared, so the bytes past the new length, the '~' padding and
            // the '|' marker must all match the reference.
            ASSERT_EQ(actual, expected) << testing::PrintToString(text) << " to " << target;

            char* copy = nullptr;
            UInt32 copyLength = 0;
            ASSERT_EQ(keelward::ChangeLineEndingsCopy(text.data(), Size(text), target, &copy, &copyLength), 0);
            EXPECT_EQ(copyLength, size);
            // The allocated copy must equal the in-place result up to its length and end with a
            // NUL.
            EXPECT_EQ(std::string(copy, copyLength), actual.substr(0, length));
            EXPECT_EQ(copy[copyLength], '\0');
            std::free(copy);

            // A converted text is already in the target form, so converting it again keeps its
            // size and it never reads as mixed.
            EXPECT_EQ(keelward::GetChangedLineEndingsSize(actual.data(), length, target), length);
            EXPECT_NE(keelward::GetLineEndingType(actual.data(), length), keelward::kLineEndingMixed);
        }
    }
}

}  // namespace
