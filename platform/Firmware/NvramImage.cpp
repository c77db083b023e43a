/*
 * Reads, edits and re-seals CHRP-format NVRAM images held in memory. Parse walks the partition
 * chain through ParseBank, picks the bank in force from a two-bank file, and keeps the whole file
 * so that FileBytes can later put the edited bank over the other one. The variable accessors all
 * go through ParseEntries, which relies on ParseBank having checked that every entry is closed by
 * a NUL. SetStoredValue rewrites the variables partition. SealBankHeader must then run before
 * FileBytes, so that the generation and Adler-32 match the new bytes. Free helpers build headers,
 * compute checksums and escape or unescape data values.
 */
#include "platform/Firmware/NvramImage.h"

#include <keelward/Endian.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string.h>  // strnlen

namespace keelward {
namespace {

using endian::ReadBig;
using endian::WriteBig;

constexpr std::string_view kBankHeaderName = "nvram";
constexpr std::string_view kFreeSpaceName = "wwwwwwwwwwww";
constexpr std::size_t kFreshVariablesSize = 2048;
constexpr UInt8 kEscape = 0xFF;
constexpr std::size_t kLongestRun = 127;

// Names take bytes 4 to 15. strnlen stops at 12, so a name that fills all 12 bytes (such as the
// free-space one) is read without running past the header.
std::string HeaderName(const UInt8* header) {
    const char* name = reinterpret_cast<const char*>(header + 4);
    return std::string(name, strnlen(name, 12));
}

// The header is zero-padded first and checksummed last, because the checksum covers the length and
// name bytes written before it.
void WriteHeader(std::vector<UInt8>& bytes, std::size_t offset, UInt8 signature, std::size_t size,
                 std::string_view name) {
    UInt8* header = bytes.data() + offset;
    header[0] = signature;
    WriteBig(header + 2, static_cast<UInt16>(size / 16));
    std::memset(header + 4, 0, 12);
    std::memcpy(header + 4, name.data(), std::min<std::size_t>(name.size(), 12));
    header[1] = NvramHeaderChecksum(std::span(header, 16));
}

// Adler-32 of the bank from the generation count to its end.
UInt32 BankAdler32(const std::vector<UInt8>& bytes) {
    // The Adler-32 only ever covers the first bank. The fresh image, for example, gives 8192 -
    // 0x14 = 8172 bytes.
    const std::size_t end = std::min(bytes.size(), NvramImage::kBankSize);
    const UInt8* start = bytes.data() + NvramImage::kGenerationOffset;
    return static_cast<UInt32>(
        adler32(adler32(0L, Z_NULL, 0), start, static_cast<uInt>(end - NvramImage::kGenerationOffset)));
}

}  // namespace

UInt8 NvramHeaderChecksum(std::span<const UInt8> header) {
    // Byte 1 holds the checksum itself, so it is left out of the sum.
    unsigned sum = header[0];
    for (std::size_t i = 2; i < NvramImage::kHeaderSize; ++i) sum += header[i];
    while (sum > 0xFF) sum = (sum & 0xFF) + (sum >> 8);
    return static_cast<UInt8>(sum);
}

std::vector<UInt8> NvramEscapeData(std::span<const UInt8> data) {
    std::vector<UInt8> out;
    out.reserve(data.size() * 2);  // the most escaping can take: no reallocation leaves a copy
    // Worked example: 41 00 00 00 FF becomes 41 FF 03 FF 81. A run longer than 127 is split, so
    // 200 zeros become FF 7F FF 49.
    for (std::size_t i = 0; i < data.size();) {
        const UInt8 byte = data[i];
        if (byte != 0x00 && byte != 0xFF) {
            out.push_back(byte);
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (run < kLongestRun && i + run < data.size() && data[i + run] == byte) ++run;
        out.push_back(kEscape);
        // The run count is at least 1, so the code byte is never 0x00. The 0xFF flag keeps it at
        // most 0x7F | 0x80 = 0xFF.
        out.push_back(static_cast<UInt8>(run | (byte == 0xFF ? 0x80 : 0x00)));
        i += run;
    }
    return out;
}

std::optional<std::vector<UInt8>> NvramUnescapeData(std::span<const UInt8> stored) {
    std::vector<UInt8> out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != kEscape) {
            out.push_back(stored[i]);
            continue;
        }
        // An escape byte with nothing after it is a cut-short escape.
        if (++i == stored.size()) return std::nullopt;
        const UInt8 code = stored[i];
        // The low 7 bits give the count and the top bit chooses the fill byte. For example, FF 83
        // yields FF FF FF.
        out.insert(out.end(), code & 0x7F, (code & 0x80) != 0 ? 0xFF : 0x00);
    }
    return out;
}

kern_return_t NvramImage::Parse(std::vector<UInt8> bytes, NvramImage& out, bool checkBankAdler) {
    const WipeOnExit wipe(bytes);  // empty once the image has taken them
    const auto isBankHeader = [&](std::size_t offset) {
        return bytes[offset] == kBankHeaderSignature &&
               std::string_view(reinterpret_cast<const char*>(bytes.data() + offset + 4), 6) ==
                   std::string_view("nvram\0", 6);
    };
    // Only an image exactly two banks long, with a bank header at both 0 and 8192, counts as two
    // banks. The size test comes first and guards the header reads. Anything else is parsed as one
    // image.
    if (bytes.size() != 2 * kBankSize || !isBankHeader(0) || !isBankHeader(kBankSize)) {
        return ParseBank(std::move(bytes), out, checkBankAdler);
    }
    // Both flash banks: the sound one with the later generation is in force. The
    // count wraps, so "later" is taken in wrap-around order (the difference, as a
    // signed 32-bit number, is positive): a bank at 0 follows one at 0xFFFFFFFF,
    // where a plain comparison would keep the stale bank in force and lose every
    // write after it. Both orders agree until a count reaches 2^31, more writes than
    // any flash part takes. On a tie the first bank wins.
    const auto later = [](UInt32 generation, UInt32 than) { return static_cast<SInt32>(generation - than) > 0; };
    std::optional<NvramImage> chosen;
    for (const std::size_t offset : {std::size_t{0}, kBankSize}) {
        NvramImage bank;
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
        // Each bank is parsed from its own copy, and its Adler-32 is always checked here, whatever
        // checkBankAdler says.
        if (ParseBank(std::vector<UInt8>(begin, begin + kBankSize), bank, /*checkBankAdler=*/true) !=
            kIOReturnSuccess) {
            continue;
        }
        if (!chosen || later(ReadBig<UInt32>(bank.mBytes.data() + kGenerationOffset),
                             ReadBig<UInt32>(chosen->mBytes.data() + kGenerationOffset))) {
            // The offset is recorded before the move, so that FileBytes knows which half of the
            // file to leave alone.
            bank.mBankOffset = offset;
            chosen.emplace(std::move(bank));
        }
    }
    if (!chosen) return kIOReturnBadMedia;
    // The whole file, as read, is kept so that a later write keeps the bank in force byte for
    // byte.
    chosen->mFile = std::move(bytes);
    out = std::move(*chosen);
    return kIOReturnSuccess;
}

kern_return_t NvramImage::ParseBank(std::vector<UInt8> bytes, NvramImage& out, bool checkBankAdler) {
    const WipeOnExit wipe(bytes);
    NvramImage image;
    // The size checks make the loop below run at least once, so front() further down always has a
    // partition.
    if (bytes.size() < kHeaderSize || bytes.size() > kMaximumImageSize) return kIOReturnBadMedia;
    for (std::size_t offset = 0; offset < bytes.size();) {
        if (bytes.size() - offset < kHeaderSize) return kIOReturnBadMedia;
        const UInt8* header = bytes.data() + offset;
        // The length is counted in 16-byte blocks. A zero length would never advance the offset,
        // and a length running past the end would read outside the buffer, so both are refused.
        const std::size_t size = std::size_t{ReadBig<UInt16>(header + 2)} * 16;
        if (size == 0 || size > bytes.size() - offset) return kIOReturnBadMedia;
        if (header[1] != NvramHeaderChecksum(std::span(header, kHeaderSize))) return kIOReturnBadMedia;
        image.mPartitions.push_back(NvramPartition{offset, size, header[0], HeaderName(header)});
        // The chain has to cover the buffer exactly. A tail shorter than a header is refused on
        // the next pass.
        offset += size;
    }

    const NvramPartition& first = image.mPartitions.front();
    image.mHasBankHeader = first.signature == kBankHeaderSignature && first.name == kBankHeaderName;
    if (image.mHasBankHeader) {
        // The Adler-32 at 0x10 and the generation at 0x14 lie in the header's second 16 bytes. A
        // bank header of 32 bytes or more keeps both reads inside the bank header.
        if (first.size < 2 * kHeaderSize) return kIOReturnBadMedia;
        if (checkBankAdler && ReadBig<UInt32>(bytes.data() + kAdlerOffset) != BankAdler32(bytes))
            return kIOReturnBadMedia;
    }

    // Firmware keeps its variables in "common"; emulators name the partition "system".
    const auto variablesNamed = [&](std::string_view name) {
        return std::find_if(image.mPartitions.begin(), image.mPartitions.end(), [&](const NvramPartition& p) {
            return p.signature == kVariablesSignature && p.name == name;
        });
    };
    auto variables = variablesNamed("common");
    if (variables == image.mPartitions.end()) variables = variablesNamed("system");
    if (variables == image.mPartitions.end()) return kIOReturnBadMedia;
    // An index is stored instead of an iterator, because mPartitions moves with the image.
    image.mVariables = static_cast<std::size_t>(variables - image.mPartitions.begin());

    image.mBytes = std::move(bytes);
    const NvramPartition& region = image.VariablesPartition();
    const UInt8* start = image.mBytes.data() + region.offset + kHeaderSize;
    const UInt8* end = image.mBytes.data() + region.offset + region.size;
    // Every entry up to the empty one must be closed by a NUL inside the partition.
    for (const UInt8* p = start; p < end && *p != 0;) {
        const UInt8* nul = std::find(p, end, UInt8{0});
        if (nul == end) return kIOReturnBadMedia;
        p = nul + 1;
    }
    out = std::move(image);
    return kIOReturnSuccess;
}

std::vector<UInt8> NvramImage::Fresh() {
    std::vector<UInt8> bytes(kBankSize, 0);
    // The layout is a 32-byte bank header at 0, "common" at 32 spanning 2048 bytes, and free space
    // from 2080 filling the remaining 6112 bytes.
    WriteHeader(bytes, 0, kBankHeaderSignature, 2 * kHeaderSize, kBankHeaderName);
    WriteHeader(bytes, 2 * kHeaderSize, kVariablesSignature, kFreshVariablesSize, "common");
    const std::size_t freeOffset = 2 * kHeaderSize + kFreshVariablesSize;
    WriteHeader(bytes, freeOffset, kFreeSpaceSignature, kBankSize - freeOffset, kFreeSpaceName);
    constexpr std::string_view kEntry = "security-mode=none";
    // The entry goes just after the "common" header. The zeros that follow it give both its
    // closing NUL and the empty entry.
    std::memcpy(bytes.data() + 3 * kHeaderSize, kEntry.data(), kEntry.size());
    WriteBig<UInt32>(bytes.data() + kGenerationOffset, 1);
    // The Adler-32 is written last, because it covers the generation and the partition headers
    // written above.
    WriteBig<UInt32>(bytes.data() + kAdlerOffset, BankAdler32(bytes));
    return bytes;
}

std::vector<NvramImage::Entry> NvramImage::ParseEntries() const {
    std::vector<Entry> entries;
    const NvramPartition& region = VariablesPartition();
    const std::size_t end = region.offset + region.size;
    // Every entry found here has a NUL before the end, which ParseBank checked and SetStoredValue
    // keeps true.
    for (std::size_t p = region.offset + kHeaderSize; p < end && mBytes[p] != 0;) {
        const auto nul =
            static_cast<std::size_t>(std::find(mBytes.begin() + static_cast<std::ptrdiff_t>(p),
                                               mBytes.begin() + static_cast<std::ptrdiff_t>(end), UInt8{0}) -
                                     mBytes.begin());
        entries.push_back(Entry{p, nul - p});
        p = nul + 1;
    }
    return entries;
}

std::string_view NvramImage::EntryName(const Entry& entry) const {
    const std::string_view text(reinterpret_cast<const char*>(mBytes.data() + entry.offset), entry.length);
    const std::size_t equals = text.find('=');
    // An entry without '=' has no name that a lookup could match.
    return equals == std::string_view::npos ? std::string_view() : text.substr(0, equals);
}

std::optional<std::vector<UInt8>> NvramImage::StoredValue(std::string_view name) const {
    if (name.empty()) return std::nullopt;
    const std::vector<Entry> entries = ParseEntries();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (EntryName(*entry) == name) {
            // The value starts after "name=". For "security-mode=none", 14 bytes are skipped,
            // leaving "none".
            const UInt8* value = mBytes.data() + entry->offset + name.size() + 1;
            return std::vector<UInt8>(value, mBytes.data() + entry->offset + entry->length);
        }
    }
    return std::nullopt;
}

bool NvramImage::CopiesAgree(std::string_view name) const {
    std::optional<std::string_view> first;
    for (const Entry& entry : ParseEntries()) {
        if (EntryName(entry) != name) continue;
        // The whole entry text is compared. The names are equal, so this compares the values. Zero
        // or one copy always agrees.
        const std::string_view text(reinterpret_cast<const char*>(mBytes.data() + entry.offset), entry.length);
        if (!first) {
            first = text;
        } else if (text != *first) {
            return false;
        }
    }
    return true;
}

std::vector<std::pair<std::string, std::vector<UInt8>>> NvramImage::Entries() const {
    std::vector<std::pair<std::string, std::vector<UInt8>>> out;
    for (const Entry& entry : ParseEntries()) {
        const std::string_view name = EntryName(entry);
        const UInt8* text = mBytes.data() + entry.offset;
        // An entry without a name keeps its whole text as its value, a leading '=' included.
        const std::size_t valueStart = name.empty() ? 0 : name.size() + 1;
        out.emplace_back(std::string(name), std::vector<UInt8>(text + valueStart, text + entry.length));
    }
    return out;
}

kern_return_t NvramImage::SetStoredValue(std::string_view name, std::span<const UInt8> stored) {
    if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
        std::find(stored.begin(), stored.end(), UInt8{0}) != stored.end()) {
        return kIOReturnBadArgument;
    }
    const NvramPartition& region = VariablesPartition();
    // For the fresh 2048-byte "common" partition, the capacity is 2032 bytes, counting every
    // closing NUL and the final empty entry.
    const std::size_t capacity = region.size - kHeaderSize;
    // Both may hold a password; sized up front so that no reallocation leaves a copy.
    std::vector<UInt8> entry;
    entry.reserve(name.size() + 1 + stored.size());
    const WipeOnExit wipeEntry(entry);
    entry.insert(entry.end(), name.begin(), name.end());
    entry.push_back('=');
    entry.insert(entry.end(), stored.begin(), stored.end());

    // The new run of entries: the old ones byte for byte, the changed one in its place.
    std::vector<UInt8> run;
    run.reserve(capacity + entry.size() + 2);
    const WipeOnExit wipeRun(run);
    bool replaced = false;
    for (const Entry& old : ParseEntries()) {
        const UInt8* begin = mBytes.data() + old.offset;
        if (EntryName(old) == name) {
            // Only the first copy stays, holding the new value.
            if (replaced) continue;
            run.insert(run.end(), entry.begin(), entry.end());
            replaced = true;
        } else {
            run.insert(run.end(), begin, begin + old.length);
        }
        run.push_back(0);
    }
    if (!replaced) {
        run.insert(run.end(), entry.begin(), entry.end());
        run.push_back(0);
    }
    run.push_back(0);  // the empty entry that ends the run

    // mBytes is untouched until this check passes, so a failure leaves the image as it was.
    if (run.size() > capacity) return kIOReturnNoSpace;
    UInt8* data = mBytes.data() + region.offset + kHeaderSize;
    std::copy(run.begin(), run.end(), data);
    // Zeroing the rest removes the tail of a longer old run, which would otherwise sit past the
    // empty entry.
    std::fill(data + run.size(), data + capacity, UInt8{0});
    UInt8* header = mBytes.data() + region.offset;
    // The bank's generation and Adler-32 are brought up to date only by SealBankHeader.
    header[1] = NvramHeaderChecksum(std::span(header, kHeaderSize));
    return kIOReturnSuccess;
}

std::vector<UInt8> NvramImage::FileBytes() const {
    if (mFile.empty()) return mBytes;
    std::vector<UInt8> file = mFile;
    const std::size_t other = mBankOffset == 0 ? kBankSize : 0;
    // For example, with the bank in force at 0, the edited bank goes to 8192. A torn write then
    // still leaves bank 0 sound, and the next Parse picks whichever sound bank has the later
    // generation.
    std::copy(mBytes.begin(), mBytes.end(), file.begin() + static_cast<std::ptrdiff_t>(other));
    return file;
}

void NvramImage::SealBankHeader() {
    if (!mHasBankHeader) return;
    // At 0xFFFFFFFF the generation wraps to 0, which Parse's wrap-around order still takes as
    // later.
    WriteBig<UInt32>(mBytes.data() + kGenerationOffset, ReadBig<UInt32>(mBytes.data() + kGenerationOffset) + 1);
    mBytes[1] = NvramHeaderChecksum(std::span(mBytes.data(), kHeaderSize));
    // The Adler-32 comes after the generation and checksum, because it covers the new generation.
    WriteBig<UInt32>(mBytes.data() + kAdlerOffset, BankAdler32(mBytes));
}

}  // namespace keelward
