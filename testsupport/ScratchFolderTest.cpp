#include "ScratchFolderTest.h"

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <system_error>

namespace keelward::test {

void ScratchFolderTest::SetUp() {
    std::string pattern = (mParent / "keelward-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
    mFolder = pattern;
    mImage = mFolder / "nvram";
}

void ScratchFolderTest::TearDown() {
    if (mFolder.empty()) return;  // skipped or failed before the folder was made
    // A test may have taken its own permissions away, or the folder itself.
    std::error_code error;
    std::filesystem::permissions(mFolder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(mFolder, error);
    EXPECT_FALSE(error) << mFolder << ": " << error.message();
}

std::vector<std::string> ScratchFolderTest::FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mFolder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace keelward::test
