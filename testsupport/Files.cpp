/*
 * Converts text to bytes and reads or replaces whole files in binary mode, with no error
 * reporting.
 */
#include "Files.h"

#include <fstream>
#include <iterator>

namespace keelward::test {

std::vector<UInt8> Bytes(std::string_view text) { return std::vector<UInt8>(text.begin(), text.end()); }

std::vector<UInt8> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so an unreadable file gives an empty
    // vector.
    return std::vector<UInt8>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::vector<UInt8>& bytes) {
    // trunc drops any longer old content, so the file ends up holding exactly these bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace keelward::test
