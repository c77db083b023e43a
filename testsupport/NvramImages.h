// NVRAM images for tests, built partition by partition.
#pragma once

#include <keelward/Base.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace keelward::test {

class ImageBuilder {
public:
    // Appends a partition of `size` bytes (header included; a header at least) with a
    // correct header checksum and `body` at the start of its data.
    ImageBuilder& Partition(UInt8 signature, std::string_view name, std::size_t size, std::string_view body = {});
    // Two-bank layout: writes the generation count and the Adler-32 of the bank.
    ImageBuilder& SealBank(UInt32 generation);
    std::vector<UInt8> Build() const { return mBytes; }

private:
    std::vector<UInt8> mBytes;
};

// The 8 KiB bank as a PowerPC Macintosh's /dev/nvram shows it: the bank header, the
// Mac OS partition, the firmware variables (text and escaped data among them) and
// free space.
std::vector<UInt8> MacintoshNvram();

}  // namespace keelward::test
