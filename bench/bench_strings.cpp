// UTF-8 validation, UTF-8/UTF-16 conversion and line endings, side by side with ICU,
// with simdutf at the level Keelward runs at (when libkwpeers.so is found, see
// PeerLibraries.h) and with the copying conversion. Prints the speed ratios at the end.
#include <keelward/strings/Strings.h>

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchmarkRatios.h"
#include "PeerLibraries.h"

namespace {

using keelward::UInt32;
using keelward::UniChar;

// 1 MiB is the size every text is built around, and the line-ending texts are exactly this long.
constexpr size_t kTextBytes = 1 << 20;

// English-like ASCII prose in lines of 40 to 100 characters ended by LF.
std::string MakeASCII() {
    // Seed 1 fixes the prose. After each word a new limit of 40 to 99 is drawn, and the line ends
    // with LF once its length passes that limit.
    std::mt19937 rng(1);
    const char* const words[] = {"the", "quick",    "brown",    "fox",      "jumps", "over", "lazy", "dog",
                                 "and", "firmware", "password", "security", "mode",  "of",   "a",    "machine"};
    std::string s;
    size_t lineStart = 0;
    while (s.size() < kTextBytes) {
        s += words[rng() % std::size(words)];
        if (s.size() - lineStart > 40 + rng() % 60) {
            s += '\n';
            lineStart = s.size();
        } else {
            s += ' ';
        }
    }
    // Cutting to exactly 1 MiB may split the last word, but the text remains pure ASCII.
    s.resize(kTextBytes);
    return s;
}

// About 30% of the characters take 2 to 4 bytes (accented Latin, Cyrillic, CJK, emoji).
std::string MakeMixed() {
    // Seed 2 fixes the text. In the ASCII branch one draw in nine gives a space; otherwise a
    // second draw picks a lowercase letter.
    std::mt19937 rng(2);
    const char* const multi[] = {"\xC3\xA9",     "\xC3\xBC",     "\xD0\xB6",     "\xD0\xB8",
                                 "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xE6\x96\x87", "\xF0\x9F\x98\x80"};
    std::string s;
    // Stopping below kTextBytes - 4 lets the last append of at most four bytes finish, so the
    // length ends between kTextBytes - 4 and kTextBytes - 1 and no character is cut.
    while (s.size() < kTextBytes - 4) {
        if (rng() % 100 < 30) {
            s += multi[rng() % std::size(multi)];
        } else {
            s += static_cast<char>(rng() % 9 == 0 ? ' ' : 'a' + rng() % 26);
        }
    }
    return s;
}

// The ASCII prose with one accented letter at its end, which the conversions learn
// only after they have converted the rest.
std::string MakeASCIIThenAccent() {
    std::string s = MakeASCII();
    // The last two bytes are replaced by a two-byte sequence, so the length stays 1 MiB and that
    // sequence is the only non-ASCII in the text.
    s.replace(s.size() - 2, 2, "\xC3\xA9");
    return s;
}

// The code point's range picks the encoded length. For example, 0x4E00 takes the three-byte
// branch: 0xE0 | 4 = 0xE4, 0x80 | 0x38 = 0xB8, 0x80 | 0 = 0x80.
void AppendUTF8(std::string& s, UInt32 c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Words of `letters` (code points drawn from [first, first + span)) between spaces and
// the odd ASCII punctuation, or with `fourPercent` of the characters emoji and the
// rest of each length in turn. Cut at a character boundary just under 1 MiB.
std::string MakeWords(unsigned seed, UInt32 first, UInt32 span, unsigned fourPercent) {
    // Each word has 2 to 8 characters. span is read only when fourPercent is 0, so the (0, 0)
    // range given for the emoji text is never drawn from.
    std::mt19937 rng(seed);
    const auto draw = [&rng](UInt32 below) { return static_cast<UInt32>(rng() % below); };
    std::string s;
    while (s.size() < kTextBytes - 16) {
        const unsigned length = 2 + rng() % 7;
        for (unsigned k = 0; k < length; ++k) {
            if (fourPercent != 0) {
                const unsigned roll = rng() % 100;
                // An emoji comes from 0x1F300 + [0, 0x350), so it always takes four bytes.
                if (roll < fourPercent) {
                    AppendUTF8(s, 0x1F300 + draw(0x350));
                } else {
                    // All three candidates are drawn on every pass, and roll % 3 picks one: an
                    // ASCII letter, a two-byte code point (at most 0x27F) or a three-byte one
                    // (0x4E00 to 0x9DFF).
                    const UInt32 kinds[] = {'a' + draw(26), 0xC0 + draw(0x1C0), 0x4E00 + draw(0x5000)};
                    AppendUTF8(s, kinds[roll % 3]);
                }
            } else {
                AppendUTF8(s, first + draw(span));
            }
        }
        // Texts end only after a whole word and its separator, so no character is cut.
        s += rng() % 8 == 0 ? ", " : " ";
    }
    return s;
}

// The texts the rows run on, by their benchmark argument.
enum TextKind : int { kASCII, kMixed, kASCIIThenAccent, kTwoByte, kThreeByte, kFourByte, kTextKinds };

// All six texts are built together on the first call. The array's order must follow TextKind, and
// kind must lie in [0, kTextKinds).
const std::string& Text(int kind) {
    static const std::string texts[kTextKinds] = {
        MakeASCII(),
        MakeMixed(),
        MakeASCIIThenAccent(),
        MakeWords(3, 0xC0, 0x180, 0),     // Latin letters beyond ASCII: two bytes each
        MakeWords(4, 0x4E00, 0x5000, 0),  // CJK ideographs: three bytes each
        MakeWords(5, 0, 0, 40),           // 40 % emoji, four bytes each
    };
    return texts[kind];
}

// Each UTF-8 byte yields at most one UTF-16 unit (four bytes yield two), so utf8.size() units
// always suffice. Any ICU failure aborts. A new vector is built on each call, so callers build it
// before their timed loop.
std::vector<UniChar> TextUTF16(int kind) {
    const std::string& utf8 = Text(kind);
    std::vector<UniChar> units(utf8.size());
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &error);
    if (U_FAILURE(error)) std::abort();
    units.resize(static_cast<size_t>(length));
    return units;
}

// The labels follow TextKind's order. They are shown beside each row and name the simdutf ratios.
const char* KindLabel(int kind) {
    constexpr const char* kLabels[kTextKinds] = {"ascii",          "mixed30",      "ascii, then one accent",
                                                 "2-byte letters", "3-byte (CJK)", "40% 4-byte"};
    return kLabels[kind];
}

void SetThroughput(benchmark::State& state, size_t bytes, int kind) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.SetLabel(KindLabel(kind));
}

// ---------------------------------------------------------------------------------
// UTF-8 validation

void BM_UTF8Valid(benchmark::State& state) {
    // range(0) picks the text, so DenseRange(0, 5) covers every kind.
    const std::string& s = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(keelward::UTF8Valid(s.data(), static_cast<UInt32>(s.size())));
    }
    SetThroughput(state, s.size(), static_cast<int>(state.range(0)));
}

// With no destination, ICU only measures the output and checks the input. The error is reset on
// every pass because ICU returns at once when handed an error that is already set.
void BM_ICU_FromUTF8Preflight(benchmark::State& state) {
    const std::string& s = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = 0;
        u_strFromUTF8(nullptr, 0, &length, s.data(), static_cast<int32_t>(s.size()), &error);
        benchmark::DoNotOptimize(length);
    }
    SetThroughput(state, s.size(), static_cast<int>(state.range(0)));
}

// ---------------------------------------------------------------------------------
// UTF-8 to UTF-16: the library sizes, allocates and converts; ICU is given both its
// ways to reach the same exact-size result (preflight, allocate, convert) and its best
// case (convert into a buffer allocated once, of the largest possible size).

void BM_UTF8toUTF16(benchmark::State& state) {
    // Flags of 0 ask for the library's default conversion. The result is malloc-style memory,
    // freed inside the loop so allocation is timed too, and any failure aborts the run.
    const std::string& s = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        UniChar* out = nullptr;
        UInt32 length = 0;
        if (keelward::UTF8toUTF16(s.data(), static_cast<UInt32>(s.size()), 0, &out, &length) != 0) std::abort();
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetThroughput(state, s.size(), static_cast<int>(state.range(0)));
}

// The preflight leaves an overflow error, which must be cleared before the real call. The +1 unit
// holds ICU's terminator, so this result matches the library's exact size.
void BM_ICU_FromUTF8Exact(benchmark::State& state) {
    const std::string& s = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = 0;
        u_strFromUTF8(nullptr, 0, &length, s.data(), static_cast<int32_t>(s.size()), &error);
        auto* out = static_cast<UChar*>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(UChar)));
        error = U_ZERO_ERROR;
        u_strFromUTF8(out, length + 1, &length, s.data(), static_cast<int32_t>(s.size()), &error);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetThroughput(state, s.size(), static_cast<int>(state.range(0)));
}

// s.size() + 1 units is the largest UTF-16 result 1 MiB of UTF-8 can need, allocated once outside
// the loop.
void BM_ICU_FromUTF8Preallocated(benchmark::State& state) {
    const std::string& s = Text(static_cast<int>(state.range(0)));
    std::vector<UChar> out(s.size() + 1);
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = 0;
        u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, s.data(), static_cast<int32_t>(s.size()),
                      &error);
        benchmark::DoNotOptimize(out.data());
    }
    SetThroughput(state, s.size(), static_cast<int>(state.range(0)));
}

// ---------------------------------------------------------------------------------
// UTF-16 to UTF-8

void BM_UTF16toUTF8(benchmark::State& state) {
    // The UTF-16 input is built before timing. Throughput counts the UTF-8 bytes, so both
    // directions report the same text size.
    const std::vector<UniChar> units = TextUTF16(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        char* out = nullptr;
        UInt32 length = 0;
        if (keelward::UTF16toUTF8(units.data(), static_cast<UInt32>(units.size()), 0, &out, &length) != 0) {
            std::abort();
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetThroughput(state, Text(static_cast<int>(state.range(0))).size(), static_cast<int>(state.range(0)));
}

// ICU's UTF-16 to UTF-8 conversion follows the same preflight, allocate and convert pattern as
// BM_ICU_FromUTF8Exact.
void BM_ICU_ToUTF8Exact(benchmark::State& state) {
    const std::vector<UniChar> units = TextUTF16(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = 0;
        u_strToUTF8(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()), &error);
        auto* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        error = U_ZERO_ERROR;
        u_strToUTF8(out, length + 1, &length, units.data(), static_cast<int32_t>(units.size()), &error);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetThroughput(state, Text(static_cast<int>(state.range(0))).size(), static_cast<int>(state.range(0)));
}

// A UTF-16 unit yields at most three UTF-8 bytes (a surrogate pair, two units, yields four), so
// units.size() * 3 + 1 bytes is always enough.
void BM_ICU_ToUTF8Preallocated(benchmark::State& state) {
    const std::vector<UniChar> units = TextUTF16(static_cast<int>(state.range(0)));
    std::string out(units.size() * 3 + 1, '\0');
    for (auto _ : state) {
        UErrorCode error = U_ZERO_ERROR;
        int32_t length = 0;
        u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                    static_cast<int32_t>(units.size()), &error);
        benchmark::DoNotOptimize(out.data());
    }
    SetThroughput(state, Text(static_cast<int>(state.range(0))).size(), static_cast<int>(state.range(0)));
}

// ---------------------------------------------------------------------------------
// simdutf at Keelward's level: validation, and each conversion as the library does it
// (size, allocate, convert).

const keelward::bench::PeerLibraries* PeersOrSkip(benchmark::State& state) {
    // Get returns null when the peer library is not loaded. The row is then marked skipped, and
    // the caller must return before timing.
    const keelward::bench::PeerLibraries* peers = keelward::bench::PeerLibraries::Get();
    if (peers == nullptr) state.SkipWithError("libkwpeers.so not loaded");
    return peers;
}

void BM_Simdutf_UTF8Valid(benchmark::State& state) {
    const auto* peers = PeersOrSkip(state);
    if (peers == nullptr) return;
    const std::string& s = Text(static_cast<int>(state.range(0)));
    // Passing peers->level keeps simdutf at the same level Keelward runs at.
    for (auto _ : state) benchmark::DoNotOptimize(peers->utf8Validate(peers->level, s.data(), s.size()));
    SetThroughput(state, s.size(), static_cast<int>(state.range(0)));
}

void BM_Simdutf_UTF8toUTF16(benchmark::State& state) {
    const auto* peers = PeersOrSkip(state);
    if (peers == nullptr) return;
    const std::string& s = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // As in the library, the result length is found first and an exact block is allocated. A
        // count that differs aborts, and the terminator fills the extra unit.
        const size_t units = peers->utf16LengthFromUTF8(peers->level, s.data(), s.size());
        auto* out = static_cast<std::uint16_t*>(std::malloc((units + 1) * sizeof(std::uint16_t)));
        if (peers->utf8ToUTF16LE(peers->level, s.data(), s.size(), out) != units) std::abort();
        out[units] = 0;
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetThroughput(state, s.size(), static_cast<int>(state.range(0)));
}

void BM_Simdutf_UTF16toUTF8(benchmark::State& state) {
    const auto* peers = PeersOrSkip(state);
    if (peers == nullptr) return;
    const std::vector<UniChar> units = TextUTF16(static_cast<int>(state.range(0)));
    const auto* in = reinterpret_cast<const std::uint16_t*>(units.data());
    for (auto _ : state) {
        const size_t bytes = peers->utf8LengthFromUTF16LE(peers->level, in, units.size());
        auto* out = static_cast<char*>(std::malloc(bytes + 1));
        if (peers->utf16LEToUTF8(peers->level, in, units.size(), out) != bytes) std::abort();
        out[bytes] = 0;
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetThroughput(state, Text(static_cast<int>(state.range(0))).size(), static_cast<int>(state.range(0)));
}

// Before any timing: both libraries must tell valid text from faulty alike and convert
// it to the same units and bytes, on every text and on faulty copies of some.
bool SameResultsAsSimdutf(const keelward::bench::PeerLibraries& peers) {
    // Each text is tried as it is, with a 0x80 byte inserted at its middle, and with its last byte
    // removed. The third case resets from the original, so it does not also carry the inserted
    // byte.
    bool same = true;
    const auto differ = [&same](const char* what, int kind) {
        std::fprintf(stderr, "simdutf and Keelward differ: %s, %s\n", what, KindLabel(kind));
        same = false;
    };
    for (int kind = 0; kind < kTextKinds; ++kind) {
        std::string text = Text(kind);
        for (int fault = 0; fault < 3; ++fault) {
            // A stray continuation byte, and a text cut inside its last character.
            if (fault == 1) text.insert(text.size() / 2, 1, '\x80');
            if (fault == 2) text = Text(kind).substr(0, Text(kind).size() - 1);
            // When the last byte is ASCII, dropping it leaves valid text, so that case is skipped.
            if (fault == 2 && static_cast<unsigned char>(Text(kind).back()) < 0x80) continue;
            // UTF8Valid returns 0 for valid text, while simdutf's validator returns nonzero, hence
            // the two opposite tests.
            const bool valid = keelward::UTF8Valid(text.data(), static_cast<UInt32>(text.size())) == 0;
            if (valid != (peers.utf8Validate(peers.level, text.data(), text.size()) != 0)) differ("validity", kind);
            // Only the original text should pass, and both faulty copies should fail.
            if (valid != (fault == 0)) differ("validity of a known text", kind);
            UniChar* ours = nullptr;
            UInt32 length = 0;
            // Little-endian output makes the units byte-for-byte comparable with simdutf's
            // UTF-16LE.
            const bool converted = keelward::UTF8toUTF16(text.data(), static_cast<UInt32>(text.size()),
                                                         keelward::kUTF16LittleEndian, &ours, &length) == 0;
            std::vector<std::uint16_t> theirs(text.size() + 1);
            const size_t written = peers.utf8ToUTF16LE(peers.level, text.data(), text.size(), theirs.data());
            // simdutf's written count of 0 is taken as its refusal. When both converted, the
            // lengths and all 2 * written bytes must match.
            if (converted != (written != 0) ||
                (converted && (written != length || std::memcmp(ours, theirs.data(), 2 * written) != 0))) {
                differ("UTF-8 to UTF-16", kind);
            }
            std::free(ours);
        }
        const std::vector<UniChar> units = TextUTF16(kind);
        char* bytes = nullptr;
        UInt32 length = 0;
        // When Keelward refuses, continue skips the comparison and the free, since no bytes were
        // returned.
        if (keelward::UTF16toUTF8(units.data(), static_cast<UInt32>(units.size()), 0, &bytes, &length) != 0) {
            differ("UTF-16 to UTF-8 (Keelward refused)", kind);
            continue;
        }
        std::string theirs(units.size() * 3, '\0');
        const size_t written = peers.utf16LEToUTF8(peers.level, reinterpret_cast<const std::uint16_t*>(units.data()),
                                                   units.size(), theirs.data());
        // The UTF-8 must also match the original text exactly, so the round trip through UTF-16 is
        // checked as well.
        if (written != length || std::memcmp(bytes, theirs.data(), length) != 0 ||
            Text(kind) != theirs.substr(0, written)) {
            differ("UTF-16 to UTF-8", kind);
        }
        std::free(bytes);
    }
    return same;
}

// ---------------------------------------------------------------------------------
// The ceiling of the ASCII rows: AVX-512 loops that widen the 1 MiB of ASCII into a new
// block from malloc, as the conversion's result is, or narrow its UTF-16 form back,
// and do nothing else. The lengths are multiples of 32.

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512bw"))) void Widen(const char* in, std::size_t n, UniChar* out) {
    // Each step zero-extends 32 bytes into 32 units (64 bytes). n must be a multiple of 32, or the
    // last load reads past the text.
    for (std::size_t i = 0; i < n; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        _mm512_storeu_si512(out + i, _mm512_cvtepu8_epi16(bytes));
    }
}

// The all-ones mask keeps all 32 lanes, and each unit is cut to its low byte, which reproduces the
// text only when every unit is ASCII.
__attribute__((target("avx512f,avx512bw"))) void Narrow(const UniChar* in, std::size_t n, char* out) {
    for (std::size_t i = 0; i < n; i += 32) {
        const __m512i units = _mm512_loadu_si512(in + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_maskz_cvtepi16_epi8(~0u, units));
    }
}

// The ceiling of any validator: an AVX-512 loop that reads every byte of the text once,
// four registers a step, and only tells whether one has its top bit set.
__attribute__((target("avx512f,avx512bw"))) bool AnyHighBit(const char* in, std::size_t n) {
    // Four accumulators take 256 bytes per step, so n must be a multiple of 256. The final mask
    // collects every byte's top bit.
    __m512i any[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    for (std::size_t i = 0; i < n; i += 256) {
        for (int k = 0; k < 4; ++k)
            any[k] = _mm512_or_si512(any[k], _mm512_loadu_si512(in + i + static_cast<std::size_t>(64 * k)));
    }
    const __m512i all = _mm512_or_si512(_mm512_or_si512(any[0], any[1]), _mm512_or_si512(any[2], any[3]));
    return _mm512_movepi8_mask(all) != 0;
}

// The CPU check must come before any call to the AVX-512 functions. The mixed text is 1,048,572 to
// 1,048,575 bytes long, which rounds down to 4095 * 256 = 1,048,320 read and reported.
void BM_ReadText(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx512bw")) {
        state.SkipWithError("no AVX-512");
        return;
    }
    const int kind = static_cast<int>(state.range(0));
    const std::string& s = Text(kind);
    const std::size_t whole = s.size() / 256 * 256;
    for (auto _ : state) benchmark::DoNotOptimize(AnyHighBit(s.data(), whole));
    SetThroughput(state, whole, kind);
}

void BM_WidenIntoNewBlock(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx512bw")) {
        state.SkipWithError("no AVX-512");
        return;
    }
    // Text(0) is exactly 1 MiB, a multiple of 32. The extra unit and the per-iteration malloc
    // mirror the conversion's terminated result.
    const std::string& s = Text(0);
    for (auto _ : state) {
        auto* out = static_cast<UniChar*>(std::malloc((s.size() + 1) * sizeof(UniChar)));
        Widen(s.data(), s.size(), out);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetThroughput(state, s.size(), 0);
}

void BM_NarrowIntoNewBlock(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx512bw")) {
        state.SkipWithError("no AVX-512");
        return;
    }
    // The ASCII text converts to 1,048,576 units, a multiple of 32.
    const std::vector<UniChar> units = TextUTF16(0);
    for (auto _ : state) {
        auto* out = static_cast<char*>(std::malloc(units.size() + 1));
        Narrow(units.data(), units.size(), out);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    SetThroughput(state, units.size(), 0);
}

// Only the ASCII and 30% multi-byte texts are read, since these are the two rows kComparisons
// pairs with BM_UTF8Valid.
BENCHMARK(BM_ReadText)->Arg(0)->Arg(1);
BENCHMARK(BM_WidenIntoNewBlock);
BENCHMARK(BM_NarrowIntoNewBlock);
#endif

// ---------------------------------------------------------------------------------
// Line endings

// 1 MiB of text with exactly 50,000 line endings, CR LF or LF.
std::string MakeLines(bool crlf) {
    // Line bodies are cut at integer steps that telescope, so their lengths sum to bodyTotal
    // exactly. With CR LF, bodyTotal is 1,048,576 - 100,000 = 948,576, giving 18 or 19 letters a
    // line, and every text totals exactly 1 MiB.
    constexpr size_t kLines = 50000;
    const size_t ending = crlf ? 2 : 1;
    const size_t bodyTotal = kTextBytes - kLines * ending;
    std::string s;
    s.reserve(kTextBytes);
    for (size_t line = 0; line < kLines; ++line) {
        const size_t body = bodyTotal * (line + 1) / kLines - bodyTotal * line / kLines;
        for (size_t i = 0; i < body; ++i) s += static_cast<char>('a' + (line + i) % 26);
        s += crlf ? "\r\n" : "\n";
    }
    return s;
}

// Each iteration converts CR LF to LF and back again, so the buffer ends as it began:
// in place, and through ChangeLineEndings between two buffers.
void BM_ChangeLineEndingsInPlace_RoundTrip(benchmark::State& state) {
    // The first call shrinks the text by 50,000 bytes into its own front, and the second grows it
    // back within the same 1 MiB string. The check after the loop confirms that the text is
    // restored.
    const std::string crlf = MakeLines(true);
    std::string buffer = crlf;
    for (auto _ : state) {
        UInt32 length = 0;
        keelward::ChangeLineEndingsInPlace(buffer.data(), static_cast<UInt32>(buffer.size()), keelward::kLineEndingLF,
                                           &length);
        keelward::ChangeLineEndingsInPlace(buffer.data(), length, keelward::kLineEndingCRLF, &length);
        benchmark::DoNotOptimize(buffer.data());
    }
    if (buffer != crlf) std::abort();
    // Both passes are counted as 1 MiB each, although the second reads only 998,576 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kTextBytes));
}

// other is as long as the CR LF text, which is more than enough for the shorter LF form.
void BM_ChangeLineEndingsTwoBuffers_RoundTrip(benchmark::State& state) {
    const std::string crlf = MakeLines(true);
    std::string buffer = crlf;
    std::string other(crlf.size(), '\0');
    for (auto _ : state) {
        UInt32 length = 0;
        keelward::ChangeLineEndings(buffer.data(), static_cast<UInt32>(buffer.size()), keelward::kLineEndingLF,
                                    other.data(), &length);
        keelward::ChangeLineEndings(other.data(), length, keelward::kLineEndingCRLF, buffer.data(), &length);
        benchmark::DoNotOptimize(buffer.data());
    }
    if (buffer != crlf) std::abort();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kTextBytes));
}

// ChangeLineEndings on ordinary text: range(0) is the target, range(1) whether the
// source uses CR LF (else LF).
void BM_ChangeLineEndings(benchmark::State& state) {
    // The prose uses LF. When range(1) is set it is first converted to CR LF, and the copy is
    // freed with std::free.
    const auto target = static_cast<keelward::LineEndingType>(state.range(0));
    std::string source = MakeASCII();
    if (state.range(1) != 0) {
        char* crlf = nullptr;
        UInt32 length = 0;
        if (keelward::ChangeLineEndingsCopy(source.data(), static_cast<UInt32>(source.size()),
                                            keelward::kLineEndingCRLF, &crlf, &length) != keelward::kNoErr) {
            state.SkipWithError("ChangeLineEndingsCopy failed");
            return;
        }
        source.assign(crlf, length);
        std::free(crlf);
    }
    // The output is sized once, before timing, for the chosen target.
    std::string out(keelward::GetChangedLineEndingsSize(source.data(), static_cast<UInt32>(source.size()), target),
                    '\0');
    for (auto _ : state) {
        UInt32 written = 0;
        keelward::ChangeLineEndings(source.data(), static_cast<UInt32>(source.size()), target, out.data(), &written);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts source bytes, so the CR LF source reports the larger size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
    state.SetLabel(state.range(1) != 0 ? "from CR LF" : "from LF");
}

// The ICU preflight and preallocated rows run only on texts 0 and 1, the two that kComparisons
// pairs them on.
BENCHMARK(BM_UTF8Valid)->DenseRange(0, kTextKinds - 1);
BENCHMARK(BM_Simdutf_UTF8Valid)->DenseRange(0, kTextKinds - 1);
BENCHMARK(BM_ICU_FromUTF8Preflight)->Arg(0)->Arg(1);
BENCHMARK(BM_UTF8toUTF16)->DenseRange(0, kTextKinds - 1);
BENCHMARK(BM_Simdutf_UTF8toUTF16)->DenseRange(0, kTextKinds - 1);
BENCHMARK(BM_ICU_FromUTF8Exact)->DenseRange(0, kTextKinds - 1);
BENCHMARK(BM_ICU_FromUTF8Preallocated)->Arg(0)->Arg(1);
BENCHMARK(BM_UTF16toUTF8)->DenseRange(0, kTextKinds - 1);
BENCHMARK(BM_Simdutf_UTF16toUTF8)->DenseRange(0, kTextKinds - 1);
BENCHMARK(BM_ICU_ToUTF8Exact)->DenseRange(0, kTextKinds - 1);
BENCHMARK(BM_ICU_ToUTF8Preallocated)->Arg(0)->Arg(1);
BENCHMARK(BM_ChangeLineEndingsInPlace_RoundTrip);
BENCHMARK(BM_ChangeLineEndingsTwoBuffers_RoundTrip);
// Each pair is a target and a source flag, so conversions to a different ending run alongside LF
// to LF, where nothing changes.
BENCHMARK(BM_ChangeLineEndings)
    ->Args({keelward::kLineEndingCRLF, 0})
    ->Args({keelward::kLineEndingLF, 1})
    ->Args({keelward::kLineEndingCR, 0})
    ->Args({keelward::kLineEndingCR, 1})
    ->Args({keelward::kLineEndingLF, 0});

// Keeps the time per iteration of every run to print the ratios after the table.

constexpr keelward::bench::Comparison kComparisons[] = {
    {"BM_UTF8Valid/0", "BM_ICU_FromUTF8Preflight/0", "ASCII (goal >= 2)"},
    {"BM_UTF8Valid/1", "BM_ICU_FromUTF8Preflight/1", "30% multi-byte (goal >= 1)"},
    {"BM_UTF8toUTF16/0", "BM_ICU_FromUTF8Exact/0", "ASCII, same result (goal >= 1)"},
    {"BM_UTF8toUTF16/1", "BM_ICU_FromUTF8Exact/1", "30% multi-byte, same result (goal >= 1)"},
    {"BM_UTF8toUTF16/0", "BM_ICU_FromUTF8Preallocated/0", "ASCII, ICU's best case"},
    {"BM_UTF8toUTF16/1", "BM_ICU_FromUTF8Preallocated/1", "30% multi-byte, ICU's best case"},
    {"BM_UTF16toUTF8/0", "BM_ICU_ToUTF8Exact/0", "ASCII, same result (goal >= 1)"},
    {"BM_UTF16toUTF8/1", "BM_ICU_ToUTF8Exact/1", "30% multi-byte, same result (goal >= 1)"},
    {"BM_UTF8toUTF16/2", "BM_UTF8toUTF16/0", "ASCII, then one accent at the end, vs ASCII"},
    {"BM_UTF16toUTF8/2", "BM_UTF16toUTF8/0", "ASCII, then one accent at the end, vs ASCII"},
    {"BM_UTF16toUTF8/0", "BM_ICU_ToUTF8Preallocated/0", "ASCII, ICU's best case"},
    {"BM_UTF16toUTF8/1", "BM_ICU_ToUTF8Preallocated/1", "30% multi-byte, ICU's best case"},
    {"BM_UTF8Valid/0", "BM_ReadText/0", "ASCII, AVX-512 reading the text only"},
    {"BM_UTF8Valid/1", "BM_ReadText/1", "30% multi-byte, AVX-512 reading the text only"},
    {"BM_UTF8toUTF16/0", "BM_WidenIntoNewBlock", "ASCII, AVX-512 widening into a new block"},
    {"BM_UTF16toUTF8/0", "BM_NarrowIntoNewBlock", "ASCII, AVX-512 narrowing into a new block"},
    {"BM_ChangeLineEndingsInPlace_RoundTrip", "BM_ChangeLineEndingsTwoBuffers_RoundTrip", "linear in place"},
};

// Each row against simdutf on every text.
std::vector<keelward::bench::Comparison> SimdutfComparisons() {
    // The names are static because each entry refers to their characters through c_str(), which
    // must stay valid while the ratios print.
    static std::vector<std::string> names;
    if (names.empty()) {
        for (const char* row : {"UTF8Valid", "UTF8toUTF16", "UTF16toUTF8"}) {
            for (int kind = 0; kind < kTextKinds; ++kind) {
                names.push_back(std::string("BM_") + row + "/" + std::to_string(kind));
                names.push_back(std::string("BM_Simdutf_") + row + "/" + std::to_string(kind));
            }
        }
    }
    std::vector<keelward::bench::Comparison> comparisons;
    // Names come in pairs at even indices, and i / 2 % kTextKinds recovers the text: at i = 14, 7
    // % 6 = 1, the pair for BM_UTF8toUTF16/1.
    for (size_t i = 0; i < names.size(); i += 2) {
        comparisons.push_back(
            {names[i].c_str(), names[i + 1].c_str(), KindLabel(static_cast<int>(i / 2 % kTextKinds))});
    }
    return comparisons;
}

}  // namespace

// Without the peer library, the agreement check is skipped and the simdutf rows report themselves
// skipped.
int main(int argc, char** argv) {
    const auto* peers = keelward::bench::PeerLibraries::Get();
    std::printf("Keelward level: %s; simdutf: %s\n", keelward::bench::LevelName(),
                keelward::bench::PeerLibraries::Where().c_str());
    if (peers != nullptr) {
        if (!SameResultsAsSimdutf(*peers)) return 1;
        std::puts("results identical to simdutf's on every text and its faulty copies");
    }
    keelward::bench::RatioReporter reporter;
    if (!keelward::bench::RunBenchmarks(argc, argv, reporter)) return 1;
    reporter.PrintRatios("Speed relative to ICU and to converting into a second buffer", kComparisons);
    const std::vector<keelward::bench::Comparison> simdutf = SimdutfComparisons();
    std::printf("\nAt level %s:", keelward::bench::LevelName());
    reporter.PrintRatios("Speed relative to simdutf", simdutf);
    std::printf("\nChangeLineEndings throughput (goal >= 1 GB/s)\n");
    for (const auto& [name, bytesPerSecond] : reporter.Throughputs()) {
        // The prefix test with rfind at position 0 keeps only the BM_ChangeLineEndings/ rows, not
        // the two round-trip rows, whose names continue with an underscore.
        if (name.rfind("BM_ChangeLineEndings/", 0) == 0)
            std::printf("  %-40s %6.2f GB/s\n", name.c_str(), bytesPerSecond / 1e9);
    }
    return 0;
}
