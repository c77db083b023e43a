// Heap blocks of exactly the size asked for, so that the sanitizers report any access
// outside them.
#pragma once

#include <keelward/Base.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace keelward::test {

// Owns every block it makes until it goes.
class Blocks {
public:
    // The marker new blocks are filled with, so that stored bytes can be told apart.
    static constexpr UInt8 kFill = 0xEE;

    UInt8* Make(std::size_t size, UInt8 fill = kFill) {
        mBlocks.emplace_back(new UInt8[size]);
        std::fill_n(mBlocks.back().get(), size, fill);
        return mBlocks.back().get();
    }
    UInt8* Make(const std::vector<UInt8>& contents) {
        UInt8* block = Make(contents.size());
        std::copy(contents.begin(), contents.end(), block);
        return block;
    }

private:
    std::vector<std::unique_ptr<UInt8[]>> mBlocks;
};

}  // namespace keelward::test
