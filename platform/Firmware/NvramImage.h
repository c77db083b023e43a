// Firmware NVRAM images in the CHRP partition format, as firmware, the Linux kernel
// and emulators keep them.
//
// Partitions follow each other from offset 0, each starting with a 16-byte header:
// signature, header checksum, length in 16-byte blocks (big-endian, header
// included) and a 12-byte NUL-padded name. Firmware variables live in the 0x70
// partition "common" ("system" in emulators) as "name=value" entries, each closed by
// a NUL, with one more NUL after the last. An image whose first partition is the
// 0x5A "nvram" bank header (the two-bank flash layout) also carries a big-endian
// Adler-32 at 0x10 over bytes 0x14 to the end of the 8 KiB bank, and a generation
// count at 0x14. A 16 KiB file may hold both flash banks, one after the other: the
// firmware uses the sound one with the higher generation and writes the other, so
// that a write torn part-way leaves the older bank in force.
#pragma once

#include "base/Wipe.h"
#include "platform/IOKit/IORegistry.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keelward {

struct NvramPartition {
    std::size_t offset;  // of the header
    std::size_t size;    // header included
    UInt8 signature;
    std::string name;
};

// An image holds the encoded password among its variables: its bytes are wiped when
// it goes away.
class NvramImage {
public:
    NvramImage() = default;
    ~NvramImage() {
        Wipe(mBytes);
        Wipe(mFile);
    }
    NvramImage(const NvramImage&) = delete;
    NvramImage& operator=(const NvramImage&) = delete;
    NvramImage(NvramImage&&) noexcept = default;
    NvramImage& operator=(NvramImage&& other) noexcept {
        Wipe(mBytes);
        Wipe(mFile);
        mBytes = std::move(other.mBytes);
        mFile = std::move(other.mFile);
        mBankOffset = other.mBankOffset;
        mPartitions = std::move(other.mPartitions);
        mVariables = other.mVariables;
        mHasBankHeader = other.mHasBankHeader;
        return *this;
    }

    static constexpr std::size_t kHeaderSize = 16;
    static constexpr std::size_t kBankSize = 8192;
    static constexpr std::size_t kMaximumImageSize = 1 << 20;
    static constexpr UInt8 kBankHeaderSignature = 0x5A;
    static constexpr UInt8 kVariablesSignature = 0x70;
    static constexpr UInt8 kFreeSpaceSignature = 0x7F;
    static constexpr std::size_t kAdlerOffset = 0x10;
    static constexpr std::size_t kGenerationOffset = 0x14;

    // Validates the partition chain, every header checksum, the bank header's
    // Adler-32 (two-bank layout, unless `checkBankAdler` is false) and the variable
    // entries. kIOReturnBadMedia when any of them is broken; `out` is then left as it
    // was. A kernel's NVRAM device shows its working copy, whose bank header the
    // kernel only brings up to date when it commits to flash: its Adler-32 is not
    // checked. Of a file holding both banks, the sound bank with the later
    // generation (in wrap-around order: 0 follows 0xFFFFFFFF) is taken, the first on
    // a tie; kIOReturnBadMedia when neither is sound.
    [[nodiscard]] static kern_return_t Parse(std::vector<UInt8> bytes, NvramImage& out, bool checkBankAdler = true);

    // A fresh 8 KiB image in the two-bank layout: the bank header, a 2 KiB "common"
    // partition holding "security-mode=none", free space to the end.
    static std::vector<UInt8> Fresh();

    // The bank (or the whole image, when it has no second bank) that is in force.
    const std::vector<UInt8>& Bytes() const { return mBytes; }
    // What to store: Bytes(), or, for a file holding both banks, the file with
    // Bytes() in place of the bank that is not in force.
    std::vector<UInt8> FileBytes() const;
    const std::vector<NvramPartition>& Partitions() const { return mPartitions; }
    bool HasBankHeader() const { return mHasBankHeader; }
    const NvramPartition& VariablesPartition() const { return mPartitions[mVariables]; }

    // The bytes stored for `name` (data variables still escaped), or nothing. Firmware
    // applies entries in order, so with several entries of one name the last holds.
    std::optional<std::vector<UInt8>> StoredValue(std::string_view name) const;
    // Whether every entry of `name` holds the same bytes. Copies that disagree leave
    // no way to tell which one the firmware will use: readers treat them as a failure.
    bool CopiesAgree(std::string_view name) const;
    // Every entry as stored, name and value split at the first '='; an entry without
    // '=' has an empty name (no lookup finds it) and its whole text as value.
    std::vector<std::pair<std::string, std::vector<UInt8>>> Entries() const;

    // Sets `name` to `stored` (already in stored form). A changed entry keeps its
    // place (the first, when there are several: the others go), a new one goes after
    // the last; other entries keep their bytes and order
    // and the rest of the partition stays zero. kIOReturnBadArgument for a name that
    // is empty or holds '=' or NUL, or a value holding NUL; kIOReturnNoSpace when the
    // entries would not fit the partition. Nothing changes on failure.
    [[nodiscard]] kern_return_t SetStoredValue(std::string_view name, std::span<const UInt8> stored);

    // Two-bank layout: bumps the generation, then recomputes the bank header's
    // checksum and Adler-32. Does nothing for other images. Of a file holding both
    // banks, the bank in force keeps its bytes: the sealed one goes in place of the
    // other (FileBytes).
    void SealBankHeader();

private:
    struct Entry {
        std::size_t offset;  // first byte
        std::size_t length;  // without the closing NUL
    };
    std::vector<Entry> ParseEntries() const;
    std::string_view EntryName(const Entry& entry) const;

    [[nodiscard]] static kern_return_t ParseBank(std::vector<UInt8> bytes, NvramImage& out, bool checkBankAdler);

    std::vector<UInt8> mBytes;
    std::vector<UInt8> mFile;     // both banks, as read; empty for other images
    std::size_t mBankOffset = 0;  // of the bank in force within mFile
    std::vector<NvramPartition> mPartitions;
    std::size_t mVariables = 0;
    bool mHasBankHeader = false;
};

// The header checksum: the 8-bit sum, with end-around carry, of the signature and of
// header bytes 2 to 15.
UInt8 NvramHeaderChecksum(std::span<const UInt8> header);

// Data variables are stored escaped: each run of up to 127 bytes 0x00 (or 0xFF)
// becomes 0xFF followed by the run length (plus 0x80 for 0xFF), so that a value never
// holds the NUL that ends an entry.
std::vector<UInt8> NvramEscapeData(std::span<const UInt8> data);
// Reverses NvramEscapeData; nothing when an escape is cut short.
std::optional<std::vector<UInt8>> NvramUnescapeData(std::span<const UInt8> stored);

}  // namespace keelward
