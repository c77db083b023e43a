// A fixture that gives each test a folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace keelward::test {

// `mFolder` is made afresh under `parent` before each test, `mImage` names an NVRAM
// image in it (the test decides whether one is there), and the folder goes after the
// test with everything in it, whatever permissions the test gave it.
class ScratchFolderTest : public ::testing::Test {
protected:
    explicit ScratchFolderTest(std::filesystem::path parent = "/tmp") : mParent(std::move(parent)) {}
    void SetUp() override;
    void TearDown() override;

    // The names in the folder, sorted.
    std::vector<std::string> FolderEntries() const;

    std::filesystem::path mFolder;
    std::filesystem::path mImage;

private:
    std::filesystem::path mParent;
};

}  // namespace keelward::test
