#include "testsupport/UTF8Reference.h"
#include <keelward/strings/Strings.h>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using keelward::SInt32;
using keelward::UInt32;
using keelward::UInt8;
using keelward::UniChar;
using keelward::test::ReferenceUTF8Valid;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// The bytes of a result, terminator included.
template <typename T>
std::string BytesOf(const T* p, size_t units) {
    return std::string(reinterpret_cast<const char*>(p), units * sizeof(T));
}

// UTF-16 text given as memory bytes, copied into properly aligned UniChars.
std::vector<UniChar> UnitsFromBytes(const std::string& bytes) {
    std::vector<UniChar> units(bytes.size() / 2 + 1);
    std::memcpy(units.data(), bytes.data(), bytes.size());
    return units;
}

constexpr bool kLittleHost = std::endian::native == std::endian::little;

// ------------------------------------------------------------------------------
// UTF8Valid

TEST(UTF8Valid, ReportsTheFirstFaultWithItsOwnStatus) {
    struct Case {
        std::string bytes;
        SInt32 status;
    };
    const Case cases[] = {
        {"", 0},
        {"plain ASCII", 0},
        {"\xC3\xA9t\xC3\xA9", 0},
        {"\xC0\x80", keelward::kErrRange},
        {"\xC1\xBF", keelward::kErrRange},
        {"\xC2\x80", 0},
        {"\xE0\x80\x80", keelward::kErrFlags},
        {"\xE0\x9F\xBF", keelward::kErrFlags},
        {"\xE0\xA0\x80", 0},
        {"\xF0\x80\x80\x80", keelward::kErrFlags},
        {"\xF0\x8F\xBF\xBF", keelward::kErrFlags},
        {"\xF0\x90\x80\x80", 0},
        {"\xF8\x80\x80\x80\x80", keelward::kErrFlags},
        {"\xF8\x88\x80\x80\x80", 0},
        {"\xFC\x83\xBF\xBF\xBF\xBF", keelward::kErrFlags},
        {"\xFC\x84\x80\x80\x80\x80", 0},
        {"\xED\xA0\x80", 0},      // encoded surrogate: accepted here
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF: accepted here
        {"\xF7\xBF\xBF\xBF", 0},
        {"\x80", keelward::kErrBadLeadByte},
        {"a\xBF", keelward::kErrBadLeadByte},
        {"\xFE", keelward::kErrBadLeadByte},
        {"\xFF", keelward::kErrBadLeadByte},
        {"\xC3\x41", keelward::kErrValue},
        {"\xE2\x82\x41", keelward::kErrValue},
        {"\xE2\x82", keelward::kErrMalformed},
        {"\xF0\x90\x80", keelward::kErrMalformed},
        {"\xC3", keelward::kErrMalformed},
        {"\xE0\x80", keelward::kErrFlags},  // overlong seen before the text ends
        {"\xE0\x41", keelward::kErrValue},  // not a continuation byte wins over the mask
        {"\xE2\x41\x80\xC0", keelward::kErrValue},
        {"\xC0\x80\xFF", keelward::kErrRange},
        {"\xFF\xC0\x80", keelward::kErrBadLeadByte},
        {"0123456789abcdef\xC3\xA9"
         "0123456789abcdef\xE2\x82",
         keelward::kErrMalformed},
        {"0123456789abcde\xC3\x28"
         "0123456789abcdef",
         keelward::kErrValue},
        {"zero\0inside"s, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keelward::UTF8Valid(c.bytes.data(), static_cast<UInt32>(c.bytes.size())), c.status)
            << testing::PrintToString(c.bytes);
    }
    // kAutoLength stops at the NUL; an explicit length may end inside a sequence.
    EXPECT_EQ(keelward::UTF8Valid("\xC3\xA9\0\xFF", keelward::kAutoLength), 0);
    EXPECT_EQ(keelward::UTF8Valid("\xC3\xA9", 1), keelward::kErrMalformed);
    EXPECT_EQ(keelward::UTF8Valid(nullptr, 0), 0);
    EXPECT_EQ(keelward::UTF8Valid(nullptr, 3), keelward::kErrParam);
}

// Text that is mostly well-formed: ASCII runs of every length (so that faults fall
// on both sides of the 16-byte blocks), characters of two to four bytes, and now and
// then a random byte, which may break a sequence or make a malformed one.
std::string RandomUTF8Like(std::mt19937& rng, size_t characters, unsigned faultPercent) {
    std::string s;
    std::uniform_int_distribution<int> percent(0, 99);
    const char* const pieces[] = {"\xC3\xA9",         "\xD0\x96",     "\xE2\x82\xAC", "\xE4\xB8\xAD",
                                  "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xC2\x80",     "\xF4\x8F\xBF\xBF"};
    for (size_t i = 0; i < characters; ++i) {
        const int roll = percent(rng);
        if (roll < static_cast<int>(faultPercent)) {
            s += static_cast<char>(rng() & 0xFF);
        } else if (roll < 70) {
            s.append(rng() % 20, static_cast<char>('a' + rng() % 26));
        } else {
            s += pieces[rng() % std::size(pieces)];
        }
    }
    return s;
}

TEST(UTF8Valid, AgreesWithTheByteByByteRulesOnRandomText) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 4000; ++round) {
        const std::string s = RandomUTF8Like(rng, rng() % 40, round % 3 == 0 ? 0 : 2);
        ASSERT_EQ(keelward::UTF8Valid(s.data(), static_cast<UInt32>(s.size())), ReferenceUTF8Valid(s))
            << testing::PrintToString(s);
    }
}

TEST(UTF8Valid, LongTextsAgreeWithTheRulesForEveryFaultPositionLengthAndOffset) {
    // Valid text that crosses many 64-byte registers: with the smallest non-overlong
    // form of each length and the forms only this validator accepts (surrogates,
    // beyond U+10FFFF, five and six bytes); then without five- and six-byte forms,
    // which registers of up to four-byte forms are checked apart from.
    const std::vector<std::string> allForms = {"\xC2\x80",
                                               "\xDF\xBF",
                                               "\xE0\xA0\x80",
                                               "\xED\xA0\x80",
                                               "\xF0\x90\x80\x80",
                                               "\xF7\xBF\xBF\xBF",
                                               "\xF8\x88\x80\x80\x80",
                                               "\xFB\xBF\xBF\xBF\xBF",
                                               "\xFC\x84\x80\x80\x80\x80",
                                               "\xFD\xBF\xBF\xBF\xBF\xBF"};
    const std::vector<std::string> shortForms(allForms.begin(), allForms.begin() + 6);
    const auto check = [](const std::string& s) {
        ASSERT_EQ(keelward::UTF8Valid(s.data(), static_cast<UInt32>(s.size())), ReferenceUTF8Valid(s))
            << testing::PrintToString(s);
    };
    std::mt19937 rng(99);
    for (const auto& pieces : {allForms, shortForms}) {
        std::string text;
        while (text.size() < 360) {
            if (rng() % 3 == 0) {
                text.append(rng() % 80, static_cast<char>('a' + rng() % 26));
            } else {
                text += pieces[rng() % pieces.size()];
            }
        }
        ASSERT_EQ(ReferenceUTF8Valid(text), 0);
        // Each form, and each cut of it, ending at every place around a register's end.
        for (const std::string& piece : pieces) {
            for (size_t padding = 0; padding <= 70; ++padding) {
                const std::string padded = std::string(padding, 'a') + piece;
                for (size_t length = padding; length <= padded.size(); ++length) check(padded.substr(0, length));
            }
        }
        // Every length (text cut inside sequences) and every start offset.
        for (size_t length = 0; length <= 300; ++length) check(text.substr(0, length));
        for (size_t offset = 0; offset < 64; ++offset) check(text.substr(offset));
        // Each kind of fault at every position: stray continuation bytes, bytes that can
        // never occur, leads that cut what follows or make overlong forms, ASCII inside a
        // sequence.
        const UInt8 faults[] = {0x80, 0x9F, 0xBF, 0xC0, 0xC1, 0xE0, 0xF0, 0xF7, 0xF8, 0xFC, 0xFE, 0xFF, 'a'};
        for (size_t position = 0; position < text.size(); ++position) {
            for (const UInt8 fault : faults) {
                std::string broken = text;
                broken[position] = static_cast<char>(fault);
                check(broken);
            }
        }
    }
}

TEST(UTF8Valid, FormsAndFaultsAroundChunkEndsFarIntoTheText) {
    // Kilobytes of valid text; then, at each place around the ends of the first
    // 4 KiB chunks, a six-byte form (valid here, though no lookup table knows it), a
    // stray continuation byte, a lead that cuts what follows, or the text's end.
    std::string text;
    std::mt19937 rng(3);
    const char* const pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    while (text.size() < 8300) {
        if (rng() % 2 == 0) {
            text.append(rng() % 30, 'a');
        } else {
            text += pieces[rng() % std::size(pieces)];
        }
    }
    const auto check = [](const std::string& s) {
        ASSERT_EQ(keelward::UTF8Valid(s.data(), static_cast<UInt32>(s.size())), ReferenceUTF8Valid(s)) << s.size();
    };
    for (const size_t end : {size_t{4096}, size_t{8192}}) {
        for (size_t at = end - 70; at < end + 70; ++at) {
            // Where the text still reads as ASCII, so that each insertion is the only change.
            std::string clean = text;
            clean.replace(at - 8, 16, std::string(16, 'b'));
            for (const std::string& insert : {"\xFC\x84\x80\x80\x80\x80"s, "\x80"s, "\xE2\x82"s}) {
                std::string s = clean;
                s.replace(at, insert.size(), insert);
                check(s);
            }
            check(text.substr(0, at));
        }
    }
}

TEST(UTF8Valid, SequencesBeforeLongASCIIRuns) {
    // ASCII passes whole blocks of registers with one test, so a sequence a block
    // leaves unfinished is only seen from its last bytes. Each piece stands at every
    // place around the first blocks' ends and the end of the first 4 KiB chunk, alone
    // between long ASCII runs and as the text's end: cut sequences, a stray continuation
    // byte, five- and six-byte forms (valid, though no lookup table knows them), and
    // bytes no text holds followed by what would complete them as leads, which a
    // register boundary right after the byte splits from them.
    const std::string pieces[] = {"\xC3"s,
                                  "\xE2\x82"s,
                                  "\xF0\x9F\x98"s,
                                  "\x80"s,
                                  "\xC3\xA9"s,
                                  "\xF8\x88\x80\x80\x80"s,
                                  "\xFC\x84\x80\x80\x80\x80"s,
                                  "\xFB\xBF\xBF\xBF"s,
                                  "\xC0\x80"s,
                                  "\xC1\xBF"s,
                                  "\xFE\x80\x80\x80\x80\x80"s,
                                  "\xFF\x80"s};
    const auto check = [](const std::string& s) {
        ASSERT_EQ(keelward::UTF8Valid(s.data(), static_cast<UInt32>(s.size())), ReferenceUTF8Valid(s))
            << testing::PrintToString(s.substr(s.find_first_not_of('a')));
    };
    std::vector<size_t> places;
    for (size_t at = 0; at <= 520; ++at) places.push_back(at);
    for (size_t at = 4096 - 70; at <= 4096 + 10; ++at) places.push_back(at);
    for (const std::string& piece : pieces) {
        for (const size_t at : places) {
            const std::string text = std::string(at, 'a') + piece;
            check(text);
            check(text + std::string(600, 'a'));
        }
    }
}

// ------------------------------------------------------------------------------
// UTF-16 strings

TEST(UTF16Strings, LengthAndLastOccurrence) {
    const UniChar aba[] = u"aba";
    EXPECT_EQ(keelward::UTF16strlen(aba), 3u);
    EXPECT_EQ(keelward::UTF16strlen(u""), 0u);
    EXPECT_EQ(keelward::UTF16strnlen(aba, 2), 2u);
    EXPECT_EQ(keelward::UTF16strnlen(aba, 10), 3u);
    const UniChar unterminated[2] = {u'x', u'y'};
    EXPECT_EQ(keelward::UTF16strnlen(unterminated, 2), 2u);

    EXPECT_EQ(keelward::UTF16strrchr(aba, keelward::kAutoLength, u'a'), aba + 2);
    EXPECT_EQ(keelward::UTF16strrchr(aba, 2, u'a'), aba);
    EXPECT_EQ(keelward::UTF16strrchr(aba, keelward::kAutoLength, u'c'), nullptr);
    EXPECT_EQ(keelward::UTF16strrchr(aba, keelward::kAutoLength, 0), nullptr);
    EXPECT_EQ(keelward::UTF16strrchr(aba, 0, u'a'), nullptr);
}

// ------------------------------------------------------------------------------
// UTF16toUTF8

struct UTF16Case {
    const char* label;
    std::string input;  // bytes in memory
    UInt32 flags;
    SInt32 status;
    std::string utf8;
};

// "é€😀" in big-endian and little-endian bytes.
const std::string kSampleBE = "\x00\xE9\x20\xAC\xD8\x3D\xDE\x00"s;
const std::string kSampleLE = "\xE9\x00\xAC\x20\x3D\xD8\x00\xDE"s;
const std::string kSampleHost = kLittleHost ? kSampleLE : kSampleBE;
const std::string kSampleForeign = kLittleHost ? kSampleBE : kSampleLE;
const std::string kSampleUTF8 = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(UTF16toUTF8, ByteOrderSelectorAndMark) {
    const UTF16Case cases[] = {
        {"host order, selector 0", kSampleHost, 0, 0, kSampleUTF8},
        {"host order, selector 1", kSampleHost, keelward::kUTF16HostOrder, 0, kSampleUTF8},
        {"host order, selector 9", kSampleHost, 9, 0, kSampleUTF8},
        {"other bits are no selector", kSampleHost, 0x10000, 0, kSampleUTF8},
        {"big-endian", kSampleBE, keelward::kUTF16BigEndian, 0, kSampleUTF8},
        {"little-endian", kSampleLE, keelward::kUTF16LittleEndian, 0, kSampleUTF8},
        {"mark FE FF", "\xFE\xFF"s + kSampleBE, keelward::kUTF16ByteOrderMark, 0, kSampleUTF8},
        {"mark FF FE", "\xFF\xFE"s + kSampleLE, keelward::kUTF16ByteOrderMark, 0, kSampleUTF8},
        {"mark FF FE, A", "\xFF\xFE\x41\x00"s, keelward::kUTF16ByteOrderMark, 0, "A"},
        {"only a mark", "\xFE\xFF"s, keelward::kUTF16ByteOrderMark, 0, ""},
        {"no mark", "\x00\x41"s, keelward::kUTF16ByteOrderMark, keelward::kErrMalformed, ""},
        {"U+FEFF without selector 4 is a character", "\xFE\xFF"s + kSampleBE, keelward::kUTF16BigEndian, 0,
         "\xEF\xBB\xBF" + kSampleUTF8},
        {"unpaired high surrogate at the end",
         kLittleHost ? "A\x00\x3D\xD8"s
                     : "\x00"
                       "A\xD8\x3D"s,
         0, keelward::kErrConversion, ""},
        {"unpaired low surrogate",
         kLittleHost ? "\x00\xDE"
                       "A\x00"s
                     : "\xDE\x00\x00"
                       "A"s,
         0, keelward::kErrConversion, ""},
        {"high surrogate before a letter", "\xD8\x3D\x00\x41"s, keelward::kUTF16BigEndian, keelward::kErrConversion,
         ""},
        {"reversed pair", "\xDE\x00\xD8\x3D"s, keelward::kUTF16BigEndian, keelward::kErrConversion, ""},
    };
    for (const UTF16Case& c : cases) {
        const std::vector<UniChar> units = UnitsFromBytes(c.input);
        char* out = reinterpret_cast<char*>(0x1);
        UInt32 length = 12345;
        const SInt32 status =
            keelward::UTF16toUTF8(units.data(), static_cast<UInt32>(c.input.size() / 2), c.flags, &out, &length);
        ASSERT_EQ(status, c.status) << c.label;
        if (status != 0) {
            EXPECT_EQ(out, reinterpret_cast<char*>(0x1)) << c.label;
            EXPECT_EQ(length, 12345u) << c.label;
            continue;
        }
        Owned<char> owned(out);
        EXPECT_EQ(length, c.utf8.size()) << c.label;
        EXPECT_EQ(BytesOf(out, length + 1), c.utf8 + '\0') << c.label;
    }
}

TEST(UTF16toUTF8, EmptyTextsAndOptionalResults) {
    const UniChar empty[] = {0};
    for (UInt32 flags : {0u, keelward::kUTF16ByteOrderMark}) {
        char* out = nullptr;
        UInt32 length = 7;
        ASSERT_EQ(keelward::UTF16toUTF8(empty, 0, flags, &out, &length), 0);
        Owned<char> owned(out);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(out[0], '\0');
    }
    // kAutoLength measures up to the zero unit.
    char* out = nullptr;
    ASSERT_EQ(keelward::UTF16toUTF8(u"caf\u00E9", keelward::kAutoLength, 0, &out, nullptr), 0);
    Owned<char> owned(out);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    // Without a place for the text, it is still converted, checked and measured.
    UInt32 length = 0;
    EXPECT_EQ(keelward::UTF16toUTF8(u"caf\u00E9", keelward::kAutoLength, 0, nullptr, &length), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(keelward::UTF16toUTF8(u"\xD800", keelward::kAutoLength, 0, nullptr, &length), keelward::kErrConversion);
    EXPECT_EQ(keelward::UTF16toUTF8(u"x", keelward::kAutoLength, 0, nullptr, nullptr), 0);
    EXPECT_EQ(keelward::UTF16toUTF8(nullptr, 1, 0, &out, &length), keelward::kErrParam);
}

// A surrogate, paired or not, at every position of an ASCII text, so that it falls on
// each side of the blocks the converter works in.
TEST(UTF16toUTF8, SurrogatesAtEveryPosition) {
    for (size_t at = 0; at < 40; ++at) {
        for (const std::u16string& inserted : {u"\xD83D\xDE00"s, u"\xD83D"s, u"\xDE00"s, u"\xDE00\xD83D"s}) {
            std::u16string text(40, u'x');
            text.insert(at, inserted);
            const bool paired = inserted == u"\xD83D\xDE00";
            char* out = nullptr;
            UInt32 length = 0;
            const SInt32 status =
                keelward::UTF16toUTF8(text.data(), static_cast<UInt32>(text.size()), 0, &out, &length);
            Owned<char> owned(out);
            ASSERT_EQ(status, paired ? 0 : keelward::kErrConversion) << at << " " << inserted.size();
            if (paired) {
                EXPECT_EQ(std::string(out, length),
                          std::string(at, 'x') + "\xF0\x9F\x98\x80" + std::string(40 - at, 'x'));
            }
        }
        // A high and a low surrogate apart from each other are no pair (here the low one
        // starts a block of eight units).
        const std::u16string apart = std::u16string(at, u'x') + u"\xD83D" + std::u16string(47 - at, u'x') + u"\xDE00";
        EXPECT_EQ(keelward::UTF16toUTF8(apart.data(), static_cast<UInt32>(apart.size()), 0, nullptr, nullptr),
                  keelward::kErrConversion)
            << at;
    }
}

// ------------------------------------------------------------------------------
// UTF8toUTF16

TEST(UTF8toUTF16, ByteOrderSelectorAndMark) {
    struct Case {
        const char* label;
        std::string utf8;
        UInt32 flags;
        std::string bytes;  // the result in memory, terminator included
        UInt32 length;
    };
    const Case cases[] = {
        {"A, mark", "A", keelward::kUTF16ByteOrderMark, "\xFE\xFF\x00\x41\x00\x00"s, 2},
        {"empty, mark", "", keelward::kUTF16ByteOrderMark, "\xFE\xFF\x00\x00"s, 1},
        {"A, little-endian", "A", keelward::kUTF16LittleEndian, "\x41\x00\x00\x00"s, 1},
        {"A, big-endian", "A", keelward::kUTF16BigEndian, "\x00\x41\x00\x00"s, 1},
        {"empty", "", 0, "\x00\x00"s, 0},
        {"sample, big-endian", kSampleUTF8, keelward::kUTF16BigEndian, kSampleBE + "\0\0"s, 4},
        {"sample, little-endian", kSampleUTF8, keelward::kUTF16LittleEndian, kSampleLE + "\0\0"s, 4},
        {"sample, host order", kSampleUTF8, 0, kSampleHost + "\0\0"s, 4},
        {"sample, selector 15", kSampleUTF8, 15, kSampleHost + "\0\0"s, 4},
        {"sample, mark", kSampleUTF8, keelward::kUTF16ByteOrderMark, "\xFE\xFF"s + kSampleBE + "\0\0"s, 5},
        {"a zero byte is a character", "a\0b"s, keelward::kUTF16BigEndian,
         "\x00"
         "a\x00\x00\x00"
         "b\x00\x00"s,
         3},
        {"a long ASCII run, big-endian", std::string(37, 'q'), keelward::kUTF16BigEndian,
         [] {
             std::string s;
             for (int i = 0; i < 37; ++i) s += "\x00q"s;
             return s + "\0\0"s;
         }(),
         37},
    };
    for (const Case& c : cases) {
        UniChar* out = nullptr;
        UInt32 length = 0;
        ASSERT_EQ(keelward::UTF8toUTF16(c.utf8.data(), static_cast<UInt32>(c.utf8.size()), c.flags, &out, &length), 0)
            << c.label;
        Owned<UniChar> owned(out);
        EXPECT_EQ(length, c.length) << c.label;
        EXPECT_EQ(BytesOf(out, length + 1), c.bytes) << c.label;
    }
}

TEST(UTF8toUTF16, LongASCIIRunsInEachByteOrderAtEveryLength) {
    // ASCII of every length, whole or broken by one two-byte character (U+00E9) at its
    // start, middle or end, so that runs of every length meet the 64-byte blocks, and
    // what was widened before the character moves to a block of the exact size.
    for (size_t length = 0; length <= 300; ++length) {
        for (const size_t at : {length, size_t{0}, length / 2, length == 0 ? 0 : length - 1}) {
            std::string text;
            std::vector<UInt32> expected;
            for (size_t i = 0; i < length; ++i) {
                if (i == at && at < length) {
                    text += "\xC3\xA9";
                    expected.push_back(0xE9);
                } else {
                    text += static_cast<char>('!' + i % 90);
                    expected.push_back(static_cast<UInt32>('!' + i % 90));
                }
            }
            // The mark puts every UniChar one place further on.
            for (const UInt32 selector :
                 {keelward::kUTF16BigEndian, keelward::kUTF16LittleEndian, keelward::kUTF16ByteOrderMark}) {
                const bool big = selector != keelward::kUTF16LittleEndian;
                const size_t mark = selector == keelward::kUTF16ByteOrderMark ? 1 : 0;
                UniChar* units = nullptr;
                UInt32 count = 0;
                ASSERT_EQ(
                    keelward::UTF8toUTF16(text.data(), static_cast<UInt32>(text.size()), selector, &units, &count), 0);
                const Owned<UniChar> owned(units);
                ASSERT_EQ(count, expected.size() + mark);
                if (mark != 0) {
                    ASSERT_EQ(BytesOf(units, 1), "\xFE\xFF");
                }
                for (size_t i = 0; i + mark < count; ++i) {
                    const auto* bytes = reinterpret_cast<const UInt8*>(units + mark + i);
                    const UInt32 unit = big ? UInt32{bytes[0]} << 8 | bytes[1] : UInt32{bytes[1]} << 8 | bytes[0];
                    ASSERT_EQ(unit, expected[i]) << length << " " << at << " " << i;
                }
                ASSERT_EQ(units[count], 0);
            }
        }
    }
}

TEST(UTF8toUTF16, RejectsWhatIsNotWellFormedAndStoresNothing) {
    const std::string rejected[] = {
        "\xC0\x80",
        "\xE0\x80\x80",
        "\xF0\x80\x80\x80",
        "\x80",
        "\xFE",
        "\xC3\x41",
        "\xE2\x82",
        "\xED\xA0\x80",          // surrogate
        "\xED\xBF\xBF",          // surrogate
        "\xF4\x90\x80\x80",      // above U+10FFFF
        "\xF5\x80\x80\x80",      // above U+10FFFF
        "\xF8\x88\x80\x80\x80",  // five bytes
        "\xFC\x84\x80\x80\x80\x80",
        std::string(40, 'x') + "\xC3",
    };
    for (const std::string& s : rejected) {
        for (UInt32 flags : {0u, keelward::kUTF16ByteOrderMark}) {
            UniChar* out = reinterpret_cast<UniChar*>(0x2);
            UInt32 length = 99;
            EXPECT_EQ(keelward::UTF8toUTF16(s.data(), static_cast<UInt32>(s.size()), flags, &out, &length),
                      keelward::kErrConversion)
                << testing::PrintToString(s);
            EXPECT_EQ(out, reinterpret_cast<UniChar*>(0x2));
            EXPECT_EQ(length, 99u);
            EXPECT_EQ(keelward::UTF8toUTF16(s.data(), static_cast<UInt32>(s.size()), flags, nullptr, &length),
                      keelward::kErrConversion);
        }
    }
    const std::string limits[] = {"\xED\x9F\xBF", "\xEE\x80\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF"};
    for (const std::string& s : limits) {
        UInt32 length = 0;
        EXPECT_EQ(keelward::UTF8toUTF16(s.data(), static_cast<UInt32>(s.size()), 0, nullptr, &length), 0)
            << testing::PrintToString(s);
    }
    UniChar* out = nullptr;
    EXPECT_EQ(keelward::UTF8toUTF16(nullptr, keelward::kAutoLength, 0, &out, nullptr), keelward::kErrParam);
}

// ICU decodes well-formed UTF-8 the same way and rejects the same texts. Checks the
// host order, and that the foreign order gives the same units swapped.
void ExpectUTF8toUTF16MatchesICU(const std::string& s) {
    UErrorCode error = U_ZERO_ERROR;
    std::vector<UChar> expected(s.size() + 1);
    int32_t expectedLength = 0;
    u_strFromUTF8(expected.data(), static_cast<int32_t>(expected.size()), &expectedLength, s.data(),
                  static_cast<int32_t>(s.size()), &error);
    const UInt32 foreignOrder = kLittleHost ? keelward::kUTF16BigEndian : keelward::kUTF16LittleEndian;
    for (const UInt32 flags : {0u, foreignOrder}) {
        UniChar* out = nullptr;
        UInt32 length = 0;
        const SInt32 status = keelward::UTF8toUTF16(s.data(), static_cast<UInt32>(s.size()), flags, &out, &length);
        Owned<UniChar> owned(out);
        ASSERT_EQ(status == 0, U_SUCCESS(error)) << testing::PrintToString(s);
        if (status != 0) {
            EXPECT_EQ(status, keelward::kErrConversion);
            continue;
        }
        ASSERT_EQ(length, static_cast<UInt32>(expectedLength)) << testing::PrintToString(s);
        if (flags != 0) keelward::EndianSwapData16Bit(out, length * 2);
        EXPECT_EQ(std::memcmp(out, expected.data(), length * sizeof(UniChar)), 0) << testing::PrintToString(s);
        EXPECT_EQ(out[length], 0);
    }
}

TEST(UTF8toUTF16, MatchesICUOnRandomText) {
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        ExpectUTF8toUTF16MatchesICU(RandomUTF8Like(rng, rng() % 60, round % 2 == 0 ? 0 : 1));
    }
}

TEST(UTF8toUTF16, LongTextsMatchICUForEveryLengthOffsetAndFault) {
    // Text across several 64-byte blocks with the limits of each length (U+0080, U+07FF,
    // U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF) and runs of ASCII.
    const char* const forms[] = {"\xC2\x80",     "\xDF\xBF",     "\xE0\xA0\x80",     "\xED\x9F\xBF",
                                 "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"};
    std::mt19937 rng(5);
    std::string text;
    while (text.size() < 360) {
        if (rng() % 3 == 0) {
            text.append(rng() % 70, static_cast<char>('a' + rng() % 26));
        } else {
            text += forms[rng() % std::size(forms)];
        }
    }
    for (size_t length = 0; length <= 300; ++length) ExpectUTF8toUTF16MatchesICU(text.substr(0, length));
    for (size_t offset = 0; offset < 64; ++offset) ExpectUTF8toUTF16MatchesICU(text.substr(offset));
    // Stray continuation bytes, overlong forms, surrogates, values above U+10FFFF,
    // leads that cut what follows and ASCII inside a sequence, at every position.
    const UInt8 faults[] = {0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF, 'a'};
    for (size_t position = 0; position < text.size(); ++position) {
        for (const UInt8 fault : faults) {
            std::string broken = text;
            broken[position] = static_cast<char>(fault);
            ExpectUTF8toUTF16MatchesICU(broken);
        }
    }
}

TEST(UTF8toUTF16, EachFormAtEveryPositionAcrossBlockEdges) {
    // One character of each length limit within ASCII, at every place in and around the
    // vector blocks (whose halves and ends split a character's bytes differently), and
    // after a run long enough for the widest ASCII steps.
    const char* const forms[] = {"\xC2\x80",     "\xDF\xBF",         "\xE0\xA0\x80",
                                 "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"};
    for (const char* form : forms) {
        for (size_t position = 0; position < 300; ++position) {
            std::string text(position, 'a');
            text += form;
            text.append(330 - text.size(), 'b');
            ExpectUTF8toUTF16MatchesICU(text);
            // The same character twice in a row, so the pair straddles the edges too.
            ExpectUTF8toUTF16MatchesICU(text.substr(0, position) + form + text.substr(position));
        }
    }
}

TEST(UTF8toUTF16, FaultsAfterASCIIRunsAndAtTheEdgesOfDenseText) {
    // A fault right after ASCII runs of every length, which the vector steps skip 64 and
    // 256 bytes at a time, and a sequence cut or overrun where a step ends.
    const std::string faults[] = {
        "\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xF0\x9F\x98\x80\x80", "\xE2\x82\xAC\xBF"};
    for (size_t length = 0; length <= 300; ++length) {
        for (const std::string& fault : faults) {
            ExpectUTF8toUTF16MatchesICU(std::string(length, 'a') + fault + std::string(70, 'b'));
        }
    }
    // Text without ASCII, where the steps split characters at every place; one more
    // continuation byte or a missing one at every position.
    std::string dense;
    for (size_t i = 0; dense.size() < 260; ++i) {
        dense += i % 3 == 0 ? "\xF0\x9F\x98\x80" : i % 3 == 1 ? "\xE2\x82\xAC" : "\xD0\xB6";
    }
    ExpectUTF8toUTF16MatchesICU(dense);
    for (size_t position = 0; position < dense.size(); ++position) {
        ExpectUTF8toUTF16MatchesICU(dense.substr(0, position) + "\x80" + dense.substr(position));
        ExpectUTF8toUTF16MatchesICU(dense.substr(0, position) + dense.substr(position + 1));
    }
}

TEST(UTF8toUTF16, DenseTextOfEveryLengthWithEachFaultAtEveryPosition) {
    // Characters of one to four bytes and their limits without long ASCII runs, so that
    // every step of the 16-, 32- and 64-byte decoders splits characters at every place,
    // and one byte replaced by each kind of fault at every position: the leads whose
    // second byte is bounded (E0, ED, F0, F4) next to bytes just inside and outside.
    const char* const forms[] = {"a",
                                 "\xC2\x80",
                                 "\xDF\xBF",
                                 "\xE0\xA0\x80",
                                 "\xED\x9F\xBF",
                                 "\xEF\xBF\xBF",
                                 "\xF0\x90\x80\x80",
                                 "\xF4\x8F\xBF\xBF",
                                 "\xE2\x82\xAC"};
    std::mt19937 rng(17);
    std::string dense;
    while (dense.size() < 200) dense += forms[rng() % std::size(forms)];
    ExpectUTF8toUTF16MatchesICU(dense);
    const UInt8 faults[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC1, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 'a'};
    for (size_t position = 0; position < dense.size(); ++position) {
        for (const UInt8 fault : faults) {
            std::string broken = dense;
            broken[position] = static_cast<char>(fault);
            ExpectUTF8toUTF16MatchesICU(broken);
        }
    }
}

// ICU encodes paired surrogates the same way and rejects unpaired ones; checked in
// both byte orders.
void ExpectUTF16toUTF8MatchesICU(const std::vector<UniChar>& text) {
    UErrorCode error = U_ZERO_ERROR;
    std::string expected(text.size() * 3 + 1, '\0');
    int32_t expectedLength = 0;
    u_strToUTF8(expected.data(), static_cast<int32_t>(expected.size()), &expectedLength, text.data(),
                static_cast<int32_t>(text.size()), &error);

    std::vector<UniChar> foreign(text);
    keelward::EndianSwapData16Bit(foreign.data(), static_cast<UInt32>(foreign.size() * 2));
    const UInt32 foreignOrder = kLittleHost ? keelward::kUTF16BigEndian : keelward::kUTF16LittleEndian;
    for (const auto& [units, flags] :
         {std::pair{&text, 0u}, std::pair{static_cast<const std::vector<UniChar>*>(&foreign), foreignOrder}}) {
        char* out = nullptr;
        UInt32 length = 0;
        const SInt32 status =
            keelward::UTF16toUTF8(units->data(), static_cast<UInt32>(units->size()), flags, &out, &length);
        Owned<char> owned(out);
        ASSERT_EQ(status == 0, U_SUCCESS(error)) << testing::PrintToString(text);
        if (status != 0) {
            EXPECT_EQ(status, keelward::kErrConversion);
            continue;
        }
        EXPECT_EQ(std::string(out, length), expected.substr(0, static_cast<size_t>(expectedLength)))
            << testing::PrintToString(text);
        EXPECT_EQ(out[length], '\0');
    }
}

TEST(UTF16toUTF8, MatchesICUOnRandomTextInBothByteOrders) {
    std::mt19937 rng(7);
    const UniChar samples[] = {u'a', u'Z', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xFFFF, 0xFEFF, 0xD83D, 0xDE00};
    for (int round = 0; round < 3000; ++round) {
        std::vector<UniChar> text;
        const size_t n = rng() % 50;
        for (size_t i = 0; i < n; ++i) {
            if (rng() % 4 != 0) {
                text.push_back(static_cast<UniChar>(u'a' + rng() % 26));
            } else if (rng() % 3 == 0 && round % 2 == 0) {
                text.push_back(0xD800 + rng() % 0x400);  // a pair, unless the random unit breaks it
                text.push_back(0xDC00 + rng() % 0x400);
            } else {
                text.push_back(samples[rng() % (round % 2 == 0 ? 10 : std::size(samples))]);
            }
        }
        ExpectUTF16toUTF8MatchesICU(text);
    }
}

TEST(UTF16toUTF8, EachFormAtEveryPositionAcrossBlockEdges) {
    // One character of each UTF-8 length within ASCII, once and twice in a row, at
    // every place in and around the vector blocks and after runs long enough for the
    // widest ASCII steps, so that a pair straddles every edge.
    const std::vector<std::vector<UniChar>> forms = {{0xE9}, {0x20AC}, {0xD83D, 0xDE00}};
    for (const auto& form : forms) {
        for (size_t position = 0; position < 200; ++position) {
            for (size_t repeat = 1; repeat <= 2; ++repeat) {
                std::vector<UniChar> text(position, u'a');
                for (size_t k = 0; k < repeat; ++k) text.insert(text.end(), form.begin(), form.end());
                text.resize(260, u'b');
                ExpectUTF16toUTF8MatchesICU(text);
            }
        }
    }
}

TEST(UTF16toUTF8, LongTextsMatchICUForEveryLengthOffsetAndUnpairedSurrogate) {
    // Text across several blocks of sixteen and thirty-two units with the limits of
    // each UTF-8 length, pairs at both ends of the surrogate ranges and runs of ASCII.
    const std::vector<std::vector<UniChar>> forms = {{0x7F},   {0x80},   {0x7FF},          {0x800},         {0xD7FF},
                                                     {0xE000}, {0xFFFF}, {0xD800, 0xDC00}, {0xDBFF, 0xDFFF}};
    std::mt19937 rng(11);
    std::vector<UniChar> text;
    while (text.size() < 330) {
        if (rng() % 3 == 0) {
            text.insert(text.end(), rng() % 40, static_cast<UniChar>(u'a' + rng() % 26));
        } else {
            const auto& form = forms[rng() % forms.size()];
            text.insert(text.end(), form.begin(), form.end());
        }
    }
    for (size_t length = 0; length <= 300; ++length) {
        ExpectUTF16toUTF8MatchesICU(std::vector<UniChar>(text.begin(), text.begin() + static_cast<long>(length)));
    }
    for (size_t offset = 0; offset < 64; ++offset) {
        ExpectUTF16toUTF8MatchesICU(std::vector<UniChar>(text.begin() + static_cast<long>(offset), text.end()));
    }
    // A text whose last unit is a high surrogate, ending anywhere in a block.
    for (size_t length = 1; length <= 100; ++length) {
        std::vector<UniChar> cut(length - 1, u'a');
        cut.push_back(0xD83D);
        ExpectUTF16toUTF8MatchesICU(cut);
    }
    for (size_t position = 0; position < text.size(); ++position) {
        for (const UniChar unit : {UniChar{0xD800}, UniChar{0xDFFF}, UniChar{'a'}}) {
            std::vector<UniChar> broken = text;
            broken[position] = unit;
            ExpectUTF16toUTF8MatchesICU(broken);
        }
    }
}

// ------------------------------------------------------------------------------
// Latin-1

TEST(Latin1, UTF8toLatin1StopsAtTheFirstCharacterLatin1LacksUnlessLossy) {
    struct Case {
        std::string utf8;
        UInt32 flags;
        SInt32 status;
        std::string latin1;
    };
    const std::string euro = "\xE2\x82\xAC";
    const Case cases[] = {
        {"A" + euro + "B", 0, 0, "A"},
        {"A" + euro + "B", keelward::kTextConversionLossy, 0, "A?B"},
        {euro + "B", 0, keelward::kErrConversion, ""},
        {euro + "B", keelward::kTextConversionLossy, 0, "?B"},
        {"A\xF0\x9F\x98\x80"
         "B",
         keelward::kTextConversionLossy, 0, "A?B"},  // one "?" per character
        {"caf\xC3\xA9 \xC3\xBF\xC2\x80", 0, 0, "caf\xE9 \xFF\x80"},
        {"", 0, 0, ""},
        {"a\0b"s, 0, 0, "a\0b"s},
        {"A" + euro + "\xFF", 0, keelward::kErrConversion, ""},  // the whole text must be UTF-8
        {"A\xED\xA0\x80", keelward::kTextConversionLossy, keelward::kErrConversion, ""},
    };
    for (const Case& c : cases) {
        char* out = reinterpret_cast<char*>(0x3);
        UInt32 length = 77;
        const SInt32 status =
            keelward::UTF8toLatin1(c.utf8.data(), static_cast<UInt32>(c.utf8.size()), c.flags, &out, &length);
        ASSERT_EQ(status, c.status) << testing::PrintToString(c.utf8);
        if (status != 0) {
            EXPECT_EQ(out, reinterpret_cast<char*>(0x3));
            EXPECT_EQ(length, 77u);
            continue;
        }
        Owned<char> owned(out);
        EXPECT_EQ(length, c.latin1.size());
        EXPECT_EQ(BytesOf(out, length + 1), c.latin1 + '\0') << testing::PrintToString(c.utf8);
        UInt32 measured = 0;
        EXPECT_EQ(
            keelward::UTF8toLatin1(c.utf8.data(), static_cast<UInt32>(c.utf8.size()), c.flags, nullptr, &measured), 0);
        EXPECT_EQ(measured, length);
    }
}

TEST(Latin1, EveryByteSurvivesTheTripThroughUTF8) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    all += '\0';  // with an explicit length a zero byte is a character too
    char* utf8 = nullptr;
    UInt32 utf8Length = 0;
    ASSERT_EQ(keelward::Latin1toUTF8(all.data(), static_cast<UInt32>(all.size()), &utf8, &utf8Length), 0);
    Owned<char> ownedUTF8(utf8);
    EXPECT_EQ(utf8Length, 127u + 128u * 2u + 1u);
    EXPECT_EQ(utf8[utf8Length], '\0');
    EXPECT_EQ(keelward::UTF8Valid(utf8, utf8Length), 0);

    char* back = nullptr;
    UInt32 backLength = 0;
    ASSERT_EQ(keelward::UTF8toLatin1(utf8, utf8Length, 0, &back, &backLength), 0);
    Owned<char> ownedBack(back);
    EXPECT_EQ(std::string(back, backLength), all);

    char* e = nullptr;
    UInt32 eLength = 0;
    ASSERT_EQ(keelward::Latin1toUTF8("\xE9", keelward::kAutoLength, &e, &eLength), 0);
    Owned<char> ownedE(e);
    EXPECT_EQ(BytesOf(e, eLength + 1), "\xC3\xA9\0"s);

    char* empty = nullptr;
    ASSERT_EQ(keelward::Latin1toUTF8("", keelward::kAutoLength, &empty, &eLength), 0);
    Owned<char> ownedEmpty(empty);
    EXPECT_EQ(eLength, 0u);
    EXPECT_EQ(empty[0], '\0');
}

// ------------------------------------------------------------------------------
// Mac OS Roman tables and byte swapping

TEST(MacRomanTables, TranslateEveryByteThereAndBack) {
    char bytes[256];
    for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
    keelward::Latin1ToMacText(bytes, 256);
    std::array<bool, 256> seen{};
    for (int b = 0; b < 256; ++b) {
        const auto mac = static_cast<UInt8>(bytes[b]);
        EXPECT_EQ(mac, keelward::kLatin1ToMacTable[b]);
        if (b < 0x80) {
            EXPECT_EQ(mac, b);
        }
        EXPECT_FALSE(seen[mac]) << "two Latin-1 codes share Mac code " << int(mac);
        seen[mac] = true;
    }
    keelward::MacToLatin1Text(bytes, 256);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<UInt8>(bytes[b]), b);

    const std::pair<UInt8, UInt8> pairs[] = {{0xE9, 0x8E}, {0xA4, 0xDB}, {0x80, 0xA5}, {0xAD, 0xD0},
                                             {0xB2, 0xD3}, {0xB3, 0xD2}, {0xD7, 0xD7}, {0xDE, 0xDE},
                                             {0x9F, 0xC4}, {0xFF, 0xD8}, {0xA0, 0xCA}, {0xF0, 0xDD}};
    for (const auto& [latin1, mac] : pairs) {
        EXPECT_EQ(keelward::kLatin1ToMacTable[latin1], mac) << int(latin1);
        EXPECT_EQ(keelward::kMacToLatin1Table[mac], latin1) << int(mac);
    }
    char text[] = "caf\xE9";
    keelward::Latin1ToMacText(text, keelward::kAutoLength);
    EXPECT_STREQ(text, "caf\x8E");
    keelward::MacToLatin1Text(text, 0);
    EXPECT_STREQ(text, "caf\x8E");
}

// Every Latin-1 character that Mac OS Roman also has must go to its own Mac code, as
// ICU's Mac OS Roman converter says; the rest are paired with what Latin-1 lacks.
TEST(MacRomanTables, SharedCharactersAgreeWithICU) {
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("macintosh", &error);
    if (U_FAILURE(error)) GTEST_SKIP() << "ICU has no Mac OS Roman converter";
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    const std::array<int, 16> unshared = {0xA4,  // the currency sign: Mac OS Roman's 0xDB is now the euro
                                          0xA6, 0xAD, 0xB2, 0xB3, 0xB9, 0xBC, 0xBD, 0xBE,
                                          0xD0, 0xD7, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE};
    int shared = 0;
    for (int code = 0xA0; code <= 0xFF; ++code) {
        if (std::find(unshared.begin(), unshared.end(), code) != unshared.end()) continue;
        const auto character = static_cast<UChar>(code);
        char mac[4] = {};
        error = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(converter, mac, sizeof mac, &character, 1, &error);
        ASSERT_TRUE(U_SUCCESS(error) && n == 1) << std::hex << code;
        EXPECT_EQ(keelward::kLatin1ToMacTable[code], static_cast<UInt8>(mac[0])) << std::hex << code;
        ++shared;
    }
    ucnv_close(converter);
    EXPECT_EQ(shared, 80);
}

TEST(EndianSwap, SwapsWholeUnitsOnly) {
    UInt8 data[] = {1, 2, 3, 4, 5};
    keelward::EndianSwapData16Bit(data, 3);
    EXPECT_EQ(std::string(data, data + 5), std::string("\x02\x01\x03\x04\x05"));
    keelward::EndianSwapData16Bit(data, 5);
    EXPECT_EQ(std::string(data, data + 5), std::string("\x01\x02\x04\x03\x05"));

    const UInt8 source[] = {0xA, 0xB, 0xC, 0xD, 0xE};
    UInt8 copy[5] = {0, 0, 0, 0, 0x77};
    keelward::EndianSwapData16BitCopy(source, 5, copy);
    EXPECT_EQ(std::string(copy, copy + 5), std::string("\x0B\x0A\x0D\x0C\x77"));
    keelward::EndianSwapData16BitCopy(source, 0, copy);
    EXPECT_EQ(copy[0], 0x0B);
}

TEST(EndianSwap, AutoLengthSwapsTheTextBeforeItsZeroUnit) {
    UniChar text[] = {0x0102, 0x0300, 0, 0x0405};
    keelward::EndianSwapData16Bit(text, keelward::kAutoLength);
    EXPECT_EQ(std::u16string(text, text + 4), (std::u16string{0x0201, 0x0003, 0, 0x0405}));
    // Measured the same in the swapped order: swapping again restores the text.
    UniChar copy[] = {0x7777, 0x7777, 0x7777, 0x7777};
    keelward::EndianSwapData16BitCopy(text, keelward::kAutoLength, copy);
    EXPECT_EQ(std::u16string(copy, copy + 4), (std::u16string{0x0102, 0x0300, 0x7777, 0x7777}));
}

}  // namespace
