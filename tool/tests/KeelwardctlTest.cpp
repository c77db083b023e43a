// keelwardctl run as a program against NVRAM images in a scratch folder.
#include "NvramTestImages.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace keelward {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadFile;
using testing::WriteFile;

using Outcome = testing::ProgramOutcome;

std::vector<UInt8> Encoded(std::string_view password) {
    std::vector<UInt8> bytes = Bytes(password);
    for (UInt8& byte : bytes) byte ^= 0x5D;
    return bytes;
}

class KeelwardctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/keelwardctl-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        image_ = folder_ / "nvram";
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs keelwardctl with `arguments` as its whole argument vector (argument 0
    // included) on the scratch image.
    Outcome Keelwardctl(std::vector<std::string> arguments, const char* program = KEELWARDCTL_PATH) const {
        return testing::RunProgram(program, std::move(arguments), {"KEELWARD_NVRAM=" + image_.string()});
    }
    Outcome Keelwardctl(std::initializer_list<std::string> options) const {
        std::vector<std::string> arguments = {"keelwardctl"};
        arguments.insert(arguments.end(), options);
        return Keelwardctl(arguments);
    }

    NvramImage Image() const {
        NvramImage image;
        EXPECT_EQ(NvramImage::Parse(ReadFile(image_), image), kIOReturnSuccess);
        return image;
    }
    std::optional<std::vector<UInt8>> Password() const {
        const std::optional<std::vector<UInt8>> stored = Image().StoredValue("security-password");
        return stored ? NvramUnescapeData(*stored) : std::nullopt;
    }
    std::optional<std::vector<UInt8>> Mode() const { return Image().StoredValue("security-mode"); }

    fs::path folder_;
    fs::path image_;
};

TEST_F(KeelwardctlTest, FreshStorePrintsNoneWithoutLineEnd) {
    const Outcome run = Keelwardctl({});
    EXPECT_EQ(run.output, "none");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(ReadFile(image_), NvramImage::Fresh());
    EXPECT_EQ(Keelwardctl({"unknown", "-x", "pass", "mode"}).output, "none");  // anything else is ignored
    EXPECT_EQ(ReadFile(image_), NvramImage::Fresh());
}

TEST_F(KeelwardctlTest, SetsPasswordAndModeChangingNothingElse) {
    ASSERT_EQ(Keelwardctl({}).exitStatus, 0);
    const std::vector<UInt8> before = ReadFile(image_);
    const Outcome run = Keelwardctl({"-passhunter2", "-modefull"});
    EXPECT_EQ(run.output, "full");
    EXPECT_EQ(run.exitStatus, 0);
    const NvramImage image = Image();
    EXPECT_EQ(Mode(), Bytes("full"));
    EXPECT_EQ(Password(), Encoded("hunter2"));
    const NvramPartition& common = image.VariablesPartition();
    const std::vector<UInt8>& after = image.Bytes();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0x20; i < after.size(); ++i) {
        if (i >= common.offset + 16 && i < common.offset + common.size) continue;
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
}

TEST_F(KeelwardctlTest, ArgumentScanning) {
    struct Case {
        std::vector<std::string> arguments;  // argument 0 first
        std::string mode;                    // stored afterwards
        std::optional<std::string> password;
    };
    const std::string ninetySix(96, 'x');
    const Case cases[] = {
        {{"keelwardctl", "-modeFULL"}, "FULL", std::nullopt},  // written as typed
        {{"keelwardctl", "-modesecure"}, "secure", std::nullopt},
        {{"keelwardctl", "xx-modecommand"}, "command", std::nullopt},
        {{"keelwardctl", "abc-passsecret"}, "none", "asssecret"},  // the password starts at the sixth character
        {{"keelwardctl", "-passab-modefull"}, "full", "ab-modefull"},
        {{"keelwardctl", ninetySix + "-modefull"}, "none", std::nullopt},  // ends past the 100th character
        {{"keelwardctl", std::string(95, 'x') + "-modefull"}, "full", std::nullopt},
        {{"/opt/x-modecommand/keelwardctl"}, "command/keelwardctl", std::nullopt},  // argument 0 counts
        {{"keelwardctl", "-modecommand", "-modefull"}, "full", std::nullopt},
    };
    for (const Case& c : cases) {
        fs::remove(image_);
        const Outcome run = Keelwardctl(c.arguments);
        EXPECT_EQ(run.exitStatus, 0) << c.arguments.back();
        EXPECT_EQ(Mode(), Bytes(c.mode)) << c.arguments.back();
        EXPECT_EQ(run.output, c.mode);
        if (c.password) {
            EXPECT_EQ(Password(), Encoded(*c.password)) << c.arguments.back();
        } else {
            EXPECT_FALSE(Password().has_value()) << c.arguments.back();
        }
    }
}

TEST_F(KeelwardctlTest, RefusedPasswordRefusesTheWholeRun) {
    constexpr int kBadArgument = 0xC2;  // low byte of the registry's bad-argument status
    const std::string hundred(100, 'p');
    const std::string ninetyNine(99, 'p');
    ASSERT_EQ(Keelwardctl({"-pass" + ninetyNine}).exitStatus, 0);
    EXPECT_EQ(Password(), Encoded(ninetyNine));
    const std::vector<UInt8> before = ReadFile(image_);

    // The mask byte, or a password too long for the buffer, before or after a mode.
    const std::vector<std::string> refused[] = {{"-passab]cd"},
                                                {"-pass" + hundred},
                                                {"-passab]cd", "-modecommand"},
                                                {"-modecommand", "-passab]cd"},
                                                {"-passok", "-modefull", "-pass" + hundred}};
    for (const std::vector<std::string>& options : refused) {
        std::vector<std::string> arguments = {"keelwardctl"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const Outcome run = Keelwardctl(arguments);
        EXPECT_EQ(run.exitStatus, kBadArgument) << options.back();
        EXPECT_EQ(run.output, "none");
        EXPECT_EQ(ReadFile(image_), before) << options.back();
    }
}

// The password and the mode land in one transaction: a mode too long for the
// variables' partition takes the password down with it.
TEST_F(KeelwardctlTest, WritesOfOneRunLandTogether) {
    constexpr int kNoSpace = 0xDB;
    ASSERT_EQ(Keelwardctl({}).exitStatus, 0);
    const std::vector<UInt8> before = ReadFile(image_);
    const Outcome run = Keelwardctl({"-passhunter2", "-mode" + std::string(3000, 'm')});
    EXPECT_EQ(run.exitStatus, kNoSpace);
    EXPECT_EQ(run.output, "none");
    EXPECT_EQ(ReadFile(image_), before);
}

// KEELWARD_PASSWORD_FD names a descriptor to read the password from, out of sight
// of `ps`; the shell opens it on the file given.
TEST_F(KeelwardctlTest, PasswordFromADescriptor) {
    constexpr int kBadArgument = 0xC2;
    struct Case {
        std::string input;
        std::string descriptor;
        std::vector<std::string> options;
        int exitStatus;
        std::optional<std::string> password;
    };
    const Case cases[] = {
        {"hunter2\n", "3", {"-modefull"}, 0, "hunter2"},
        {"hunter2", "3", {}, 0, "hunter2"},
        {std::string(99, 'p') + "\n", "3", {}, 0, std::string(99, 'p')},
        {"hunter2", "3", {"-passother"}, 0, "other"},  // the argument comes later and wins
        {std::string(100, 'p'), "3", {"-modefull"}, kBadArgument, std::nullopt},
        {"ab]cd", "3", {"-modefull"}, kBadArgument, std::nullopt},
        {"hunter2", "9", {"-modefull"}, kBadArgument, std::nullopt},  // not open
        {"hunter2", "3x", {"-modefull"}, kBadArgument, std::nullopt},
        {"", "3", {"-modefull"}, kBadArgument, std::nullopt},  // the supplying command failed
        {"\n", "3", {"-modefull"}, kBadArgument, std::nullopt},
    };
    const fs::path input = folder_ / "input";
    for (const Case& c : cases) {
        fs::remove(image_);
        WriteFile(input, Bytes(c.input));
        std::vector<std::string> arguments = {"sh", "-c", "exec \"$0\" \"$@\" 3<\"" + input.string() + "\"",
                                              KEELWARDCTL_PATH};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome run = testing::RunProgram(
            "/bin/sh", arguments, {"KEELWARD_NVRAM=" + image_.string(), "KEELWARD_PASSWORD_FD=" + c.descriptor});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.input;
        if (c.password) {
            EXPECT_EQ(Password(), Encoded(*c.password)) << c.input;
        } else {
            EXPECT_FALSE(Password().has_value()) << c.input;
            EXPECT_EQ(Mode(), Bytes("none")) << c.input;
        }
    }
}

// Entries other tools left twice: copies that disagree cannot be read; a write
// leaves exactly one entry, in the first one's place.
TEST_F(KeelwardctlTest, DuplicateVariables) {
    using namespace std::string_view_literals;
    constexpr int kBadMedia = 0xD1;
    const auto image = [](std::string_view variables) {
        return testing::ImageBuilder()
            .Partition(0x5A, "nvram", 32)
            .Partition(0x70, "common", 2048, variables)
            .Partition(0x7F, "wwwwwwwwwwww", 8192 - 32 - 2048)
            .SealBank(3)
            .Build();
    };
    WriteFile(image_, image("security-mode=full\0auto-boot?=true\0security-mode=full\0"sv));
    Outcome run = Keelwardctl({});
    EXPECT_EQ(run.output, "full");  // copies that agree
    EXPECT_EQ(run.exitStatus, 0);

    WriteFile(image_, image("security-mode=none\0auto-boot?=true\0security-mode=full\0"sv));
    run = Keelwardctl({});
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(run.exitStatus, kBadMedia);

    run = Keelwardctl({"-modecommand"});
    EXPECT_EQ(run.output, "command");
    EXPECT_EQ(run.exitStatus, 0);
    const auto entries = Image().Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "security-mode");
    EXPECT_EQ(entries[0].second, Bytes("command"));
    EXPECT_EQ(entries[1].first, "auto-boot?");
}

// Where a file system has no unnamed files, new images start under a temporary name.
// One whose writer died is removed by the next write; one whose writer still holds
// it, and names that only look alike, stay.
TEST_F(KeelwardctlTest, NextWriteRemovesTemporaryImagesOfDeadWriters) {
    ASSERT_EQ(Keelwardctl({}).exitStatus, 0);
    const fs::path dead = folder_ / "nvram.keelward-new-0123456789ab";
    const fs::path alive = folder_ / "nvram.keelward-new-ba9876543210";
    const fs::path alike = folder_ / "nvram.keelward-new-backup";
    for (const fs::path& path : {dead, alive, alike}) WriteFile(path, Bytes("partial"));
    const int held = ::open(alive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(Keelwardctl({"-modefull"}).exitStatus, 0);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(alike));
    ::close(held);
    EXPECT_EQ(Keelwardctl({"-modenone"}).exitStatus, 0);
    EXPECT_FALSE(fs::exists(alive));
    EXPECT_EQ(Mode(), Bytes("none"));
}

// A file of both flash banks: the sound bank with the higher generation is read, the
// other one is written with the next generation, so that a torn write leaves the
// older bank in force.
TEST_F(KeelwardctlTest, TwoBanksWithGenerations) {
    using namespace std::string_view_literals;
    const auto bank = [](std::string_view mode, UInt32 generation) {
        std::string variables = "security-mode=" + std::string(mode);
        variables.push_back('\0');
        return testing::ImageBuilder()
            .Partition(0x5A, "nvram", 32)
            .Partition(0x70, "common", 2048, variables)
            .Partition(0x7F, "wwwwwwwwwwww", 8192 - 32 - 2048)
            .SealBank(generation)
            .Build();
    };
    const auto join = [](std::vector<UInt8> first, const std::vector<UInt8>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    const auto generation = [](const std::vector<UInt8>& file, std::size_t offset) {
        const UInt8* p = file.data() + offset + 0x14;
        return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
    };
    const std::vector<UInt8> older = bank("command", 5);
    const std::vector<UInt8> newer = bank("full", 7);
    WriteFile(image_, join(older, newer));
    EXPECT_EQ(Keelwardctl({}).output, "full");
    WriteFile(image_, join(newer, older));
    EXPECT_EQ(Keelwardctl({}).output, "full");

    // The newer bank broken (a torn write): the older one is in force.
    std::vector<UInt8> torn = newer;
    torn[0x100] ^= 0xFF;
    WriteFile(image_, join(older, torn));
    EXPECT_EQ(Keelwardctl({}).output, "command");

    // Writes go to the bank not in force, one generation up, leaving the other alone.
    WriteFile(image_, join(older, newer));
    EXPECT_EQ(Keelwardctl({"-modenone"}).output, "none");
    std::vector<UInt8> file = ReadFile(image_);
    ASSERT_EQ(file.size(), 16384u);
    EXPECT_EQ(std::vector<UInt8>(file.begin() + 8192, file.end()), newer);
    EXPECT_EQ(generation(file, 0), 8u);
    EXPECT_EQ(Keelwardctl({"-modecommand"}).output, "command");
    file = ReadFile(image_);
    EXPECT_EQ(generation(file, 0), 8u);
    EXPECT_EQ(generation(file, 8192), 9u);
    NvramImage first;
    ASSERT_EQ(NvramImage::Parse(std::vector<UInt8>(file.begin(), file.begin() + 8192), first), kIOReturnSuccess);
    EXPECT_EQ(first.StoredValue("security-mode"), Bytes("none"));

    // Neither bank sound: the store cannot be read.
    WriteFile(image_, join(torn, torn));
    EXPECT_EQ(Keelwardctl({}).output, "bad");

    // The count wraps: 0 follows 0xFFFFFFFF, and a write after the wrap takes effect.
    struct Pair {
        UInt32 first, second;
        const char* inForce;
    };
    for (const Pair& pair :
         {Pair{0xFFFFFFFF, 0, "full"}, Pair{0, 0xFFFFFFFF, "command"}, Pair{0xFFFFFFFE, 0xFFFFFFFF, "full"},
          Pair{0x7FFFFFFF, 0x80000000, "full"}, Pair{0xFFFFFFF0, 3, "full"}, Pair{4, 4, "command"}}) {
        WriteFile(image_, join(bank("command", pair.first), bank("full", pair.second)));
        EXPECT_EQ(Keelwardctl({}).output, pair.inForce) << pair.first << " and " << pair.second;
    }
    WriteFile(image_, join(bank("command", 0xFFFFFFFE), bank("full", 0xFFFFFFFF)));
    EXPECT_EQ(Keelwardctl({"-modenone"}).output, "none");
    EXPECT_EQ(Keelwardctl({"-modecommand"}).output, "command");
    file = ReadFile(image_);
    EXPECT_EQ(generation(file, 0), 0u);
    EXPECT_EQ(generation(file, 8192), 1u);
    EXPECT_EQ(Keelwardctl({}).output, "command");
}

TEST_F(KeelwardctlTest, LongStoredModePrintsBad) {
    EXPECT_EQ(Keelwardctl({"-mode" + std::string(49, 'm')}).output, std::string(49, 'm'));
    const Outcome run = Keelwardctl({"-mode" + std::string(50, 'm')});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(Mode(), Bytes(std::string(50, 'm')));
}

TEST_F(KeelwardctlTest, BrokenOrUnwritableStoreFailsAndStaysByteIdentical) {
    constexpr int kBadMedia = 0xD1;
    constexpr int kNotPermitted = 0xE2;
    std::vector<UInt8> corrupt = NvramImage::Fresh();
    corrupt[0x30] ^= 0xFF;
    WriteFile(image_, corrupt);
    Outcome run = Keelwardctl({"-passhunter2", "-modefull"});
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(run.exitStatus, kBadMedia);
    run = Keelwardctl({});  // nothing to write, but a store that cannot be read still fails
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(run.exitStatus, kBadMedia);
    EXPECT_EQ(ReadFile(image_), corrupt);

    WriteFile(image_, NvramImage::Fresh());
    ::chmod(image_.c_str(), 0444);
    run = Keelwardctl({"-modefull"});
    EXPECT_EQ(run.output, "none");
    EXPECT_EQ(run.exitStatus, kNotPermitted);
    EXPECT_EQ(ReadFile(image_), NvramImage::Fresh());

    // An explicit image in a missing folder: not created, and the write fails.
    ::chmod(image_.c_str(), 0644);
    fs::remove(image_);
    image_ = folder_ / "missing" / "nvram";
    run = Keelwardctl({"-modefull"});
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(run.exitStatus, 0xF0);  // not found
    EXPECT_FALSE(fs::exists(image_.parent_path()));
}

// A PowerPC Macintosh's /dev/nvram, played by a regular file through the test build
// that handles images as the device: only the changed variables' bytes move.
TEST_F(KeelwardctlTest, DevicePathChangesOnlyTheVariables) {
    const std::vector<UInt8> original = testing::MacintoshNvram();
    WriteFile(image_, original);
    const Outcome run = Keelwardctl({"keelwardctl", "-passhunter2", "-modecommand"}, KEELWARDCTL_DEVICE_SEAM_PATH);
    EXPECT_EQ(run.output, "command");
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<UInt8> after = ReadFile(image_);
    NvramImage image;
    ASSERT_EQ(NvramImage::Parse(after, image, /*checkBankAdler=*/false), kIOReturnSuccess);
    const NvramPartition& common = image.VariablesPartition();
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i >= common.offset + 16 && i < common.offset + common.size) continue;
        ASSERT_EQ(after[i], original[i]) << "byte " << i << " outside the variables changed";
    }
    EXPECT_EQ(image.StoredValue("security-mode"), Bytes("command"));
    EXPECT_EQ(NvramUnescapeData(*image.StoredValue("security-password")), Encoded("hunter2"));
    EXPECT_EQ(image.StoredValue("boot-device"), Bytes("hd:,\\\\:tbxi"));
}

TEST_F(KeelwardctlTest, ConcurrentRunsAllSucceedAndLeaveAValidImage) {
    ASSERT_EQ(Keelwardctl({}).exitStatus, 0);
    constexpr int kProcesses = 4;
    constexpr int kRunsEach = 10;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < kRunsEach; ++i) {
                const std::string option = p % 2 == 0 ? "-modecommand" : "-passp" + std::to_string(p);
                if (Keelwardctl({option}).exitStatus != 0) ++failures;
            }
            ::_exit(failures);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Every mode write and every password write survived the others.
    EXPECT_EQ(Mode(), Bytes("command"));
    const std::optional<std::vector<UInt8>> password = Password();
    ASSERT_TRUE(password.has_value());
    EXPECT_TRUE(*password == Encoded("p1") || *password == Encoded("p3"));
    EXPECT_EQ(Image().Bytes()[0x17], 1 + kProcesses * kRunsEach);
}

}  // namespace
}  // namespace keelward
