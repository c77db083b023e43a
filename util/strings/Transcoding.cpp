// UTF-8 validation and the conversions between UTF-8, UTF-16 and Latin-1.
//
// Every routine has a portable path written byte by byte (unit by unit for UTF-16),
// which defines its results; the vector paths below must give the same statuses,
// lengths and bytes. ActiveSimdLevel() picks them once per process:
//  - UTF8Valid: the published lookup-table check (three nibble tables over each byte
//    pair; at AVX-512 the two nibble tables of the first byte merged into one of
//    whole bytes) runs over 4 KiB chunks at 64, 32 or 16 bytes a register (AVX-512,
//    AVX2, SSSE3 at the SSE level), four registers at a time, ASCII with one test for
//    the four; a chunk's faults gather in a register tested at its end. A chunk the
//    tables flag, which holds a fault or a five- or six-byte form they do not know,
//    is checked again by exact register masks (AVX-512, AVX2), and the fault's
//    status then comes from the byte-by-byte path.
//  - UTF-8 to UTF-16: with any vector unit, decoded straight into a block of one
//    UniChar per byte (which no text exceeds), then shrunk in place by realloc, with
//    no size pass. With AVX-512, 64 bytes loaded and 60 decoded a step: checked by
//    masks, each byte widened to a 16-bit lane where the UniChar of the character it
//    ends is built from it and the two bytes before, and those lanes compressed; a
//    fault refuses the text at once. AVX2 and SSE4.1 do the same over 32 and 16 bytes
//    (29 and 13 a step, one less with a four-byte lead), loading the text one and two
//    bytes earlier for the bytes before and packing lanes through a table of
//    shuffles. Without a vector unit, a size pass, then character by character.
//  - UTF-16 to UTF-8: with any vector unit, encoded straight into a block of three
//    bytes a unit (the most a unit takes), checking surrogate pairing on the way, then
//    shrunk in place by realloc. With AVX-512, 64 ASCII units narrowed at once, 32
//    units below U+0800 in 16-bit lanes, else 16 units in 32-bit lanes (a pair's bytes
//    from its low surrogate), compressed by vpcompressb. With AVX2 and SSE4.1, 32 or
//    16 ASCII units packed at once, else 16 or 8 units without surrogates: below
//    U+0800 in 16-bit lanes, else each unit's bytes built side by side in 16-bit
//    lanes and joined into 32-bit lanes, packed through tables of shuffles chosen by
//    their lengths; units among surrogates go one by one. Without a vector unit, a
//    size pass that checks pairing, then a table encodes each unit.
//
// The kernels of each level live in TranscodingSse.cpp, TranscodingAvx2.cpp and
// TranscodingAvx512.cpp; this file holds the portable paths (with SSE2 where it is the
// baseline) and picks the kernels.
#include <keelward/strings/Transcoding.h>
#include "util/cpu/SimdLevelInternal.h"
#include "util/strings/LaneCounterInternal.h"
#include "util/strings/TranscodingInternal.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keelward {

using namespace transcoding;

namespace {

// Whether UTF-16 in the order named by `selector` (not the mark selector) differs
// from the host's.
inline bool SelectorSwaps(UInt32 selector) {
    if (selector == kUTF16BigEndian) return !kHostIsBigEndian;
    if (selector == kUTF16LittleEndian) return kHostIsBigEndian;
    return false;
}

inline SInt32 MeasureIfAuto(const char* text, UInt32& length) {
    if (text == nullptr) return length == 0 ? kNoErr : kErrParam;
    if (length == kAutoLength) length = static_cast<UInt32>(std::strlen(text));
    return kNoErr;
}

// Largest result, in bytes, whose length and terminator the interfaces can describe.
constexpr size_t kMaxResultLength = std::numeric_limits<UInt32>::max() - 1;

// Hands a finished result to the caller, or frees it when the caller did not ask for it.
template <typename T>
void HandOver(T* buffer, size_t length, T** outText, UInt32* outLength) {
    if (outLength != nullptr) *outLength = static_cast<UInt32>(length);
    if (outText != nullptr) {
        *outText = buffer;
    } else {
        std::free(buffer);
    }
}

#if defined(__SSE2__)
inline __m128i Load16(const UInt8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned HighBits16(const UInt8* p) { return static_cast<unsigned>(_mm_movemask_epi8(Load16(p))); }
#else
inline unsigned HighBits16(const UInt8* p) {
    unsigned mask = 0;
    for (unsigned k = 0; k < 16; ++k) mask |= unsigned(p[k] >> 7) << k;
    return mask;
}
#endif

// ---------------------------------------------------------------------------------
// UTF8Valid: the library's own rules (see the header).

struct LeadInfo {
    UInt8 following;     // continuation bytes that follow; 0xFF: not a lead byte
    UInt8 overlongMask;  // bits of which the first continuation byte must have one
};

constexpr std::array<LeadInfo, 256> MakeLeadTable() {
    std::array<LeadInfo, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        LeadInfo info{0xFF, 0};
        if (b < 0x80)
            info = {0, 0};
        else if ((b & 0xE0) == 0xC0)
            info = {1, 0};
        else if ((b & 0xF0) == 0xE0)
            info = {2, UInt8(b == 0xE0 ? 0x20 : 0)};
        else if ((b & 0xF8) == 0xF0)
            info = {3, UInt8(b == 0xF0 ? 0x30 : 0)};
        else if ((b & 0xFC) == 0xF8)
            info = {4, UInt8(b == 0xF8 ? 0x38 : 0)};
        else if ((b & 0xFE) == 0xFC)
            info = {5, UInt8(b == 0xFC ? 0x3C : 0)};
        table[b] = info;
    }
    return table;
}
constexpr std::array<LeadInfo, 256> kLeadTable = MakeLeadTable();

// The bytes at p as a little-endian word (the first byte lowest).
inline UInt32 LoadWord(const UInt8* p) {
    UInt32 w;
    std::memcpy(&w, p, sizeof w);
    return kHostIsBigEndian ? __builtin_bswap32(w) : w;
}

// A sequence of two to four bytes tested as one word: the bytes after the lead, under
// `mask`, must equal `expected` (each one 10xxxxxx), and the second byte must lie in
// [lowSecond, highSecond]. Leads that cannot pass this test get mask 0, expected 1.
struct WordCheck {
    UInt32 mask;
    UInt32 expected;
    UInt8 lowSecond;
    UInt8 highSecond;
    UInt8 length;
};

constexpr UInt32 kContinuationMask[5] = {0, 0, 0x0000C000u, 0x00C0C000u, 0xC0C0C000u};
constexpr UInt32 kContinuationBits[5] = {0, 0, 0x00008000u, 0x00808000u, 0x80808000u};

// The library's own rules: two to four bytes, overlong forms excluded as UTF8Valid
// excludes them, encoded surrogates and values above U+10FFFF allowed.
constexpr std::array<WordCheck, 256> MakeValidCheckTable() {
    std::array<WordCheck, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        const LeadInfo info = kLeadTable[b];
        WordCheck check{0, 1, 0x80, 0xBF, 0};
        if (info.following >= 1 && info.following <= 3 && !(info.following == 1 && (b & 0x1E) == 0)) {
            const unsigned length = info.following + 1u;
            check = {kContinuationMask[length], kContinuationBits[length],
                     UInt8(b == 0xE0   ? 0xA0
                           : b == 0xF0 ? 0x90
                                       : 0x80),
                     0xBF, UInt8(length)};
        }
        table[b] = check;
    }
    return table;
}
constexpr std::array<WordCheck, 256> kValidCheckTable = MakeValidCheckTable();

// Well-formed UTF-8 (RFC 3629): the above, less encoded surrogates (lead ED) and values
// above U+10FFFF (F4 with a second byte above 8F, and every longer lead).
constexpr std::array<WordCheck, 256> MakeStrictCheckTable() {
    std::array<WordCheck, 256> table = MakeValidCheckTable();
    for (unsigned b = 0xF5; b < 256; ++b) table[b] = {0, 1, 0x80, 0xBF, 0};
    table[0xED].highSecond = 0x9F;
    table[0xF4].highSecond = 0x8F;
    return table;
}
constexpr std::array<WordCheck, 256> kStrictCheckTable = MakeStrictCheckTable();

inline bool PassesWordCheck(const WordCheck& check, UInt32 word) {
    const auto second = static_cast<UInt8>(word >> 8);
    return ((word & check.mask) == check.expected) & (second >= check.lowSecond) & (second <= check.highSecond);
}

// The status of the sequence at p[i] (a byte >= 0x80), checked byte by byte; 0 with
// `length` set when it is valid.
SInt32 CheckSequenceSlowly(const UInt8* p, size_t i, size_t n, size_t& length) {
    const UInt8 lead = p[i];
    const LeadInfo info = kLeadTable[lead];
    if (info.following == 0xFF) return kErrBadLeadByte;
    if (info.following == 1 && (lead & 0x1E) == 0) return kErrRange;
    const size_t available = n - i - 1;
    const size_t checked = info.following <= available ? info.following : available;
    for (size_t k = 1; k <= checked; ++k) {
        const UInt8 c = p[i + k];
        if (!IsContinuation(c)) return kErrValue;
        if (k == 1 && info.overlongMask != 0 && (c & info.overlongMask) == 0) return kErrFlags;
    }
    if (checked < info.following) return kErrMalformed;
    length = size_t(info.following) + 1;
    return kNoErr;
}

SInt32 ValidateUTF8(const UInt8* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const UInt8 lead = p[i];
        if (lead < 0x80) {
            if (i + 16 <= n) {
                const unsigned high = HighBits16(p + i);
                i += high == 0 ? 16 : static_cast<size_t>(std::countr_zero(high));
            } else {
                ++i;
            }
            continue;
        }
        if (n - i >= 4) {
            const WordCheck& check = kValidCheckTable[lead];
            if (PassesWordCheck(check, LoadWord(p + i))) {
                i += check.length;
                continue;
            }
        }
        // Near the end, a fault, or a five- or six-byte form: find the exact status.
        size_t length = 0;
        if (const SInt32 status = CheckSequenceSlowly(p, i, n, length); status != kNoErr) return status;
        i += length;
    }
    return kNoErr;
}

// ---------------------------------------------------------------------------------
// Well-formed UTF-8 (RFC 3629): what UTF8Valid accepts, less the forms that name no
// Unicode scalar value (surrogates, above U+10FFFF, five and six bytes).

// Decodes the character at p (p < end, *p >= 0x80). Returns its byte count, or 0 when
// the bytes there are not a well-formed character.
inline unsigned DecodeMultibyte(const UInt8* p, const UInt8* end, UInt32& codePoint) {
    const UInt8 lead = p[0];
    const size_t available = static_cast<size_t>(end - p);
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) {
        if (available < 2 || !IsContinuation(p[1])) return 0;
        codePoint = (UInt32(lead & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (lead < 0xF0) {
        if (available < 3) return 0;
        const UInt8 low = lead == 0xE0 ? 0xA0 : 0x80;
        const UInt8 high = lead == 0xED ? 0x9F : 0xBF;
        if (p[1] < low || p[1] > high || !IsContinuation(p[2])) return 0;
        codePoint = (UInt32(lead & 0x0F) << 12) | (UInt32(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (lead < 0xF5) {
        if (available < 4) return 0;
        const UInt8 low = lead == 0xF0 ? 0x90 : 0x80;
        const UInt8 high = lead == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < low || p[1] > high || !IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
        codePoint =
            (UInt32(lead & 0x07) << 18) | (UInt32(p[1] & 0x3F) << 12) | (UInt32(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

// UniChars of room past the decoded text that DecodeToUTF16 may scribble on: it
// stores whole vectors and keeps only what they decode to at their start.
constexpr size_t kDecodeSlack = 32;

// UniChars that well-formed UTF-8 decodes to: one per byte that is not a continuation
// byte, and one more per four-byte lead. For any other text it is still an upper bound
// of what DecodeToUTF16 writes before it finds the fault, as every byte adds >= 0.
size_t CountUTF16Units(const UInt8* p, size_t n) {
#if KEELWARD_TRANSCODING_WIDE
    if (ActiveSimdLevel() >= SimdLevel::kAVX512) return CountUTF16UnitsAVX512(p, n);
#endif
    size_t units = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lastContinuation = _mm_set1_epi8(static_cast<char>(0xBF));
    const __m128i fourByteLead = _mm_set1_epi8(static_cast<char>(0xF0));
    LaneCounter counter;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = Load16(p + i);
        counter.Add(_mm_cmpgt_epi8(v, lastContinuation));               // signed: 00-7F and C0-FF
        counter.Add(_mm_cmpeq_epi8(_mm_max_epu8(v, fourByteLead), v));  // F0-FF
    }
    units = counter.Total();
#endif
    for (; i < n; ++i) units += size_t(!IsContinuation(p[i])) + size_t(p[i] >= 0xF0);
    return units;
}

// Decodes the character at p (*p >= 0x80) into one or two UniChars at out (swapped
// when kSwap) and moves both past it; false when it is not well-formed.
template <bool kSwap>
inline bool DecodeCharacter(const UInt8*& p, const UInt8* end, UniChar*& out) {
    UInt32 codePoint = 0;
    unsigned length = 0;
    if (end - p >= 4) {
        const WordCheck& check = kStrictCheckTable[*p];
        const UInt32 word = LoadWord(p);
        if (!PassesWordCheck(check, word)) return false;
        length = check.length;
        // All four payloads side by side, then the ones past the sequence shifted out.
        constexpr UInt8 kLeadPayload[5] = {0, 0, 0x1F, 0x0F, 0x07};
        const UInt32 all = ((word & kLeadPayload[length]) << 18) | ((word & 0x3F00) << 4) | ((word >> 10) & 0xFC0) |
                           ((word >> 24) & 0x3F);
        codePoint = all >> (6 * (4 - length));
    } else {
        length = DecodeMultibyte(p, end, codePoint);
        if (length == 0) return false;
    }
    p += length;
    if (codePoint < 0x10000) {
        StoreUnit<kSwap>(out++, static_cast<UInt16>(codePoint));
    } else {
        codePoint -= 0x10000;
        StoreUnit<kSwap>(out++, static_cast<UInt16>(0xD800 | (codePoint >> 10)));
        StoreUnit<kSwap>(out++, static_cast<UInt16>(0xDC00 | (codePoint & 0x3FF)));
    }
    return true;
}

// Decodes well-formed UTF-8 into UniChars (swapped when kSwap). Returns the number
// written, or SIZE_MAX at the first fault. `out` must have room for what the text
// decodes to (CountUTF16Units) plus kDecodeSlack.
template <bool kSwap>
size_t DecodeToUTF16(const UInt8* p, size_t n, UniChar* out) {
    constexpr size_t kFailed = std::numeric_limits<size_t>::max();
    const UInt8* const end = p + n;
    UniChar* const start = out;
#if KEELWARD_TRANSCODING_WIDE
    const UInt8* const begin = p;
    // The blocks refuse a fault, or leave their last bytes to the steps below.
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512 && n >= 64) {
        const size_t consumed = DecodeBlocks512<kSwap>(p, n, out);
        if (consumed == kFailed) return consumed;
        p += consumed;
    } else if (level >= SimdLevel::kSSE && n >= 34) {
        // The 16- and 32-byte blocks read the two bytes before each: the first
        // characters go one by one.
        while (p < begin + 2) {
            if (*p < 0x80) {
                StoreUnit<kSwap>(out++, *p++);
            } else if (!DecodeCharacter<kSwap>(p, end, out)) {
                return kFailed;
            }
        }
        const size_t from = static_cast<size_t>(p - begin);
        const size_t consumed = level >= SimdLevel::kAVX2 ? DecodeBlocks256<kSwap>(begin, n, from, out)
                                                          : DecodeBlocks128<kSwap>(begin, n, from, out);
        if (consumed == kFailed) return consumed;
        p = begin + consumed;
    }
#endif
    while (p < end) {
        if (*p < 0x80) {
#if defined(__SSE2__)
            if (end - p >= 16) {
                const __m128i v = Load16(p);
                const __m128i zero = _mm_setzero_si128();
                const __m128i lo = kSwap ? _mm_unpacklo_epi8(zero, v) : _mm_unpacklo_epi8(v, zero);
                const __m128i hi = kSwap ? _mm_unpackhi_epi8(zero, v) : _mm_unpackhi_epi8(v, zero);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
                const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
                const size_t run = high == 0 ? 16 : static_cast<size_t>(std::countr_zero(high));
                p += run;
                out += run;
                continue;
            }
#endif
            StoreUnit<kSwap>(out++, *p++);
            continue;
        }
        if (!DecodeCharacter<kSwap>(p, end, out)) return kFailed;
    }
    return static_cast<size_t>(out - start);
}

// `block` (which may be null) resized by realloc for `count` units and `slack` more;
// null, with `block` left as it was, when that fails or the result would be too long.
template <typename Unit>
Unit* ResizeUnits(Unit* block, size_t count, size_t slack) {
    // The second test matters where size_t has 32 bits.
    constexpr size_t kMaxUnits = std::numeric_limits<size_t>::max() / sizeof(Unit);
    if (count > kMaxResultLength / sizeof(Unit) || count > kMaxUnits - slack) return nullptr;
    return static_cast<Unit*>(std::realloc(block, (count + slack) * sizeof(Unit)));
}

// Converts text of n units into a new block of the exact size, plus `slack` units,
// after `mark` units left free; `length` receives the units converted. `convert(from,
// out)` converts the text from unit `from` on, which `measure(from)` measured first;
// both return SIZE_MAX for text that cannot be converted. Text that begins with ASCII,
// which converts unit for unit, may come with `ascii(out)`, which converts that ASCII
// and returns the units it took, into a block sized for ASCII throughout: that spares
// the size pass when it is. Where the ASCII ends the rest is measured and, unless it
// fits that block, the block is resized to the exact size.
template <typename Unit, typename Measure, typename Convert, typename ASCII = std::nullptr_t>
SInt32 ConvertToNewBlock(size_t n, size_t mark, size_t slack, const Measure& measure, const Convert& convert,
                         Unit*& result, size_t& length, const ASCII& ascii = nullptr) {
    constexpr size_t kFailed = std::numeric_limits<size_t>::max();
    Unit* buffer = nullptr;
    size_t taken = 0;
    if constexpr (!std::is_null_pointer_v<ASCII>) {
        buffer = ResizeUnits<Unit>(nullptr, n + mark, slack);
        // Without room for ASCII throughout, the exact size below may still fit.
        if (buffer != nullptr) taken = ascii(buffer + mark);
    }
    size_t converted = 0;
    if (buffer == nullptr || taken != n) {
        const size_t rest = measure(taken);
        if (rest == kFailed) {
            std::free(buffer);
            return kErrConversion;
        }
        const size_t exact = mark + taken + rest;
        if (buffer == nullptr || exact != n + mark) {
            // realloc keeps a block that shrinks where it is. A second block beside it
            // would grow the heap, and freeing both could hand its pages back to the
            // system, for every call after to fault them in afresh.
            Unit* const resized = ResizeUnits(buffer, exact, slack);
            if (resized == nullptr) {
                std::free(buffer);
                return kErrNoMemory;
            }
            buffer = resized;
        }
        converted = convert(taken, buffer + mark + taken);
        if (converted == kFailed) {
            std::free(buffer);
            return kErrConversion;
        }
    }
    result = buffer;
    length = taken + converted;
    return kNoErr;
}

// Decodes UTF-8 into a new block (see ConvertToNewBlock).
template <bool kSwap>
SInt32 DecodeToNewUTF16(const UInt8* bytes, size_t n, size_t mark, UniChar*& result, size_t& units) {
    const auto count = [&](size_t from) { return CountUTF16Units(bytes + from, n - from); };
    const auto decode = [&](size_t from, UniChar* out) { return DecodeToUTF16<kSwap>(bytes + from, n - from, out); };
#if KEELWARD_TRANSCODING_WIDE
    // The vector decoders run near the speed of a size pass, which would add half as
    // much again. No text decodes to more UniChars than it has bytes, so it is decoded
    // straight into a block of that size, which realloc then shrinks where it is.
    if (ActiveSimdLevel() >= SimdLevel::kSSE) {
        if (UniChar* const buffer = ResizeUnits<UniChar>(nullptr, n + mark, kDecodeSlack); buffer != nullptr) {
            const size_t decoded = decode(0, buffer + mark);
            if (decoded == std::numeric_limits<size_t>::max()) {
                std::free(buffer);
                return kErrConversion;
            }
            result = buffer;
            if (decoded != n) {
                if (UniChar* const shrunk = ResizeUnits(buffer, mark + decoded, kDecodeSlack); shrunk != nullptr) {
                    result = shrunk;
                }
            }
            units = decoded;
            return kNoErr;
        }
    }
#endif
    return ConvertToNewBlock(n, mark, kDecodeSlack, count, decode, result, units);
}

// ---------------------------------------------------------------------------------
// UTF-16 to UTF-8.

#if defined(__SSE2__)
template <bool kSwap>
inline __m128i LoadUnits8(const UniChar* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (kSwap) return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
}

// One bit pair per unit of v whose bits under `mask` equal `value`.
inline unsigned UnitsMatching(__m128i v, UInt16 mask, UInt16 value) {
    const __m128i masked = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(mask)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(masked, _mm_set1_epi16(static_cast<short>(value)))));
}
#endif

// Follows surrogate pairing across units: false at a unit that breaks it.
class SurrogatePairing {
public:
    bool Accept(UInt16 u) {
        if (mAwaitingLow) {
            mAwaitingLow = false;
            return IsLowSurrogate(u);
        }
        mAwaitingLow = IsHighSurrogate(u);
        return !IsLowSurrogate(u);
    }
    bool Complete() const { return !mAwaitingLow; }
    bool AwaitingLow() const { return mAwaitingLow; }

private:
    bool mAwaitingLow = false;
};

// Bytes of the UTF-8 form of `n` UniChars, or SIZE_MAX when a surrogate is unpaired.
template <bool kSwap>
size_t MeasureUTF8(const UniChar* text, size_t n) {
#if KEELWARD_TRANSCODING_WIDE
    if (ActiveSimdLevel() >= SimdLevel::kAVX512) return MeasureUTF8AVX512<kSwap>(text, n);
#endif
    size_t bytes = n;
    size_t surrogates = 0;
    SurrogatePairing pairing;
    size_t i = 0;
#if defined(__SSE2__)
    // Each unit adds one byte from U+0080 and one more from U+0800; the counters see
    // two bytes of comparison result per unit.
    LaneCounter extraBytes;
    LaneCounter surrogateUnits;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = LoadUnits8<kSwap>(text + i);
        const __m128i above7F = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(above7F, zero)) == 0xFFFF && !pairing.AwaitingLow()) continue;
        const __m128i above7FF = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
        const __m128i surrogate = _mm_cmpeq_epi16(above7FF, _mm_set1_epi16(static_cast<short>(0xD800)));
        extraBytes.Add(_mm_cmpeq_epi16(_mm_cmpeq_epi16(above7F, zero), zero));
        extraBytes.Add(_mm_cmpeq_epi16(_mm_cmpeq_epi16(above7FF, zero), zero));
        surrogateUnits.Add(surrogate);
        if (_mm_movemask_epi8(surrogate) != 0 || pairing.AwaitingLow()) {
            for (size_t k = i; k < i + 8; ++k) {
                if (!pairing.Accept(LoadUnit<kSwap>(text + k))) return std::numeric_limits<size_t>::max();
            }
        }
    }
    bytes += extraBytes.Total() / 2;
    surrogates += surrogateUnits.Total() / 2;
#endif
    for (; i < n; ++i) {
        const UInt16 u = LoadUnit<kSwap>(text + i);
        if (!pairing.Accept(u)) return std::numeric_limits<size_t>::max();
        bytes += size_t(u >= 0x80) + size_t(u >= 0x800);
        surrogates += size_t(IsSurrogate(u));
    }
    if (!pairing.Complete()) return std::numeric_limits<size_t>::max();
    // Each pair was counted as 3 + 3 bytes and takes 4.
    return bytes - surrogates;
}

// Bytes of room past the encoded text that EncodeUTF8 may scribble on: it stores
// whole words and vectors and keeps only their first bytes.
constexpr size_t kEncodeSlack = 64;

// Encodes the character at text[i], whose surrogates are known to be paired, and moves
// i and out past it.
template <bool kSwap>
inline void EncodeCharacter(const UniChar* text, size_t& i, UInt8*& out) {
    const UInt16 u = LoadUnit<kSwap>(text + i);
    if (IsSurrogate(u)) {
        out += EncodePair<kSwap>(text + i, out);
        i += 2;
    } else {
        out += EncodeBMPUnit(u, out);
        ++i;
    }
}

// Encodes UniChars whose surrogates are known to be paired. `out` must have room for
// the encoded text (MeasureUTF8) plus kEncodeSlack.
template <bool kSwap>
size_t EncodeUTF8(const UniChar* text, size_t n, UInt8* out) {
    UInt8* const start = out;
    size_t i = 0;
#if KEELWARD_TRANSCODING_WIDE
    if (ActiveSimdLevel() >= SimdLevel::kAVX512) {
        // A copy for the kernel to move: `out` itself, never handed out by reference,
        // stays in a register through the byte stores below, which could alias it.
        UInt8* wide = out;
        i = EncodeBlocks512<kSwap>(text, n, wide);
        out = wide;
    }
#endif
#if defined(__SSE2__)
    // Sixteen units at a time: all ASCII in one store, else one by one without
    // branching on their length.
    while (n - i >= 16) {
        const __m128i v0 = LoadUnits8<kSwap>(text + i);
        const __m128i v1 = LoadUnits8<kSwap>(text + i + 8);
        if ((UnitsMatching(v0, 0xFF80, 0) & UnitsMatching(v1, 0xFF80, 0)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v0, v1));
            out += 16;
            i += 16;
            continue;
        }
        for (const size_t stop = i + 16; i < stop;) EncodeCharacter<kSwap>(text, i, out);
    }
#endif
    while (i < n) EncodeCharacter<kSwap>(text, i, out);
    return static_cast<size_t>(out - start);
}

#if KEELWARD_TRANSCODING_WIDE
// As EncodeUTF8 with a vector unit, for text whose surrogates are not yet known to be
// paired: returns SIZE_MAX at one that is not. `out` needs room for 3 bytes a unit plus
// kEncodeSlack. The widest kernel goes first; the SSE4.1 one takes what it leaves.
template <bool kSwap>
size_t EncodeCheckedUTF8(const UniChar* text, size_t n, UInt8* out) {
    constexpr size_t kFailed = std::numeric_limits<size_t>::max();
    UInt8* wide = out;
    size_t i = 0;
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kAVX512) {
        i = EncodeBlocks512<kSwap>(text, n, wide);
    } else if (level >= SimdLevel::kAVX2) {
        i = EncodeCheckedBlocks256<kSwap>(text, n, wide);
    }
    if (i == kFailed) return kFailed;
    const size_t rest = EncodeChecked128<kSwap>(text, n, i, wide);
    return rest == kFailed ? kFailed : static_cast<size_t>(wide - out) + rest;
}
#endif

// Encodes UTF-16 into a new block (see ConvertToNewBlock).
template <bool kSwap>
SInt32 EncodeToNewUTF8(const UniChar* text, size_t n, UInt8*& result, size_t& size) {
    const auto measure = [&](size_t from) { return MeasureUTF8<kSwap>(text + from, n - from); };
    const auto encode = [&](size_t from, UInt8* out) { return EncodeUTF8<kSwap>(text + from, n - from, out); };
#if KEELWARD_TRANSCODING_WIDE
    // A size pass would add half as much again to encoding: the text is encoded into a
    // block of 3 bytes a unit, the most any unit takes, which realloc then shrinks
    // where it is.
    const SimdLevel level = ActiveSimdLevel();
    if (level >= SimdLevel::kSSE && n <= kMaxResultLength / 3) {
        if (UInt8* const buffer = ResizeUnits<UInt8>(nullptr, 3 * n, kEncodeSlack); buffer != nullptr) {
            const size_t encoded = EncodeCheckedUTF8<kSwap>(text, n, buffer);
            if (encoded == std::numeric_limits<size_t>::max()) {
                std::free(buffer);
                return kErrConversion;
            }
            result = buffer;
            if (encoded != 3 * n) {
                if (UInt8* const shrunk = ResizeUnits(buffer, encoded, kEncodeSlack); shrunk != nullptr)
                    result = shrunk;
            }
            size = encoded;
            return kNoErr;
        }
    }
    if (ActiveSimdLevel() >= SimdLevel::kAVX512 && n >= 64 && BeginsWithASCIIUnits512<kSwap>(text)) {
        return ConvertToNewBlock(n, 0, kEncodeSlack, measure, encode, result, size,
                                 [&](UInt8* out) { return NarrowASCII512<kSwap>(text, n, out); });
    }
#endif
    return ConvertToNewBlock(n, 0, kEncodeSlack, measure, encode, result, size);
}

template <bool kSwap>
SInt32 ConvertUTF16ToUTF8(const UniChar* text, size_t n, char** outUTF8, UInt32* outLength) {
    UInt8* buffer = nullptr;
    size_t size = 0;
    if (const SInt32 status = EncodeToNewUTF8<kSwap>(text, n, buffer, size); status != kNoErr) return status;
    buffer[size] = 0;
    HandOver(reinterpret_cast<char*>(buffer), size, outUTF8, outLength);
    return kNoErr;
}

}  // namespace

// ---------------------------------------------------------------------------------

SInt32 UTF8Valid(const char* text, UInt32 length) {
    if (const SInt32 status = MeasureIfAuto(text, length); status != kNoErr) return status;
    const auto* bytes = reinterpret_cast<const UInt8*>(text);
#if KEELWARD_TRANSCODING_WIDE
    static const SimdLevel sLevel = ActiveSimdLevel();
    if (sLevel >= SimdLevel::kSSE) {
        size_t fault = sLevel >= SimdLevel::kAVX512 ? CheckByTables512(bytes, length)
                       : sLevel >= SimdLevel::kAVX2 ? CheckByTables256(bytes, length)
                                                    : CheckByTables128(bytes, length);
        if (fault == length) return kNoErr;
        // The tables flagged a chunk: a fault, or a five- or six-byte form. The register
        // masks, where the level has them, find the register.
        if (sLevel >= SimdLevel::kAVX512) {
            fault = ValidateUTF8AVX512(bytes, length, fault);
        } else if (sLevel >= SimdLevel::kAVX2) {
            fault = ValidateUTF8AVX2(bytes, length, fault);
        }
        if (fault == length) return kNoErr;
        // The text before the register (or chunk) is valid, so the last byte before it
        // that is no continuation byte, among the five a sequence can reach back, begins
        // a character (or, when all five are continuation bytes, the register does).
        size_t start = fault;
        for (size_t back = 1; back <= 5 && back <= fault; ++back) {
            if (!IsContinuation(bytes[fault - back])) {
                start = fault - back;
                break;
            }
        }
        return ValidateUTF8(bytes + start, length - start);
    }
#endif
    return ValidateUTF8(bytes, length);
}

UInt32 UTF16strlen(const UniChar* s) {
    const UniChar* p = s;
    while (*p != 0) ++p;
    return static_cast<UInt32>(p - s);
}

UInt32 UTF16strnlen(const UniChar* s, UInt32 maximum) {
    UInt32 n = 0;
    while (n < maximum && s[n] != 0) ++n;
    return n;
}

const UniChar* UTF16strrchr(const UniChar* s, UInt32 count, UniChar c) {
    if (count == kAutoLength) count = UTF16strlen(s);
    for (UInt32 i = count; i > 0; --i) {
        if (s[i - 1] == c) return s + (i - 1);
    }
    return nullptr;
}

SInt32 UTF16toUTF8(const UniChar* text, UInt32 count, UInt32 flags, char** outUTF8, UInt32* outLength) {
    if (text == nullptr && count != 0) return kErrParam;
    if (count == kAutoLength) count = UTF16strlen(text);
    const UInt32 selector = flags & kUTF16ByteOrderSelectorMask;
    bool swap = SelectorSwaps(selector);
    if (count != 0 && selector == kUTF16ByteOrderMark) {
        const auto* mark = reinterpret_cast<const UInt8*>(text);
        if (mark[0] == 0xFE && mark[1] == 0xFF) {
            swap = !kHostIsBigEndian;
        } else if (mark[0] == 0xFF && mark[1] == 0xFE) {
            swap = kHostIsBigEndian;
        } else {
            return kErrMalformed;
        }
        ++text;
        --count;
    }
    return swap ? ConvertUTF16ToUTF8<true>(text, count, outUTF8, outLength)
                : ConvertUTF16ToUTF8<false>(text, count, outUTF8, outLength);
}

SInt32 UTF8toUTF16(const char* text, UInt32 length, UInt32 flags, UniChar** outUTF16, UInt32* outLength) {
    if (const SInt32 status = MeasureIfAuto(text, length); status != kNoErr) return status;
    const UInt32 selector = flags & kUTF16ByteOrderSelectorMask;
    const bool withMark = selector == kUTF16ByteOrderMark;
    const bool swap = withMark ? !kHostIsBigEndian : SelectorSwaps(selector);
    const auto* bytes = reinterpret_cast<const UInt8*>(text);

    const size_t mark = withMark ? 1 : 0;
    UniChar* buffer = nullptr;
    size_t decoded = 0;
    const SInt32 status = swap ? DecodeToNewUTF16<true>(bytes, length, mark, buffer, decoded)
                               : DecodeToNewUTF16<false>(bytes, length, mark, buffer, decoded);
    if (status != kNoErr) return status;
    if (withMark) {
        const UInt8 bigEndianMark[2] = {0xFE, 0xFF};
        std::memcpy(buffer, bigEndianMark, sizeof bigEndianMark);
    }
    buffer[mark + decoded] = 0;
    HandOver(buffer, mark + decoded, outUTF16, outLength);
    return kNoErr;
}

SInt32 Latin1toUTF8(const char* text, UInt32 length, char** outUTF8, UInt32* outLength) {
    if (const SInt32 status = MeasureIfAuto(text, length); status != kNoErr) return status;
    const auto* bytes = reinterpret_cast<const UInt8*>(text);
    size_t size = length;
    for (UInt32 i = 0; i < length; ++i) size += bytes[i] >> 7;
    if (size > kMaxResultLength) return kErrNoMemory;
    auto* buffer = static_cast<UInt8*>(std::malloc(size + 1));
    if (buffer == nullptr) return kErrNoMemory;

    UInt8* out = buffer;
    UInt32 i = 0;
    while (i < length) {
        if (length - i >= 16 && HighBits16(bytes + i) == 0) {
            std::memcpy(out, bytes + i, 16);
            out += 16;
            i += 16;
            continue;
        }
        const UInt8 b = bytes[i++];
        if (b < 0x80) {
            *out++ = b;
        } else {
            *out++ = static_cast<UInt8>(0xC0 | (b >> 6));
            *out++ = static_cast<UInt8>(0x80 | (b & 0x3F));
        }
    }
    buffer[size] = 0;
    HandOver(reinterpret_cast<char*>(buffer), size, outUTF8, outLength);
    return kNoErr;
}

SInt32 UTF8toLatin1(const char* text, UInt32 length, UInt32 flags, char** outLatin1, UInt32* outLength) {
    if (const SInt32 status = MeasureIfAuto(text, length); status != kNoErr) return status;
    const bool lossy = (flags & kTextConversionLossy) != 0;
    const UInt8* const begin = reinterpret_cast<const UInt8*>(text);
    const UInt8* const end = begin + length;

    // First pass: the whole text must be well-formed; count the characters kept and
    // find where the result ends.
    size_t kept = 0;
    const UInt8* stop = end;
    for (const UInt8* p = begin; p < end;) {
        UInt32 codePoint = *p;
        const unsigned step = codePoint < 0x80 ? 1 : DecodeMultibyte(p, end, codePoint);
        if (step == 0) return kErrConversion;
        if (stop == end) {
            if (codePoint > 0xFF && !lossy) {
                stop = p;
            } else {
                ++kept;
            }
        }
        p += step;
    }
    if (kept == 0 && length != 0) return kErrConversion;

    auto* buffer = static_cast<char*>(std::malloc(kept + 1));
    if (buffer == nullptr) return kErrNoMemory;
    char* out = buffer;
    for (const UInt8* p = begin; p < stop;) {
        UInt32 codePoint = *p;
        p += codePoint < 0x80 ? 1 : DecodeMultibyte(p, end, codePoint);
        *out++ = codePoint > 0xFF ? '?' : static_cast<char>(codePoint);
    }
    buffer[kept] = '\0';
    HandOver(buffer, kept, outLatin1, outLength);
    return kNoErr;
}

void Latin1ToMacText(char* text, UInt32 count) {
    if (count == kAutoLength) count = static_cast<UInt32>(std::strlen(text));
    for (UInt32 i = 0; i < count; ++i) text[i] = static_cast<char>(kLatin1ToMacTable[static_cast<UInt8>(text[i])]);
}

void MacToLatin1Text(char* text, UInt32 count) {
    if (count == kAutoLength) count = static_cast<UInt32>(std::strlen(text));
    for (UInt32 i = 0; i < count; ++i) text[i] = static_cast<char>(kMacToLatin1Table[static_cast<UInt8>(text[i])]);
}

void EndianSwapData16Bit(void* data, UInt32 byteCount) { EndianSwapData16BitCopy(data, byteCount, data); }

void EndianSwapData16BitCopy(const void* source, UInt32 byteCount, void* destination) {
    if (byteCount == kAutoLength) byteCount = 2 * UTF16strlen(static_cast<const UniChar*>(source));
    const auto* from = static_cast<const UInt8*>(source);
    auto* to = static_cast<UInt8*>(destination);
    for (UInt32 i = 0; i + 1 < byteCount; i += 2) {
        const UInt8 first = from[i];
        to[i] = from[i + 1];
        to[i + 1] = first;
    }
}

}  // namespace keelward
