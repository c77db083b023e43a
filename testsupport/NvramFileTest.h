// A fixture for tests of the NVRAM store and of what is built on it: an NVRAM image
// in a scratch folder of its own, where KEELWARD_NVRAM points the store for the
// length of each test.
#pragma once

#include "platform/Firmware/NvramStore.h"
#include "testsupport/Files.h"
#include "testsupport/ScratchFolderTest.h"

#include <stdlib.h>

#include <string_view>

namespace keelward::test {

class NvramFileTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        ::setenv("KEELWARD_NVRAM", mImage.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KEELWARD_NVRAM");
        ScratchFolderTest::TearDown();
    }

    NvramFile File() const { return NvramFile(NvramImageLocation()); }
    // Sets the variable `name` to the text `value` in one update of the image.
    kern_return_t Set(std::string_view name, std::string_view value) const {
        return File().Update([&](NvramImage& image) { return image.SetStoredValue(name, Bytes(value)); });
    }
};

}  // namespace keelward::test
