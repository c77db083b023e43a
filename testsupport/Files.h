// Whole files as bytes, for tests that lay out and inspect what a program reads and
// writes.
#pragma once

#include <keelward/Base.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace keelward::test {

// The bytes of `text`, NULs included.
std::vector<UInt8> Bytes(std::string_view text);

// Everything the file at `path` holds; empty when it cannot be read.
std::vector<UInt8> ReadFile(const std::filesystem::path& path);

// Makes the file at `path` hold exactly `bytes`, creating it when it is missing.
void WriteFile(const std::filesystem::path& path, const std::vector<UInt8>& bytes);

}  // namespace keelward::test
