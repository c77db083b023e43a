#include "testsupport/Base64Definition.h"
#include <keelward/checksums/Base64.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace keelward {
namespace {

std::string Encode(const std::string& bytes) {
    std::string out(Base64EncodedSize(static_cast<UInt32>(bytes.size())), '?');
    UInt32 count = 0;
    const SInt32 n = Base64Encode(bytes.data(), static_cast<UInt32>(bytes.size()), static_cast<UInt32>(out.size()),
                                  out.data(), &count);
    EXPECT_EQ(n, static_cast<SInt32>(out.size()));
    EXPECT_EQ(count, out.size());
    return out;
}

std::string Decode(const std::string& text, UInt32 capacity = 1000, SInt32* result = nullptr) {
    std::string out(capacity, '\0');
    UInt32 count = 12345;
    const SInt32 n = Base64Decode(text.data(), static_cast<UInt32>(text.size()), capacity, out.data(), &count);
    if (result != nullptr) *result = n;
    if (n >= 0) {
        EXPECT_EQ(static_cast<UInt32>(n), count);
    }
    out.resize(count);
    return out;
}

TEST(Base64, TablesAndRfc4648Vectors) {
    EXPECT_EQ(std::strlen(kBase64EncodeTable), 64U);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(kBase64DecodeTable[static_cast<UInt8>(kBase64EncodeTable[i])], i);
    EXPECT_EQ(kBase64DecodeTable[static_cast<UInt8>('=')], kBase64PadMark);
    for (int c : {0, int{'\n'}, int{'\r'}, int{' '}, int{'-'}, int{'_'}, 0x80, 0xFF})
        EXPECT_EQ(kBase64DecodeTable[c], kBase64SkipMark) << c;

    const char* vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(Encode(v[0]), v[1]);
        EXPECT_EQ(Decode(v[1]), v[0]);
    }
}

TEST(Base64, AllByteValuesRoundTripAtEveryLength) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (std::size_t length = 0; length <= all.size(); ++length) {
        const std::string part = all.substr(256 - length);
        ASSERT_EQ(Decode(Encode(part),
                         static_cast<UInt32>(Base64DecodedMaxSize(Base64EncodedSize(static_cast<UInt32>(length))))),
                  part)
            << length;
    }
}

TEST(Base64, EveryLengthAndAlignmentMatchesTheDefinitionAndTheCapacity) {
    std::mt19937 engine(11);
    std::vector<UInt8> data(400);
    for (auto& b : data) b = static_cast<UInt8>(engine());
    std::vector<char> text(700);
    std::vector<UInt8> decoded(400);
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::size_t length = 0; length <= 300; ++length) {
            const UInt8* in = data.data() + offset;
            const auto count = static_cast<UInt32>(length);
            const std::string expected = test::DefinedBase64Encode(in, length);
            char* encoded = text.data() + offset;
            UInt32 encodedCount = 0;
            ASSERT_EQ(Base64Encode(in, count, Base64EncodedSize(count), encoded, &encodedCount),
                      static_cast<SInt32>(expected.size()));
            ASSERT_EQ(std::string(encoded, encodedCount), expected) << offset << "+" << length;
            // Exactly the room needed, then one byte less: the whole groups that fit.
            for (const UInt32 capacity : {count, count == 0 ? 0 : count - 1}) {
                UInt32 written = 0;
                const SInt32 result =
                    Base64Decode(encoded, encodedCount, capacity, decoded.data() + offset % 16, &written);
                const UInt32 fitting = capacity >= count ? count : capacity / 3 * 3;
                ASSERT_EQ(result, capacity >= count ? static_cast<SInt32>(count) : -1) << offset << "+" << length;
                ASSERT_EQ(written, fitting);
                ASSERT_TRUE(std::equal(in, in + fitting, decoded.data() + offset % 16)) << offset << "+" << length;
            }
        }
    }
}

// Decodes the `count` bytes at `text` into `out` with the given capacity and expects
// what the definition writes, and nothing after it up to 64 bytes past the most the
// text can decode to: no store reaches further than 64 bytes past what it means to
// write.
void ExpectDefinedDecoding(const char* text, UInt32 count, UInt32 capacity, UInt8* out) {
    const test::DefinedDecoding expected = test::DefinedBase64Decode(text, count, capacity);
    UInt8* const watched = out + Base64DecodedMaxSize(count) + 64;
    std::fill(out, watched, UInt8{0xA5});
    UInt32 written = 0xFFFFFFFF;
    ASSERT_EQ(Base64Decode(text, count, capacity, out, &written), expected.result);
    ASSERT_EQ(written, expected.bytes.size());
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(out), written), expected.bytes);
    ASSERT_TRUE(std::all_of(out + written, watched, [](UInt8 b) { return b == 0xA5; })) << "written after the count";
}

// Text at every alignment and every length up to 300, and longer runs that reach the
// widest loops and their alignment steps, clean and disturbed: a foreign byte or a "="
// at a random place, or line breaks after every 76 characters. Each decoding, into
// the full room and into less, must write what the definition writes and nothing
// after it.
TEST(Base64Decode, MatchesTheDefinitionEverywhere) {
    std::mt19937 engine(23);
    std::string alphabetText(1300, '\0');
    for (char& c : alphabetText) c = kBase64EncodeTable[engine() % 64];
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
    for (std::size_t length : {383, 384, 511, 512, 513, 575, 767, 768, 769, 1023, 1024, 1100})
        lengths.push_back(length);
    constexpr char kForeign[] = {'\n', '\r', ' ', '\t', '-', '_', '\0', '\x80', '\xC3', '\xFF', '@', '{'};

    std::string buffer(1400 + 64, '\0');
    std::vector<UInt8> output(64 + 825 + 64);
    const auto check = [&](const std::string& text, std::size_t offset) {
        char* at = buffer.data() + offset;
        std::copy(text.begin(), text.end(), at);
        const auto count = static_cast<UInt32>(text.size());
        const UInt32 most = Base64DecodedMaxSize(count);
        for (const UInt32 capacity : {most, static_cast<UInt32>(engine() % (most + 1))}) {
            SCOPED_TRACE(testing::Message()
                         << "length " << count << ", offset " << offset << ", capacity " << capacity);
            ExpectDefinedDecoding(at, count, capacity, output.data() + (offset * 7) % 64);
        }
    };
    for (const std::size_t length : lengths) {
        for (std::size_t offset = 0; offset < 64; ++offset) {
            // Clean, a foreign byte, a "=" or line breaks, in turn.
            std::string text = alphabetText.substr(engine() % 200, length);
            const std::size_t at = length == 0 ? 0 : engine() % length;
            switch (length == 0 ? 0 : (length + offset) % 4) {
                case 0:
                    break;
                case 1:
                    text[at] = kForeign[engine() % sizeof kForeign];
                    break;
                case 2:
                    text[at] = '=';
                    break;
                default:
                    for (std::size_t i = 76; i < text.size(); i += 77) text[i] = '\n';
                    break;
            }
            check(text, offset);
        }
    }
}

// The vector paths go on past bytes outside the alphabet: AVX-512 squeezes them out
// of each 64-byte block inside the register and carries the values on to the next;
// AVX2 and SSE step over them between whole groups of their 32- and 16-byte blocks.
// What they break must come out whole: a break at every position of two blocks, a
// CR LF across a block edge, blocks with nothing to take, lines of every width, and a
// "=" or foreign bytes at every position behind squeezed blocks; into the full room
// and into a room that ends anywhere.
TEST(Base64Decode, TextBrokenAnywhereInsideTheBlocks) {
    std::mt19937 engine(31);
    std::string alphabetText(700, '\0');
    for (char& c : alphabetText) c = kBase64EncodeTable[engine() % 64];
    std::vector<std::string> texts;
    for (const std::string& breakBytes :
         {std::string("\n"), std::string("\r\n"), std::string("\n\t\t"), std::string(70, ' ')}) {
        for (std::size_t at = 0; at <= 130; ++at) {
            // The break once near the start, and again further on, where the first one
            // has shifted the text against the blocks.
            std::string text = alphabetText;
            text.insert(at + 300, breakBytes);
            text.insert(at, breakBytes);
            texts.push_back(text);
        }
    }
    for (const char* lineEnd : {"\n", "\r\n", "\n\t"}) {
        for (std::size_t width = 1; width <= 80; ++width) {
            std::string text;
            for (std::size_t i = 0; i < alphabetText.size(); i += width)
                text += alphabetText.substr(i, width) + lineEnd;
            texts.push_back(text);
        }
    }
    std::string lines;
    for (std::size_t i = 0; i < alphabetText.size(); i += 76) lines += alphabetText.substr(i, 76) + "\r\n";
    for (std::size_t at = 200; at < 400; ++at) {
        for (const char* behind : {"=", "==", "\xFF-_@", "A="}) texts.push_back(lines.substr(0, at) + behind + lines);
    }

    std::vector<UInt8> output(4 * alphabetText.size());  // the most for lines one character wide, and more
    for (const std::string& text : texts) {
        const auto count = static_cast<UInt32>(text.size());
        const UInt32 most = Base64DecodedMaxSize(count);
        for (const UInt32 capacity : {most, static_cast<UInt32>(engine() % (most + 1))}) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", text " << text);
            ExpectDefinedDecoding(text.data(), count, capacity, output.data());
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Base64, SizeFunctions) {
    EXPECT_EQ(Base64EncodedSize(0), 0U);
    EXPECT_EQ(Base64EncodedSize(1), 4U);
    EXPECT_EQ(Base64EncodedSize(2), 4U);
    EXPECT_EQ(Base64EncodedSize(3), 4U);
    EXPECT_EQ(Base64EncodedSize(4), 8U);
    EXPECT_EQ(Base64DecodedMaxSize(0), 0U);
    EXPECT_EQ(Base64DecodedMaxSize(1), 3U);
    EXPECT_EQ(Base64DecodedMaxSize(4), 3U);
    EXPECT_EQ(Base64DecodedMaxSize(5), 6U);
    EXPECT_EQ(Base64DecodedSize("Zm9v\n==", 7), 4U);
    EXPECT_EQ(Base64DecodedSize("Zm 9v-_\xFF", 8), 4U);
}

TEST(Base64Encode, CapacityRunsOut) {
    const std::string data = "foobarx";  // two full groups and a final one
    char out[12];
    std::memset(out, '?', sizeof out);
    UInt32 count = 0;
    EXPECT_EQ(Base64Encode(data.data(), 7, 12, out, &count), 12);
    EXPECT_EQ(std::string(out, 12), "Zm9vYmFyeA==");
    std::memset(out, '?', sizeof out);
    EXPECT_EQ(Base64Encode(data.data(), 7, 11, out, &count), -1);
    EXPECT_EQ(count, 8U);
    EXPECT_EQ(std::string(out, 12), "Zm9vYmFy????");
    EXPECT_EQ(Base64Encode(data.data(), 7, 5, out, &count), -1);
    EXPECT_EQ(count, 4U);
    EXPECT_EQ(Base64Encode(data.data(), 0, 0, out, nullptr), 0);

    // Long input, every capacity: only whole groups that fit, never a byte beyond.
    std::string bytes(100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 11);
    const std::string full = Encode(bytes);  // 136 characters
    for (UInt32 capacity = 0; capacity < full.size(); ++capacity) {
        std::string partial(capacity, '?');
        EXPECT_EQ(Base64Encode(bytes.data(), 100, capacity, partial.data(), &count), -1) << capacity;
        const UInt32 fitting = capacity / 4 * 4;
        ASSERT_EQ(count, fitting) << capacity;
        EXPECT_EQ(partial.substr(0, count), full.substr(0, count));
        EXPECT_EQ(partial.substr(count), std::string(capacity - count, '?'));
    }
}

TEST(Base64EncodeLines, IndentedLinesOf76) {
    std::vector<UInt8> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UInt8>(i * 7);
    auto lines = [&](UInt32 bytes, UInt32 tabs) {
        const UInt32 size = Base64EncodedLinesSize(bytes, tabs);
        std::string out(size + 8, '?');
        UInt32 count = 0;
        // The input alone in its own block: a read past its end shows under AddressSanitizer.
        const std::vector<UInt8> input(data.begin(), data.begin() + bytes);
        Base64EncodeLines(input.data(), bytes, tabs, out.data(), &count);
        EXPECT_EQ(count, size) << bytes << " bytes, " << tabs << " tabs";
        EXPECT_EQ(out.substr(size), std::string(8, '?'));  // nothing past the computed size
        out.resize(count);
        return out;
    };
    const std::string plain = Encode(std::string(data.begin(), data.end()));

    const std::string one = lines(57, 2);
    EXPECT_EQ(one.size(), 79U);
    EXPECT_EQ(one, "\t\t" + plain.substr(0, 76) + "\n");

    const std::string two = lines(58, 2);
    EXPECT_EQ(two, "\t\t" + plain.substr(0, 76) + "\n\t\t" + Encode(std::string(data.begin() + 57, data.begin() + 58)) +
                       "\n");
    EXPECT_EQ(lines(1, 1), "\tAA==\n");
    EXPECT_EQ(lines(3, 0), plain.substr(0, 4) + "\n");
    EXPECT_EQ(lines(0, 3), "");
    // Tabs are skipped by decoding, so only the exact text shows a wrong indent.
    for (UInt32 bytes = 0; bytes <= 300; ++bytes) {
        for (UInt32 tabs : {0U, 1U, 3U, 17U, 33U, 63U, 64U, 70U}) {
            ASSERT_EQ(lines(bytes, tabs), test::DefinedBase64EncodeLines(data.data(), bytes, tabs))
                << bytes << " bytes, " << tabs << " tabs";
        }
    }
}

TEST(Base64Decode, LenientAboutForeignBytesPaddingAndUnfinishedGroups) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"Zm9v\r\nYmFy", "foobar"},
        {"Z m\t9\nv", "foo"},  // white space inside a group
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm8=Zm9v", "fo"},    // nothing after the first "="
        {"Zm9v=Zm9v", "foo"},  // "=" at the start of a group ends decoding
        {"=Zm9v", ""},
        {"Zm9vYm", "foo"},  // unfinished final group dropped
        {"Zm9vY", "foo"},
        {std::string("Zm\0"
                     "9v",
                     5),
         "foo"},
        {"Zm9v\xC3\xA9YmFy", "foobar"},
        {"Zm-9_v", "foo"},
        {"Zw==", "g"},
        {"Zx==", "g"},  // low bits of the last character are dropped
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
}

TEST(Base64Decode, OneCharacterBeforePadYieldsItsSixBitsAndZeros) {
    // After a complete group, so that stale group slots would show.
    EXPECT_EQ(Decode("////Z="), std::string("\xFF\xFF\xFF\x64", 4));
    EXPECT_EQ(Decode("/="), std::string("\xFC", 1));
}

TEST(Base64Decode, CapacityRunsOut) {
    SInt32 result = 0;
    EXPECT_EQ(Decode("Zm9v", 2, &result), "");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Decode("Zm9vYmFy", 5, &result), "foo");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Decode("Zm9vYg==", 3, &result), "foo");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Decode("Zm9vYg==", 4, &result), "foob");
    EXPECT_EQ(result, 4);
    EXPECT_EQ(Decode("Zm9v", 3, &result), "foo");
    EXPECT_EQ(result, 3);
}

TEST(Base64Decode, LeavesTheBytesAfterTheCountAlone) {
    // Sixteen alphabet characters decode as one block; the room behind its 12 bytes
    // belongs to the caller.
    for (UInt32 capacity : {12U, 15U, 16U, 64U}) {
        std::string out(capacity, '?');
        EXPECT_EQ(Base64Decode("QUJDREVGR0hJSktM", 16, capacity, out.data(), nullptr), 12);
        EXPECT_EQ(out, "ABCDEFGHIJKL" + std::string(capacity - 12, '?')) << capacity;
    }
}

TEST(Base64Decode, RandomDataWithNoiseRoundTrips) {
    std::mt19937 engine(9);
    for (int round = 0; round < 50; ++round) {
        std::string data(engine() % 3000, '\0');
        for (auto& c : data) c = static_cast<char>(engine());
        std::string text = Encode(data);
        // The one-line and the line-wrapped encoders agree.
        std::string wrapped(Base64EncodedLinesSize(static_cast<UInt32>(data.size()), 0), '\0');
        Base64EncodeLines(data.data(), static_cast<UInt32>(data.size()), 0, wrapped.data(), nullptr);
        std::erase(wrapped, '\n');
        EXPECT_EQ(wrapped, text);
        // Sprinkle skipped bytes through the text.
        std::string noisy;
        for (char c : text) {
            if (engine() % 7 == 0) noisy.push_back("\n \t\r-_\x80"[engine() % 7]);
            noisy.push_back(c);
        }
        EXPECT_EQ(Base64DecodedSize(noisy.data(), static_cast<UInt32>(noisy.size())),
                  text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), '=')));
        EXPECT_EQ(Decode(noisy, static_cast<UInt32>(data.size())), data);
    }
}

}  // namespace
}  // namespace keelward
