// keelwardctl with each of its file-system calls failing in turn, in every way a
// disk or the system can fail one (the shim file_system_faults.c does the failing).
// Whatever call fails, and however, the run ends in bounded time and leaves the old
// image or the complete new one byte for byte (on the device path, which is written
// in place, anything else is reported as such); it exits 0 only when the new one is
// in place; and the next clean run succeeds and leaves no stray file. File systems
// without unnamed files take another way, which is run through every fault too.
#include "ProgramRun.h"

#include "platform/Firmware/NvramImage.h"
#include "testsupport/Files.h"
#include "testsupport/NvramImages.h"
#include "testsupport/ScratchFolderTest.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace keelward {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

const std::vector<std::string> kArguments = {"keelwardctl", "-passhunter2", "-modefull"};

struct Scenario {
    const char* name;
    const char* program;
    std::optional<std::vector<UInt8>> before;  // none: no image yet
    bool unnamedFiles = true;                  // whether the file system has them
};

// The exit status of a device left holding neither image.
constexpr int kDeviceError = 0xE9;

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class KeelwardctlFaultTest : public test::ScratchFolderTest, public ::testing::WithParamInterface<Scenario> {
protected:
    // Some thousand runs each flush their image: memory-backed folders keep that quick.
    KeelwardctlFaultTest() : ScratchFolderTest(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") {}
    void SetUp() override {
        ScratchFolderTest::SetUp();
        mTally = mFolder.string() + ".tally";
    }
    void TearDown() override {
        fs::remove(mTally);
        ScratchFolderTest::TearDown();
    }

    void Reset() const {
        fs::remove_all(mFolder);
        fs::create_directory(mFolder);
        if (GetParam().before) WriteFile(mImage, *GetParam().before);
    }

    test::ProgramOutcome Run(const std::string& kind, long at) const {
        std::vector<std::string> environment = test::PreloadEnvironment(KEELWARD_FAULT_SHIM_PATH);
        environment.insert(environment.end(),
                           {"KEELWARD_NVRAM=" + mImage.string(), "KEELWARD_FAULT_KIND=" + kind,
                            "KEELWARD_FAULT_AT=" + std::to_string(at), "KEELWARD_FAULT_TALLY=" + mTally});
        if (!GetParam().unnamedFiles) environment.push_back("KEELWARD_FAULT_NO_UNNAMED_FILES=1");
        return test::RunProgram(GetParam().program, kArguments, environment, std::chrono::seconds(15));
    }

    // How many calls a clean run makes that `kind` counts.
    long CallsCounted(const std::string& kind) const {
        Reset();
        const test::ProgramOutcome run = Run(kind, 0);
        EXPECT_EQ(run.exitStatus, 0) << run.output;
        const std::vector<UInt8> text = ReadFile(mTally);
        return std::stol(std::string(text.begin(), text.end()));
    }

    std::string mTally;
};

TEST_P(KeelwardctlFaultTest, EveryFailedCallLeavesTheOldImageOrTheNewOne) {
    const Scenario& scenario = GetParam();
    Reset();
    ASSERT_EQ(Run("error", 0).exitStatus, 0);
    const std::vector<UInt8> after = ReadFile(mImage);
    // With no image yet, the store first creates a fresh one when it is reached.
    std::vector<std::vector<UInt8>> untouched;
    if (scenario.before) {
        untouched.push_back(*scenario.before);
    } else {
        untouched.push_back(NvramImage::Fresh());
    }

    const bool device = scenario.program == std::string(KEELWARDCTL_DEVICE_SEAM_PATH);
    int neither = 0;
    for (const std::string kind : {"error", "eintr", "enospc", "gone", "short", "torn", "cut", "zero"}) {
        const long calls = CallsCounted(kind);
        ASSERT_GT(calls, 0) << kind << ": the shim saw no call";
        for (long at = 1; at <= calls; ++at) {
            Reset();
            const test::ProgramOutcome run = Run(kind, at);
            const std::string where = kind + " at call " + std::to_string(at) + " of " + std::to_string(calls);
            ASSERT_FALSE(run.timedOut) << where << " did not end";
            const bool present = fs::exists(mImage);
            const std::vector<UInt8> left = present ? ReadFile(mImage) : std::vector<UInt8>{};
            const bool isNew = present && left == after;
            const bool isOld = present ? std::find(untouched.begin(), untouched.end(), left) != untouched.end()
                                       : !scenario.before.has_value();
            if (!isNew && !isOld) {
                ++neither;
                EXPECT_TRUE(device) << where << " left a mixed image";
                EXPECT_EQ(run.exitStatus, kDeviceError) << where << " left a mixed device unreported";
            } else if (!isNew) {
                EXPECT_NE(run.exitStatus, 0) << where << " reported success without the new image";
            }

            const test::ProgramOutcome clean = Run(kind, 0);
            EXPECT_EQ(clean.exitStatus, 0) << where << ": the next clean run failed";
            EXPECT_EQ(FolderEntries(), std::vector<std::string>{"nvram"}) << where << " left a stray file";
        }
    }
    // A write cut off part-way whose old bytes cannot go back leaves the device mixed.
    if (device) {
        EXPECT_GT(neither, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, KeelwardctlFaultTest,
    ::testing::Values(Scenario{"ExistingImage", KEELWARDCTL_PATH, NvramImage::Fresh()},
                      Scenario{"MissingImage", KEELWARDCTL_PATH, std::nullopt},
                      Scenario{"ExistingImageWithoutUnnamedFiles", KEELWARDCTL_PATH, NvramImage::Fresh(), false},
                      Scenario{"MissingImageWithoutUnnamedFiles", KEELWARDCTL_PATH, std::nullopt, false},
                      Scenario{"DevicePath", KEELWARDCTL_DEVICE_SEAM_PATH, test::MacintoshNvram()}),
    [](const ::testing::TestParamInfo<Scenario>& scenario) { return std::string(scenario.param.name); });

}  // namespace
}  // namespace keelward
