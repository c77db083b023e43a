// Every function of the library that writes into a buffer the caller supplies, called
// with that buffer between guard zones on many inputs and capacities: a byte outside
// the range the function reports (its count, plus the terminator where it writes one)
// must keep what the caller left there. The whole suite runs once per SIMD path.
#include <keelward/Utilities.h>

#include <keelward/platform/Carbon/Carbon.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace keelward {
namespace {

using Random = std::mt19937;

// Wider than any vector store, so a stray one lands in a guard.
constexpr std::size_t kGuard = 128;

// Bytes [begin, end) of a buffer that a call may change.
struct Span {
    std::size_t begin;
    // Exclusive end. OnlyChanged rejects any span whose end exceeds the capacity, so the span {0,
    // 0} permits no change at all.
    std::size_t end;
};

// A caller's buffer of `capacity` bytes that starts with `contents` and is otherwise,
// like the guard zones around it, filled with random non-zero bytes (so that a stray
// terminator shows too). `shift` moves the buffer that many bytes off a 64-byte
// boundary, because vector paths behave differently by alignment.
class GuardedBuffer {
public:
    // The region holds a guard of kGuard bytes, up to 63 bytes of alignment padding, up to 63
    // bytes of shift, the capacity, and a trailing guard. The extra 128 bytes cover both offsets,
    // so at least kGuard + 2 bytes always follow the buffer.
    GuardedBuffer(Random& random, std::size_t capacity, std::span<const UInt8> contents = {}, std::size_t shift = 0)
        : mSize(2 * kGuard + 128 + capacity), mRegion(new UInt8[mSize]), mCapacity(capacity) {
        // This is the address of the first byte after the leading guard. The alignment padding is
        // measured from here.
        const auto address = reinterpret_cast<std::uintptr_t>(mRegion.get()) + kGuard;
        // If the address is 10 past a 64-byte boundary, the padding is 54 and the buffer starts on
        // the next boundary. If the address is already aligned, the outer % 64 turns a padding of
        // 64 into 0. Any shift is then reduced modulo 64.
        mStart = kGuard + (64 - address % 64) % 64 + shift % 64;
        // Each 32-bit draw supplies four consecutive bytes. The inner bound stops at mSize when
        // the region length is not a multiple of four, which happens for odd capacities.
        for (std::size_t i = 0; i < mSize; i += 4) {
            const UInt32 word = random();
            for (std::size_t k = i; k < std::min(i + 4, mSize); ++k) {
                const auto byte = static_cast<UInt8>(word >> (8 * (k - i)));
                // Zero bytes become 0x5A, so neither the guards nor the unused capacity ever hold
                // a NUL before the call.
                mRegion[k] = byte != 0 ? byte : 0x5A;
            }
        }
        // The contents overwrite the fill from the buffer's first byte onward. Nothing here bounds
        // them by the capacity; every caller passes contents no longer than the capacity it asks
        // for.
        std::copy(contents.begin(), contents.end(), mRegion.get() + mStart);
        // The snapshot is taken after the contents are copied. The contents are therefore the
        // baseline, and a byte that is rewritten with its own value counts as unchanged.
        mBefore.assign(mRegion.get(), mRegion.get() + mSize);
    }

    // This reinterprets the buffer start as T. The start is aligned for T only if the shift is a
    // multiple of T's alignment, so callers mask the shift (& ~1U, & ~3U, & ~7U) for wider types.
    template <typename T = UInt8>
    T* data() {
        return reinterpret_cast<T*>(mRegion.get() + mStart);
    }
    std::size_t capacity() const { return mCapacity; }

    // Success when every byte outside `allowed` still holds what it held before the
    // call, and `allowed` lies inside the buffer.
    testing::AssertionResult OnlyChanged(std::initializer_list<Span> allowed) const {
        // Spans are validated before any byte is compared. A reported count past the capacity
        // fails even if the call wrote nothing out of range.
        for (const Span& span : allowed) {
            if (span.end > mCapacity) {
                return testing::AssertionFailure()
                       << "the reported range ends at " << span.end << ", past the capacity " << mCapacity;
            }
        }
        // The scan covers the whole region, both guards included, and stops at the first changed
        // byte that no span allows.
        for (std::size_t i = 0; i < mSize; ++i) {
            if (mRegion[i] == mBefore[i]) continue;
            // Bytes before the buffer wrap around to huge offsets, outside every span.
            const std::size_t offset = i - mStart;
            // Offsets at or past the capacity never fall in a span because of the check above.
            // Only leading-guard bytes need the wrap-around noted earlier.
            const auto contains = [offset](const Span& span) { return offset >= span.begin && offset < span.end; };
            // With an empty list, any change at all fails.
            const bool inside = std::any_of(allowed.begin(), allowed.end(), contains);
            if (!inside) {
                return testing::AssertionFailure()
                       << "byte " << static_cast<std::ptrdiff_t>(offset) << " changed (capacity " << mCapacity << ")";
            }
        }
        return testing::AssertionSuccess();
    }
    // Allows exactly the first `count` bytes. A count of 0 allows none.
    testing::AssertionResult OnlyChanged(std::size_t count) const { return OnlyChanged({{0, count}}); }

private:
    // Total bytes in the region: both guards, the padding allowance and the capacity.
    std::size_t mSize;
    std::unique_ptr<UInt8[]> mRegion;
    std::size_t mCapacity;
    // Offset of the buffer's first byte within the region. It is fixed by the constructor.
    std::size_t mStart = 0;
    // Copy of the whole region as it stood before the call under test. OnlyChanged compares
    // against it.
    std::vector<UInt8> mBefore;
};

// Each byte is the low eight bits of a 32-bit draw. Unlike the guard fill, these bytes can be
// zero.
std::vector<UInt8> RandomBytes(Random& random, std::size_t count) {
    std::vector<UInt8> bytes(count);
    for (auto& b : bytes) b = static_cast<UInt8>(random());
    return bytes;
}

// `count` characters drawn from `alphabet`.
std::string RandomText(Random& random, std::size_t count, std::string_view alphabet) {
    std::string text(count, '\0');
    // The alphabet must be non-empty. A character listed twice is drawn twice as often.
    for (auto& c : text) c = alphabet[random() % alphabet.size()];
    return text;
}

// No copy is made: the span views the text's storage, so the text must outlive every use of the
// span.
std::span<const UInt8> AsBytes(std::string_view text) {
    return {reinterpret_cast<const UInt8*>(text.data()), text.size()};
}

// Values of every magnitude, the extremes among them.
std::vector<UInt64> Values(Random& random) {
    // These values sit on either side of digit-count changes, the 1024 boundary, and the 32-bit
    // and 64-bit sign bits and maxima.
    std::vector<UInt64> values = {0,
                                  1,
                                  9,
                                  10,
                                  999,
                                  1000,
                                  1023,
                                  1024,
                                  0x7FFFFFFF,
                                  0x80000000,
                                  0xFFFFFFFF,
                                  UInt64{1} << 40,
                                  0x7FFFFFFFFFFFFFFF,
                                  0x8000000000000000,
                                  ~UInt64{0}};
    for (int i = 0; i < 1000; ++i) {
        // Two 32-bit draws make one 64-bit value, high half first.
        const UInt64 value = UInt64{random()} << 32 | random();
        // A right shift of 0 to 63 spreads magnitudes. A shift of 60, for example, leaves at most
        // four significant bits.
        values.push_back(value >> random() % 64);
    }
    return values;
}

TEST(GuardBytes, TextFormattersWriteTheTextAndItsNul) {
    struct Formatter {
        const char* name;
        std::size_t size;  // the buffer size the function documents
        // Returns the pointer it was given; the test requires the buffer start back.
        char* (*format)(UInt64 value, char* buffer);
    };
    // Each lambda narrows the 64-bit value to the function's argument type. SInt32(UInt32(v))
    // keeps the low 32 bits and reads them as signed.
    static constexpr Formatter kFormatters[] = {
        {"UInt32ToSeparatedString", 14, [](UInt64 v, char* b) { return UInt32ToSeparatedString(UInt32(v), b); }},
        {"SInt32ToSeparatedString", 15,
         [](UInt64 v, char* b) { return SInt32ToSeparatedString(SInt32(UInt32(v)), b); }},
        {"UInt64ToSeparatedString", 27, [](UInt64 v, char* b) { return UInt64ToSeparatedString(v, b); }},
        {"SInt64ToSeparatedString", 27, [](UInt64 v, char* b) { return SInt64ToSeparatedString(SInt64(v), b); }},
        {"SizeToFormattedString", 12, [](UInt64 v, char* b) { return SizeToFormattedString(v, b); }},
        {"IPv4AddressToString", 16, [](UInt64 v, char* b) { return IPv4AddressToString(UInt32(v), b); }},
        {"NumVersionToString", 16, [](UInt64 v, char* b) { return NumVersionToString(UInt32(v), b); }},
        {"MACAddressToString", 18,
         [](UInt64 v, char* b) {
             UInt8 address[6];
             // The low six bytes of the value, least significant first, form the address.
             for (int i = 0; i < 6; ++i) address[i] = static_cast<UInt8>(v >> (8 * i));
             return MACAddressToString(address, b);
         }},
    };
    Random random(1);
    for (const UInt64 value : Values(random)) {
        for (const Formatter& f : kFormatters) {
            // The capacity is exactly the documented size. No contents are given, so every byte
            // starts non-zero, and a random shift varies the alignment.
            GuardedBuffer buffer(random, f.size, {}, random());
            ASSERT_EQ(f.format(value, buffer.data<char>()), buffer.data<char>()) << f.name;
            // The length is bounded by the documented size. If no NUL was written, it equals the
            // size, and the allowed count size + 1 then fails the capacity check.
            const std::size_t length = strnlen(buffer.data<char>(), static_cast<UInt32>(f.size));
            // The text and its NUL may change; for a 5-character result that is bytes 0 through 5.
            ASSERT_TRUE(buffer.OnlyChanged(length + 1)) << f.name << " of " << value;
        }
    }
}

TEST(GuardBytes, UTF16FormattersWriteTheDigitsAndTheirZero) {
    ASSERT_EQ(CFStringUtilitiesInitialize(), kNoErr);  // the thousands separator
    Random random(2);
    for (const UInt64 value : Values(random)) {
        // This is room for eleven UniChars. The shift is kept even so the buffer is aligned for
        // UniChar.
        GuardedBuffer digits(random, 11 * sizeof(UniChar), {}, random() & ~1U);
        UInt32 count = 0;
        // Besides returning the buffer start, the call stores its unit count through the pointer.
        ASSERT_EQ(UInt32ToUTF16String(UInt32(value), digits.data<UniChar>(), &count), digits.data<UniChar>());
        // The allowed bytes are the units plus the terminating zero unit. A count of 10 allows all
        // 22 bytes of the capacity.
        ASSERT_TRUE(digits.OnlyChanged((count + 1) * sizeof(UniChar))) << "UInt32ToUTF16String of " << UInt32(value);

        GuardedBuffer grouped(random, kFormattedUInt64BufferLength * sizeof(UniChar), {}, random() & ~1U);
        // This formatter returns its unit count instead of storing it through a pointer.
        count = UInt64ToFormattedUString(value, grouped.data<UniChar>());
        ASSERT_TRUE(grouped.OnlyChanged((count + 1) * sizeof(UniChar))) << "UInt64ToFormattedUString of " << value;
    }
    // A failed ASSERT returns from the test before this point, so Finalize runs only when every
    // value passed.
    CFStringUtilitiesFinalize();
}

TEST(GuardBytes, MACAddressReaderWritesSixBytes) {
    Random random(3);
    for (int round = 0; round < 3000; ++round) {
        // Up to 23 characters of hex digits, separators and whitespace. Most of these are not
        // well-formed addresses.
        std::string text = RandomText(random, random() % 24, "0123456789abcdefABCDEF:- \t");
        // On every third round, two hex digits and ":1:2:3:4:" are prefixed. This gives text
        // closer to an address's shape, whatever follows it.
        if (round % 3 == 0) text = RandomText(random, 2, "0123456789ABCDEF") + ":1:2:3:4:" + text;
        // The capacity is exactly six bytes, so any seventh byte written lands in the guard.
        GuardedBuffer address(random, 6, {}, random());
        // Any status will do: the text is random, and only the output is checked.
        (void)TextToMACAddress(text.data(), static_cast<UInt32>(text.size()), address.data());
        ASSERT_TRUE(address.OnlyChanged(6)) << text;
    }
}

TEST(GuardBytes, Base64EncodersWriteWhatTheyCount) {
    Random random(4);
    std::vector<UInt32> lengths;
    // Lengths 0 to 80 cover every remainder modulo 3 many times. The twenty longer lengths
    // exercise longer vector runs.
    for (UInt32 n = 0; n <= 80; ++n) lengths.push_back(n);
    for (int i = 0; i < 20; ++i) lengths.push_back(80 + random() % 2000);
    for (const UInt32 n : lengths) {
        const std::vector<UInt8> data = RandomBytes(random, n);
        const UInt32 size = Base64EncodedSize(n);
        // Capacities run from 0 to eight past the encoded size. They step by one while the size is
        // at most 200 and by 1 to 61 beyond it, which keeps long inputs affordable.
        for (UInt32 capacity = 0; capacity <= size + 8; capacity += size > 200 ? 1 + random() % 61 : 1) {
            GuardedBuffer out(random, capacity, {}, random());
            UInt32 count = 0;
            const SInt32 result = Base64Encode(data.data(), n, capacity, out.data<char>(), &count);
            // One byte short of the encoded size must already give -1. Any capacity at or above it
            // must give the size.
            ASSERT_EQ(result, capacity >= size ? SInt32(size) : -1) << n << " bytes, capacity " << capacity;
            // The count starts at 0, so a failing call that stores no count may change nothing.
            // Whatever count it reports bounds its writes either way.
            ASSERT_TRUE(out.OnlyChanged(count)) << "Base64Encode of " << n << " bytes";
        }
        // Zero, one and three tabs. The buffer is exactly the predicted line size each time.
        for (const UInt32 tabs : {0U, 1U, 3U}) {
            const UInt32 lineSize = Base64EncodedLinesSize(n, tabs);
            GuardedBuffer out(random, lineSize, {}, random());
            UInt32 count = 0;
            Base64EncodeLines(data.data(), n, tabs, out.data<char>(), &count);
            // The reported count must match Base64EncodedLinesSize, so the predicted size and the
            // bytes written cannot drift apart.
            ASSERT_EQ(count, lineSize);
            ASSERT_TRUE(out.OnlyChanged(count)) << "Base64EncodeLines of " << n << " bytes, " << tabs << " tabs";
        }
    }
}

TEST(GuardBytes, Base64DecoderWritesWhatItCounts) {
    Random random(5);
    for (int round = 0; round < 400; ++round) {
        // The first 100 rounds take every length 0 to 99. Later rounds draw lengths 100 to 699.
        const UInt32 n = round < 100 ? UInt32(round) : 100 + random() % 600;
        const std::vector<UInt8> data = RandomBytes(random, n);
        // The text is sized to the exact encoded length, and encoding must fill all of it. A null
        // count pointer is passed because the result already gives the length.
        std::string text(Base64EncodedSize(n), '\0');
        ASSERT_EQ(Base64Encode(data.data(), n, static_cast<UInt32>(text.size()), text.data(), nullptr),
                  static_cast<SInt32>(text.size()));
        // Foreign bytes, a cut-off end or text after the padding on some rounds.
        if (round % 4 == 1) {
            // Three characters go in at random positions, each a newline, space, dash or the byte
            // 0x80.
            for (int i = 0; i < 3; ++i) text.insert(random() % (text.size() + 1), 1, "\n -\x80"[random() % 4]);
        }
        // This drops up to half the text. An 8-character text, for example, loses 0 to 4
        // characters.
        if (round % 4 == 2) text.resize(text.size() - random() % (text.size() / 2 + 1));
        // This appends an equals sign and a second copy, so text follows the padding.
        if (round % 4 == 3) text += "=" + text;
        const UInt32 most = Base64DecodedMaxSize(static_cast<UInt32>(text.size()));
        // Capacities reach 20 past the decoder's maximum. They step by one up to a maximum of 120
        // and by 1 to 37 beyond it.
        for (UInt32 capacity = 0; capacity <= most + 20; capacity += most > 120 ? 1 + random() % 37 : 1) {
            GuardedBuffer out(random, capacity, {}, random());
            UInt32 count = 0;
            const SInt32 result =
                Base64Decode(text.data(), static_cast<UInt32>(text.size()), capacity, out.data(), &count);
            // Only two results are accepted: -1, or a result that agrees with the stored count.
            ASSERT_TRUE(result == -1 || UInt32(result) == count);
            ASSERT_TRUE(out.OnlyChanged(count)) << "Base64Decode of " << text.size() << " characters";
        }
    }
}

TEST(GuardBytes, InPlaceConversionsWriteTheirCount) {
    struct Conversion {
        const char* name;
        std::size_t unit;  // bytes per unit of text; a kAutoLength text ends at a zero unit
        void (*convert)(UInt8* data, UInt32 count);
        UInt32 (*changed)(UInt32 byteCount);  // bytes of a counted text that change
    };
    // For the 16-bit swap, a trailing odd byte is not part of any unit. Seven bytes, for example,
    // allow six to change.
    static constexpr Conversion kConversions[] = {
        {"Latin1ToMacText", 1, [](UInt8* d, UInt32 n) { Latin1ToMacText(reinterpret_cast<char*>(d), n); },
         [](UInt32 n) { return n; }},
        {"MacToLatin1Text", 1, [](UInt8* d, UInt32 n) { MacToLatin1Text(reinterpret_cast<char*>(d), n); },
         [](UInt32 n) { return n; }},
        {"EndianSwapData16Bit", 2, [](UInt8* d, UInt32 n) { EndianSwapData16Bit(d, n); },
         [](UInt32 n) { return n & ~1U; }},
    };
    Random random(6);
    // Every length below 70 is tried, then steps of 1 to 40 up to 299.
    for (UInt32 n = 0; n < 300; n += n < 70 ? 1 : 1 + random() % 40) {
        for (const Conversion& c : kConversions) {
            const std::vector<UInt8> text = RandomBytes(random, n);
            // The counted text is copied in. The shift is kept even for the 16-bit units.
            GuardedBuffer counted(random, n, text, random() & ~1U);
            c.convert(counted.data(), n);
            ASSERT_TRUE(counted.OnlyChanged(c.changed(n))) << c.name << " of " << n << " bytes";

            // Measured to its zero unit, which stays as it is.
            std::vector<UInt8> terminated(n / c.unit * c.unit);
            for (auto& b : terminated) b = static_cast<UInt8>(1 + random() % 255);
            // One zero unit ends the text. With a unit of 2 and n = 7, that gives six bytes then
            // two zeros.
            terminated.insert(terminated.end(), c.unit, 0);
            GuardedBuffer measured(random, terminated.size(), terminated, random() & ~1U);
            c.convert(measured.data(), kAutoLength);
            // Everything before the zero unit may change; the zero unit and everything after it
            // may not. In the example above, that allows six of the eight bytes.
            ASSERT_TRUE(measured.OnlyChanged(terminated.size() - c.unit))
                << c.name << " of " << n << " bytes, measured";
        }
        GuardedBuffer copy(random, n, {}, random());
        const std::vector<UInt8> source = RandomBytes(random, n);
        // The copy reads from a separate source, so only the destination is guarded. An odd
        // trailing byte must stay untouched here as well.
        EndianSwapData16BitCopy(source.data(), n, copy.data());
        ASSERT_TRUE(copy.OnlyChanged(n & ~1U)) << "EndianSwapData16BitCopy of " << n << " bytes";
    }
}

TEST(GuardBytes, LineEndingConversionsWriteTheNewText) {
    Random random(7);
    for (int round = 0; round < 1000; ++round) {
        // Carriage returns and line feeds are listed twice each, so they are drawn twice as often
        // as a or b. This yields lone CRs, lone LFs and CRLF pairs.
        const std::string text = RandomText(random, random() % 40, "ab\r\n\r\n");
        const auto length = static_cast<UInt32>(text.size());
        // The values 0 and 9 lie outside the range from kLineEndingCR to kLineEndingLF that the
        // next line treats as known.
        for (const LineEndingType target : {kLineEndingCR, kLineEndingCRLF, kLineEndingLF, 0, 9}) {
            const bool known = target >= kLineEndingCR && target <= kLineEndingLF;
            const UInt32 size = GetChangedLineEndingsSize(text.data(), length, target);

            // The capacity is the predicted size plus 0 to 3 spare bytes, and the spare bytes must
            // stay untouched.
            GuardedBuffer out(random, size + random() % 4, {}, random());
            // A non-zero start value shows whether the call stores 0 for an unknown target rather
            // than leaving the value alone.
            UInt32 written = 12345;
            ChangeLineEndings(text.data(), length, target, out.data<char>(), &written);
            ASSERT_EQ(written, known ? size : 0);
            ASSERT_TRUE(out.OnlyChanged(written)) << "ChangeLineEndings to " << target << " of " << text.size();

            // In place the text may use the larger of its old and new extent; a NUL
            // after a text given as kAutoLength stays where it is.
            const UInt32 extent = std::max(length, size);
            for (const bool measured : {false, true}) {
                // The measured form carries a NUL after the text. That NUL lies at or past the
                // extent, so OnlyChanged requires it to survive.
                const std::string contents = measured ? text + '\0' : text;
                // The buffer holds at least the extent and the contents, plus 0 to 3 spare bytes.
                GuardedBuffer buffer(random, std::max<std::size_t>(extent, contents.size()) + random() % 4,
                                     AsBytes(contents), random());
                UInt32 newLength = 0;
                ChangeLineEndingsInPlace(buffer.data<char>(), measured ? kAutoLength : length, target, &newLength);
                // In place, the new length must match the size predicted for a separate output,
                // including on unknown targets.
                ASSERT_EQ(newLength, size);
                ASSERT_TRUE(buffer.OnlyChanged(extent)) << "ChangeLineEndingsInPlace to " << target << " of "
                                                        << text.size() << (measured ? ", measured" : "");
            }
        }
    }
}

// An edit in place may rewrite any byte of the old string and its NUL (removing
// articles works in two passes over it), and the new string with its NUL.
TEST(GuardBytes, StringEditsStayInTheOldOrTheNewString) {
    struct Edit {
        const char* name;
        std::size_t room;  // bytes the buffer needs beyond the string's length
        void (*edit)(char* s);
    };
    static constexpr Edit kEdits[] = {
        {"StringRemoveSet", 1, [](char* s) { StringRemoveSet(s, "- "); }},
        {"StringRemoveNotSet", 1, [](char* s) { StringRemoveNotSet(s, "abThe"); }},
        {"StringRemoveArticles", 1, [](char* s) { StringRemoveArticles(s); }},
        {"StringRearrangeArticles", 2, [](char* s) { StringRearrangeArticles(s); }},
    };
    // These are articles in several cases, a word, separators and whitespace, so edits meet
    // leading and trailing articles, comma forms and empty results.
    static constexpr const char* kWords[] = {"The", "the", "A", "an", "AN", "Beatles", "b-a", ",", ", ", " ", "\t"};
    Random random(8);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Zero to five words are joined with no separator added, so words run together as well as
        // apart.
        for (int words = random() % 6; words > 0; --words) text += kWords[random() % std::size(kWords)];
        for (const Edit& e : kEdits) {
            // The string is copied into a buffer exactly `room` bytes larger than its length. The
            // temporary string lives until the constructor has copied it.
            GuardedBuffer buffer(random, text.size() + e.room, AsBytes(std::string(text) + '\0'), random());
            e.edit(buffer.data<char>());
            // The length is bounded by the capacity. It equals the capacity only when no NUL
            // remains anywhere in the buffer.
            const std::size_t length = strnlen(buffer.data<char>(), static_cast<UInt32>(buffer.capacity()));
            ASSERT_LT(length, buffer.capacity()) << e.name << " of «" << text << "» left no NUL";
            // The longer of the old and new strings, plus a NUL. An old length of 10 and a new
            // length of 12 allow 13 bytes.
            ASSERT_TRUE(buffer.OnlyChanged(std::max(length, text.size()) + 1)) << e.name << " of «" << text << "»";
        }
    }
}

TEST(GuardBytes, BlockOperationsWriteTheirBlocks) {
    struct BlockWriter {
        const char* name;
        void (*write)(UInt8* block, UInt32 count, Random& random);
    };
    static constexpr BlockWriter kWriters[] = {
        {"BlockSet", [](UInt8* b, UInt32 n, Random& r) { BlockSet(b, n, int(r() % 256)); }},
        {"BlockClear", [](UInt8* b, UInt32 n, Random&) { BlockClear(b, n); }},
        {"MemTrash", [](UInt8* b, UInt32 n, Random&) { MemTrash(n, b); }},
        {"BlockFill",
         [](UInt8* b, UInt32 n, Random& r) {
             // Patterns of 1 to 9 bytes. Most of them do not divide the block size evenly.
             const std::vector<UInt8> pattern = RandomBytes(r, 1 + r() % 9);
             BlockFill(pattern.data(), UInt32(pattern.size()), b, n);
         }},
        {"MemFill",
         [](UInt8* b, UInt32 n, Random& r) {
             const std::vector<UInt8> pattern = RandomBytes(r, 1 + r() % 9);
             MemFill(UInt32(pattern.size()), pattern.data(), n, b);
         }},
        {"BlockReverse", [](UInt8* b, UInt32 n, Random&) { BlockReverse(b, n); }},
        {"MemReverse", [](UInt8* b, UInt32 n, Random&) { MemReverse(b, n); }},
        {"MemReverseCopy", [](UInt8* b, UInt32 n, Random& r) { MemReverseCopy(RandomBytes(r, n).data(), n, b); }},
    };
    Random random(9);
    // Every size below 100 is tried, then steps of 1 to 97 up to 1199.
    for (UInt32 n = 0; n < 1200; n += n < 100 ? 1 : 1 + random() % 97) {
        for (const BlockWriter& w : kWriters) {
            // Random contents let reversal and swapping change the bytes they are allowed to, even
            // though no change is required.
            GuardedBuffer block(random, n, RandomBytes(random, n), random());
            w.write(block.data(), n, random);
            ASSERT_TRUE(block.OnlyChanged(n)) << w.name << " of " << n << " bytes";
        }
        GuardedBuffer first(random, n, {}, random());
        GuardedBuffer second(random, n, {}, random());
        BlockSwap(first.data(), second.data(), n);
        // Each buffer is checked on its own; either one changing past n fails the assertion.
        ASSERT_TRUE(first.OnlyChanged(n) && second.OnlyChanged(n)) << "BlockSwap of " << n << " bytes";
    }
}

TEST(GuardBytes, IndexedBlockOperationsWriteTheirElements) {
    Random random(10);
    for (int round = 0; round < 2000; ++round) {
        // Element sizes run 1 to 12 and counts 0 to 11, so empty arrays and single elements occur.
        const UInt32 size = 1 + random() % 12;
        const UInt32 count = random() % 12;
        // The product is taken in size_t so it cannot wrap.
        GuardedBuffer array(random, std::size_t{size} * count, {}, random());
        BlockReverseIndexed(array.data(), size, count);
        ASSERT_TRUE(array.OnlyChanged(std::size_t{size} * count)) << "BlockReverseIndexed " << size << " x " << count;
        // Swapping needs at least one element, and random() % 0 would divide by zero.
        if (count == 0) continue;
        const UInt32 i = random() % count;
        // j may equal i, which swaps an element with itself.
        const UInt32 j = random() % count;
        GuardedBuffer pair(random, std::size_t{size} * count, {}, random());
        BlockSwapIndexed(pair.data(), size, i, j);
        // Each chosen element's bytes may change. With a size of 3, i = 1 and j = 4, that is bytes
        // 3 to 5 and 12 to 14.
        ASSERT_TRUE(pair.OnlyChanged({{i * size, (i + 1) * size}, {j * size, (j + 1) * size}}))
            << "BlockSwapIndexed " << size << " x " << count << " of " << i << " and " << j;
    }
}

TEST(GuardBytes, PackersWriteTheRecordTheyCount) {
    Random random(11);
    for (int round = 0; round < 1500; ++round) {
        const auto value = static_cast<UInt32>(random());
        const std::vector<UInt8> run = RandomBytes(random, random() % 20);
        const auto runLength = static_cast<UInt32>(run.size());
        const std::string text = RandomText(random, random() % 20, "abc xyz");
        const UInt32 integerCount = random() % 9;

        UInt32 size = 0;
        // PackedSize takes the same arguments as Pack, so the record's size is known before any
        // buffer exists.
        ASSERT_EQ(PackedSize(&size, "b h w i n s", value, value, value, integerCount, value, runLength, run.data(),
                             text.c_str()),
                  kNoErr);
        // The buffer is exactly the predicted size, so a byte past it lands in the guard.
        GuardedBuffer record(random, size, {}, random());
        UInt32 written = 0;
        ASSERT_EQ(Pack(record.data(), size, &written, "b h w i n s", value, value, value, integerCount, value,
                       runLength, run.data(), text.c_str()),
                  kNoErr);
        ASSERT_EQ(written, size);
        ASSERT_TRUE(record.OnlyChanged(written)) << "Pack";

        // Counts from -1 to 5. Only 1 through 4 may write, and then only as many bytes as the
        // result reports; every other count must leave the field untouched.
        for (const SInt32 count : {-1, 0, 1, 2, 3, 4, 5}) {
            GuardedBuffer field(random, 8, {}, random());
            const SInt32 result = PackN(field.data(), count, value);
            ASSERT_TRUE(field.OnlyChanged(count >= 1 && count <= 4 ? std::size_t(result) : 0)) << "PackN " << count;
        }

        // Every PackData letter that writes, then a record cut short by an unknown letter.
        std::vector<UInt8> pascal = {static_cast<UInt8>(text.size())};
        pascal.insert(pascal.end(), text.begin(), text.end());
        // The expected size follows the format letter by letter: 1 for b, 2 each for h and H, 3
        // each for t and T, 4 each for w and W, 9 each for 9 and (, the run once each for n, N and
        // l, the Pascal string, and the text with its NUL.
        const std::size_t dataSize =
            1 + 2 + 2 + 3 + 3 + 4 + 4 + 9 + 9 + 3 * runLength + pascal.size() + text.size() + 1;
        const std::vector<UInt8> nine = RandomBytes(random, 9);
        GuardedBuffer data(random, dataSize, {}, random());
        const SInt32 result = PackData(data.data(), "bhHtTwW9(nNlps", value, value, value, value, value, value, value,
                                       nine.data(), nine.data(), runLength, run.data(), runLength, run.data(),
                                       runLength, run.data(), pascal.data(), text.c_str());
        ASSERT_EQ(result, SInt32(dataSize));
        ASSERT_TRUE(data.OnlyChanged(std::size_t(result))) << "PackData";
        GuardedBuffer cut(random, 8, {}, random());
        // The letters before the unknown one may still be written. The result for the whole call
        // must be -1.
        ASSERT_EQ(PackData(cut.data(), "bh?w", value, value, value), -1);
        // Only b and h, one and two bytes, may be written before the unknown letter stops the
        // record.
        ASSERT_TRUE(cut.OnlyChanged(3)) << "PackData with an unknown letter";
    }
}

TEST(GuardBytes, UnpackDataStoresWithinEachCapacity) {
    Random random(12);
    for (int round = 0; round < 1500; ++round) {
        const std::vector<UInt8> run = RandomBytes(random, random() % 12);
        const auto n = static_cast<UInt32>(run.size());
        const std::vector<UInt8> nine = RandomBytes(random, 9);
        const std::string text = RandomText(random, random() % 12, "abc");
        const UInt32 field = random() % 12;  // the "S" field: text, then NULs
        std::vector<UInt8> pascal = {static_cast<UInt8>(text.size())};
        pascal.insert(pascal.end(), text.begin(), text.end());
        // Room for three runs, nine bytes, the Pascal string, the text with its NUL, then the S
        // field. The vector starts zeroed, so the field is NUL-padded.
        std::vector<UInt8> record(3 * n + 9 + pascal.size() + text.size() + 1 + field);
        const SInt32 packed = PackData(record.data(), "nNl9ps", n, run.data(), n, run.data(), n, run.data(),
                                       nine.data(), pascal.data(), text.c_str());
        // As much of the text as fits goes at the field's start. With the text "abcab" and a field
        // of 3, the field holds "abc". A field of 8 holds "abcab" and three NULs.
        std::copy_n(text.begin(), std::min<std::size_t>(text.size(), field), record.begin() + packed);

        // Capacities of 0 to 15, shared by the p, s and S outputs. Many are smaller than the text.
        const UInt32 capacity = random() % 16;
        // Whole records and cut ones: a cut record stores less, never more.
        const auto size = static_cast<UInt32>(random() % 3 == 0 ? random() % (record.size() + 1) : record.size());
        const bool whole = size == record.size();
        GuardedBuffer counted(random, n, {}, random());
        GuardedBuffer reversed(random, n, {}, random());
        GuardedBuffer latin(random, n, {}, random());
        GuardedBuffer fixed(random, 9, {}, random());
        GuardedBuffer pascalOut(random, capacity, {}, random());
        GuardedBuffer stringOut(random, capacity, {}, random());
        GuardedBuffer fieldOut(random, capacity, {}, random());
        const SInt32 result = UnpackData(size, record.data(), "nNl9psS", n, counted.data(), n, reversed.data(), n,
                                         latin.data(), fixed.data(), capacity, pascalOut.data(), capacity,
                                         stringOut.data<char>(), field, capacity, fieldOut.data<char>());
        // A whole record must report its full length, and any cut must report -1.
        ASSERT_EQ(result, whole ? SInt32(record.size()) : -1);
        const std::string trace = "run " + std::to_string(n) + ", text " + std::to_string(text.size()) + ", field " +
                                  std::to_string(field) + ", capacity " + std::to_string(capacity) + ", size " +
                                  std::to_string(size);
        // Counted and fixed outputs may change their full size, whether the record was whole or
        // cut.
        ASSERT_TRUE(counted.OnlyChanged(n) && reversed.OnlyChanged(n) && latin.OnlyChanged(n) && fixed.OnlyChanged(9))
            << trace;
        // Text that a non-empty capacity can hold alongside one more byte. A 7-character text with
        // a capacity of 5 keeps 4.
        const std::size_t kept = std::min<std::size_t>(text.size(), capacity == 0 ? 0 : capacity - 1);
        // A whole record allows the kept text and one byte more. A cut record may touch the whole
        // capacity but nothing past it.
        ASSERT_TRUE(pascalOut.OnlyChanged(capacity == 0 ? 0 : (whole ? kept + 1 : capacity))) << "p, " << trace;
        // The text and its NUL, or the whole capacity if that is smaller. For a cut record, the
        // whole capacity may change.
        ASSERT_TRUE(stringOut.OnlyChanged(whole ? std::min<std::size_t>(text.size() + 1, capacity) : capacity))
            << "s, " << trace;
        // Field text is limited three ways: by the text, by the field's width and by a non-empty
        // capacity less one.
        const std::size_t fieldText = std::min<std::size_t>({text.size(), field, capacity == 0 ? 0 : capacity - 1});
        ASSERT_TRUE(fieldOut.OnlyChanged(capacity == 0 ? 0 : (whole ? fieldText + 1 : capacity))) << "S, " << trace;
    }
}

TEST(GuardBytes, UnpackStoresWholeVariablesOnly) {
    Random random(13);
    for (int round = 0; round < 1500; ++round) {
        const auto value = static_cast<UInt32>(random());
        const UInt32 integerCount = random() % 9;
        const std::vector<UInt8> run = RandomBytes(random, random() % 10);
        const auto runLength = static_cast<UInt32>(run.size());
        const std::string text = RandomText(random, random() % 10, "abc");
        // Sixty-four bytes hold the largest record these inputs produce.
        std::vector<UInt8> record(64);
        UInt32 size = 0;
        ASSERT_EQ(Pack(record.data(), 64, &size, "b h w i n s", value, value, value, integerCount, value, runLength,
                       run.data(), text.c_str()),
                  kNoErr);
        // On half the rounds, the record is cut to 0 up to its full size.
        size = random() % 2 == 0 ? size : random() % (size + 1);

        // Each destination is a variable of exactly its type, at its type's alignment.
        GuardedBuffer byte(random, sizeof(UInt8), {}, random());
        // Shifts are masked to multiples of 2, 4 and 8 to match each variable's type.
        GuardedBuffer half(random, sizeof(UInt16), {}, random() & ~1U);
        GuardedBuffer word(random, sizeof(UInt32), {}, random() & ~3U);
        GuardedBuffer integer(random, sizeof(UInt32), {}, random() & ~3U);
        GuardedBuffer bytes(random, sizeof(const UInt8*), {}, random() & ~7U);
        GuardedBuffer string(random, sizeof(const char*), {}, random() & ~7U);
        GuardedBuffer length(random, sizeof(UInt32), {}, random() & ~3U);
        // Any status will do: the record is random, and only the outputs are checked.
        (void)Unpack(record.data(), size, "b h w i n s", byte.data(), half.data<UInt16>(), word.data<UInt32>(),
                     integerCount, integer.data<UInt32>(), runLength, bytes.data<const UInt8*>(),
                     string.data<const char*>(), length.data<UInt32>());
        // A variable may be written in full or not at all. A byte outside it changing fails.
        for (const GuardedBuffer* variable : {&byte, &half, &word, &integer, &bytes, &string, &length}) {
            ASSERT_TRUE(variable->OnlyChanged(variable->capacity())) << "i count " << integerCount << ", size " << size;
        }
    }
}

TEST(GuardBytes, ProbesCopyTheNameOrTheVersionOnly) {
    Random random(14);
    // This clears any Carbon state left by earlier tests before the first record is installed.
    ResetCarbonState();
    for (UInt32 length = 0; length <= 255; ++length) {
        // The name never exceeds the record's field, whatever length byte is written later.
        const std::string name = RandomText(random, std::min(length, kMultiUserNameMaxLength), "abcXYZ ");
        Handle record = NewMultiUserRecord({5, 1, 2, name.c_str()});
        ASSERT_NE(record, nullptr);
        // A length byte beyond the name field still copies no more than it says.
        (*record)[kMultiUserNameOffset] = static_cast<char>(length);
        // The record's address is stored as the Gestalt value under this selector before the probe
        // runs.
        ASSERT_EQ(SetGestaltValue(MakeOSType("mfdr"), reinterpret_cast<long>(record)), 0);
        GuardedBuffer out(random, 256, {}, random());
        ASSERT_EQ(GetLoggedInUserName(out.data()), 1);
        // The length byte and that many characters may change. A length of 255 allows all 256
        // bytes.
        ASSERT_TRUE(out.OnlyChanged(length + 1)) << "GetLoggedInUserName of " << length << " characters";
        // State is reset before the record is disposed, so the Gestalt value no longer holds the
        // record's address when it is disposed.
        ResetCarbonState();
        DisposeMultiUserRecord(record);
    }

    MPLibraryDescription library{false, "2.1", 0x102, 3, 4, 0x1FF};
    for (const bool ready : {false, true}) {
        // The routine is marked present on both passes, so only the library's fullyInitialized
        // flag decides the outcome.
        SetRoutinePresent(WeakRoutine::kMPIsFullyInitialized, true);
        library.fullyInitialized = ready;
        SetMPLibrary(&library);
        GuardedBuffer version(random, 4, {}, random());
        // The probe must report 1 when the library is ready and 0 when it is not.
        ASSERT_EQ(HasMultiprocessingServices(version.data()), ready ? 1 : 0);
        // When the library is not ready, the probe must leave all four version bytes untouched.
        ASSERT_TRUE(version.OnlyChanged(ready ? 4 : 0)) << "HasMultiprocessingServices";
    }
    // This leaves no installed library behind for later tests.
    ResetCarbonState();
}

}  // namespace
}  // namespace keelward
