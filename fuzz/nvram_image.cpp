// Any bytes given to the NVRAM image parser are either refused or, once accepted,
// take a write of one variable that changes nothing but that variable.
#include "platform/Firmware/NvramImage.h"
#include "testsupport/Check.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace keelward;
using test::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<UInt8> bytes(data, data + size);
    NvramImage image;
    if (NvramImage::Parse(bytes, image) != kIOReturnSuccess) return 0;
    Check(image.Bytes() == bytes);
    const auto entriesBefore = image.Entries();
    // The last byte picks the value written, so that values of many lengths and
    // every escape meet every image.
    const UInt8 pick = size > 0 ? data[size - 1] : 0;
    std::vector<UInt8> raw(pick % 64, pick);
    const std::vector<UInt8> value = NvramEscapeData(raw);
    const bool isNew = !image.StoredValue("fuzz-var").has_value();

    const kern_return_t status = image.SetStoredValue("fuzz-var", value);
    if (status != kIOReturnSuccess) {
        Check(status == kIOReturnNoSpace);
        Check(image.Bytes() == bytes);
        return 0;
    }
    const NvramPartition& variables = image.VariablesPartition();
    const std::vector<UInt8>& after = image.Bytes();
    Check(after.size() == bytes.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i >= variables.offset + NvramImage::kHeaderSize && i < variables.offset + variables.size) continue;
        Check(after[i] == bytes[i]);
    }
    image.SealBankHeader();
    NvramImage reparsed;
    Check(NvramImage::Parse(image.Bytes(), reparsed) == kIOReturnSuccess);
    Check(reparsed.StoredValue("fuzz-var") == value);
    Check(NvramUnescapeData(value) == raw);
    // Every other entry keeps its bytes and its order; the first of that name takes
    // the value and its later copies go, or a new entry comes last.
    std::vector<std::pair<std::string, std::vector<UInt8>>> expected;
    bool replaced = false;
    for (const auto& entry : entriesBefore) {
        if (entry.first != "fuzz-var") {
            expected.push_back(entry);
        } else if (!replaced) {
            expected.emplace_back(entry.first, value);
            replaced = true;
        }
    }
    if (!replaced) expected.emplace_back("fuzz-var", value);
    Check(isNew == !replaced);
    Check(reparsed.Entries() == expected);
    return 0;
}
