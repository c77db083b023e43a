/*
 * Appends partitions to a byte vector, each with a 16-byte header holding signature, checksum, a
 * length in 16-byte units and a name of up to 12 bytes. SealBank then stamps a generation and an
 * Adler-32 into the bank header. MacintoshNvram chains four partitions, 32 + 2048 + 1792 + 4320
 * bytes, into one 8192-byte bank.
 */
#include "NvramImages.h"

#include "platform/Firmware/NvramImage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <span>

namespace keelward::test {

ImageBuilder& ImageBuilder::Partition(UInt8 signature, std::string_view name, std::size_t size, std::string_view body) {
    const std::size_t offset = mBytes.size();
    mBytes.resize(offset + std::max<std::size_t>(size, 16), 0);  // a header even when its length says 0
    UInt8* header = mBytes.data() + offset;
    header[0] = signature;
    // The length is big-endian in 16-byte units, so any remainder is dropped: a size of 2048
    // stores 0x00 0x80.
    header[2] = static_cast<UInt8>((size / 16) >> 8);
    header[3] = static_cast<UInt8>(size / 16);
    std::memcpy(header + 4, name.data(), std::min<std::size_t>(name.size(), 12));
    // The checksum runs after the other header bytes are set, while byte 1 is still the 0 that
    // resize wrote.
    header[1] = NvramHeaderChecksum(std::span(header, 16));
    if (!body.empty()) std::memcpy(header + 16, body.data(), body.size());
    return *this;
}

ImageBuilder& ImageBuilder::SealBank(UInt32 generation) {
    auto put = [&](std::size_t at, UInt32 value) {
        // Big-endian: a generation of 0x2A becomes 00 00 00 2A.
        for (int i = 0; i < 4; ++i) mBytes[at + std::size_t(i)] = static_cast<UInt8>(value >> (24 - 8 * i));
    };
    put(0x14, generation);
    const std::size_t end = std::min<std::size_t>(mBytes.size(), 8192);
    // adler32(0, Z_NULL, 0) gives zlib's starting value; the sum covers from offset 0x14 through
    // the end of the first 8192 bytes, so the generation and every partition must be in place
    // before it.
    put(0x10, static_cast<UInt32>(adler32(adler32(0, Z_NULL, 0), mBytes.data() + 0x14, uInt(end - 0x14))));
    return *this;
}

std::vector<UInt8> MacintoshNvram() {
    using namespace std::string_view_literals;
    const std::string_view variables =
        "little-endian?=false\0real-mode?=false\0auto-boot?=true\0diag-switch?=false\0"
        "boot-device=hd:,\\\\:tbxi\0boot-args=\0input-device=keyboard\0output-device=screen\0"
        "security-mode=none\0aapl,pci=\x01\xFF\x05\x02\xFF\x83\x07\0\0"sv;
    return ImageBuilder()
        .Partition(0x5A, "nvram", 32)
        .Partition(0x70, "common", 2048, variables)
        .Partition(0x50, "APL,MacOS75", 1792, "\x00\x11\x22\x33\x44\x55"sv)
        .Partition(0x7F, "wwwwwwwwwwww", 8192 - 32 - 2048 - 1792)
        .SealBank(0x2A)
        .Build();
}

}  // namespace keelward::test
