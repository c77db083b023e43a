// keelwardctl run as a program against NVRAM images in a scratch folder.
#include "ProgramRun.h"

#include "platform/Firmware/NvramImage.h"
#include "testsupport/Files.h"
#include "testsupport/NvramImages.h"
#include "testsupport/Password.h"
#include "testsupport/ScratchFolderTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace keelward {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadFile;
using test::WriteFile;

using Outcome = test::ProgramOutcome;

std::vector<UInt8> Encoded(std::string_view password) { return Bytes(test::EncodedPassword(password)); }

// One bank in the two-bank layout whose variables partition, `commonSize` bytes,
// holds `variables` (entries each closed by a NUL), sealed with `generation`.
std::vector<UInt8> BankImage(std::string_view variables, UInt32 generation = 1, std::size_t commonSize = 2048) {
    return test::ImageBuilder()
        .Partition(0x5A, "nvram", 32)
        .Partition(0x70, "common", commonSize, variables)
        .Partition(0x7F, "wwwwwwwwwwww", 8192 - 32 - commonSize)
        .SealBank(generation)
        .Build();
}

class KeelwardctlTest : public test::ScratchFolderTest {
protected:
    // Runs keelwardctl with `arguments` as its whole argument vector (argument 0
    // included) on the scratch image.
    Outcome Keelwardctl(std::vector<std::string> arguments, const char* program = KEELWARDCTL_PATH) const {
        return test::RunProgram(program, std::move(arguments), {"KEELWARD_NVRAM=" + mImage.string()});
    }
    Outcome Keelwardctl(std::initializer_list<std::string> options) const {
        std::vector<std::string> arguments = {"keelwardctl"};
        arguments.insert(arguments.end(), options);
        return Keelwardctl(arguments);
    }

    NvramImage Image() const {
        NvramImage image;
        EXPECT_EQ(NvramImage::Parse(ReadFile(mImage), image), kIOReturnSuccess);
        return image;
    }
    std::optional<std::vector<UInt8>> Password() const {
        const std::optional<std::vector<UInt8>> stored = Image().StoredValue("security-password");
        return stored ? NvramUnescapeData(*stored) : std::nullopt;
    }
    std::optional<std::vector<UInt8>> Mode() const { return Image().StoredValue("security-mode"); }
};

TEST_F(KeelwardctlTest, FreshStorePrintsNoneWithoutLineEnd) {
    const Outcome run = Keelwardctl({});
    EXPECT_EQ(run.output, "none");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(ReadFile(mImage), NvramImage::Fresh());
}

// Each option is recognised only as a whole argument, the program's path is never
// read, and whatever is not understood refuses the run with one message.
TEST_F(KeelwardctlTest, ArgumentsAreReadWholeAndTyposRefused) {
    constexpr int kUsage = 2;
    constexpr int kRefused = 0xC2;  // low byte of the registry's bad-argument status
    struct Case {
        std::vector<std::string> arguments;  // argument 0 first
        int exitStatus;
        std::string mode;  // stored afterwards
        std::optional<std::string> password;
        std::string message;  // part of what stderr says
    };
    const std::string hundred(100, 'p');
    const Case cases[] = {
        {{"keelwardctl", "-modecommand", "-passmy-models"}, 0, "command", "my-models", ""},
        {{"keelwardctl", "-passab-modefull"}, 0, "none", "ab-modefull", ""},
        {{"keelwardctl", "-passcaf\xC3\xA9"}, 0, "none", "caf\x8E", ""},  // stored in Mac OS Roman
        {{"/opt/x-modecommand/keelwardctl"}, 0, "none", std::nullopt, ""},
        {{"/home/x-passes/keelwardctl"}, 0, "none", std::nullopt, ""},
        {{"keelwardctl", "xx-modecommand"}, kUsage, "none", std::nullopt, "unexpected argument"},
        {{"keelwardctl", "abc-passsecret"}, kUsage, "none", std::nullopt, "unexpected argument"},
        {{"keelwardctl", "--bogus"}, kUsage, "none", std::nullopt, "unknown option '--bogus'"},
        {{"keelwardctl", "-Passhunter2"}, kUsage, "none", std::nullopt, "-pass<password>, glued"},
        {{"keelwardctl", "-pass", "hunter2"}, kUsage, "none", std::nullopt, "unexpected argument"},
        {{"keelwardctl", "-modecommand", "-modefull"}, kUsage, "none", std::nullopt, "-mode is given twice"},
        {{"keelwardctl", "--status", "-modefull"}, kUsage, "none", std::nullopt, "--status takes no"},
        {{"keelwardctl", "-passhunter2", "-modeFull"}, kRefused, "none", std::nullopt, "none, command or full"},
        {{"keelwardctl", "-modeparanoid"}, kRefused, "none", std::nullopt, "none, command or full"},
        {{"keelwardctl", "-mode"}, kRefused, "none", std::nullopt, "none, command or full"},
        {{"keelwardctl", "-modefull"}, kRefused, "none", std::nullopt, "need a password"},
        {{"keelwardctl", "-pass", "-modefull"}, kRefused, "none", std::nullopt, "the password is empty"},
        {{"keelwardctl", "-passx", "-modefull"}, kRefused, "none", std::nullopt, "at least 2 characters"},
        {{"keelwardctl", "-pass\xC3\xA9"}, kRefused, "none", std::nullopt, "at least 2 characters"},
        {{"keelwardctl", "-pass" + hundred}, kRefused, "none", std::nullopt, "longer than 99"},
        {{"keelwardctl", "-passab]cd", "-modecommand"}, kRefused, "none", std::nullopt, "\"]\""},
        {{"keelwardctl", "-passab\tcd"}, kRefused, "none", std::nullopt, "control character"},
        {{"keelwardctl", "-pass\xD0\x96\xD0\x96"}, kRefused, "none", std::nullopt, "Mac OS Roman"},
        {{"keelwardctl", "-pass\xE9t\xE9"}, kRefused, "none", std::nullopt, "Mac OS Roman"},  // not UTF-8
    };
    for (const Case& c : cases) {
        fs::remove(mImage);
        const Outcome run = Keelwardctl(c.arguments);
        const std::string& last = c.arguments.back();
        EXPECT_EQ(run.exitStatus, c.exitStatus) << last;
        if (c.exitStatus == kUsage) {
            EXPECT_EQ(run.output, "") << last;
            EXPECT_FALSE(fs::exists(mImage)) << last;
        } else {
            EXPECT_EQ(run.output, c.mode) << last;
            EXPECT_EQ(Mode(), Bytes(c.mode)) << last;
        }
        if (c.message.empty()) {
            EXPECT_EQ(run.errors, "") << last;
        } else {
            EXPECT_EQ(run.errors.rfind("keelwardctl: ", 0), 0u) << run.errors;
            EXPECT_NE(run.errors.find(c.message), std::string::npos) << last << ": " << run.errors;
            // A refused password is never repeated in the message.
            EXPECT_EQ(run.errors.find("hunter2"), std::string::npos) << run.errors;
        }
        if (c.password) {
            EXPECT_EQ(Password(), Encoded(*c.password)) << last;
        } else if (fs::exists(mImage)) {
            EXPECT_FALSE(Password().has_value()) << last;
        }
    }
}

TEST_F(KeelwardctlTest, AdministratorsVerbs) {
    Outcome run = Keelwardctl({"--bogus", "--help"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.rfind("Usage: keelwardctl", 0), 0u);
    run = Keelwardctl({"--version"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output.rfind("keelwardctl (Keelward) ", 0), 0u);
    EXPECT_FALSE(fs::exists(mImage));

    run = Keelwardctl({"--status"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "mode=none\npassword=unset\nstore=" + mImage.string() +
                              "\nstore-kind=named\nboot-rom-security-modes=yes\n");
    ASSERT_EQ(Keelwardctl({"-passhunter2", "-modefull"}).exitStatus, 0);
    run = Keelwardctl({"--status", "--json"});
    EXPECT_EQ(run.output, "{\"mode\":\"full\",\"password\":\"set\",\"store\":\"" + mImage.string() +
                              "\",\"store-kind\":\"named\",\"boot-rom-security-modes\":true}\n");
    // Now that a password is stored, a protecting mode alone is taken.
    EXPECT_EQ(Keelwardctl({"-modecommand"}).output, "command");

    const fs::path input = mFolder / "input";
    const auto verify = [&](const std::string& candidate) {
        WriteFile(input, Bytes(candidate));
        return test::RunProgram(KEELWARDCTL_PATH, {"keelwardctl", "--verify"},
                                {"KEELWARD_NVRAM=" + mImage.string(), "KEELWARD_PASSWORD_FD=0"},
                                std::chrono::seconds(20), input.c_str());
    };
    for (const auto& [candidate, status] : std::initializer_list<std::pair<std::string, int>>{
             {"hunter2\n", 0}, {"hunter2", 0}, {"hunter3\n", 1}, {"hunter\n", 1}, {"hunter22\n", 1}, {"\n", 1}}) {
        run = verify(candidate);
        EXPECT_EQ(run.exitStatus, status) << candidate;
        EXPECT_EQ(run.output, "") << candidate;
        EXPECT_EQ(run.errors.find("hunter"), std::string::npos) << run.errors;
    }

    // --clear: mode none and no password, in one write.
    const UInt8 generation = Image().Bytes()[0x17];
    run = Keelwardctl({"--clear"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "none");
    EXPECT_EQ(Image().Bytes()[0x17], generation + 1);
    EXPECT_NE(Keelwardctl({"--status"}).output.find("password=unset"), std::string::npos);
    run = verify("hunter2\n");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("no password is stored"), std::string::npos);
    EXPECT_EQ(Keelwardctl({"-modefull"}).exitStatus, 0xC2);
}

// On a terminal (a pseudo-terminal that script(1) drives) the program asks for a new
// password twice, and for --verify once; a protecting mode with no password stored
// asks too.
TEST_F(KeelwardctlTest, PromptOnATerminal) {
    if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) from bsdutils is not installed";
    const fs::path input = mFolder / "typed";
    const auto typed = [&](const std::string& keys, const std::string& options) {
        WriteFile(input, Bytes(keys));
        const std::string command = "KEELWARD_NVRAM='" + mImage.string() + "' " KEELWARDCTL_PATH " " + options;
        return test::RunProgram("/usr/bin/script", {"script", "-qec", command, "/dev/null"}, {"PATH=/usr/bin:/bin"},
                                std::chrono::seconds(20), input.c_str());
    };
    Outcome run = typed("hunter2\nhunter3\n", "--password -modefull");
    EXPECT_EQ(run.exitStatus, 0xC2);
    EXPECT_NE(run.output.find("the two passwords differ"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(mImage) && Password().has_value());

    run = typed("caf\xC3\xA9\ncaf\xC3\xA9\n", "-modecommand");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("needs a firmware password"), std::string::npos) << run.output;
    EXPECT_EQ(Password(), Encoded("caf\x8E"));
    EXPECT_EQ(Mode(), Bytes("command"));

    EXPECT_EQ(typed("caf\xC3\xA9\n", "--verify").exitStatus, 0);
    EXPECT_EQ(typed("cafe\n", "--verify").exitStatus, 1);
}

TEST_F(KeelwardctlTest, RefusedPasswordWritesNothing) {
    constexpr int kBadArgument = 0xC2;
    const std::string ninetyNine(99, 'p');
    ASSERT_EQ(Keelwardctl({"-pass" + ninetyNine}).exitStatus, 0);
    EXPECT_EQ(Password(), Encoded(ninetyNine));
    const std::vector<UInt8> before = ReadFile(mImage);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-passab]cd"}, {"-modecommand", "-pass" + std::string(100, 'p')}}) {
        std::vector<std::string> arguments = {"keelwardctl"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const Outcome run = Keelwardctl(arguments);
        EXPECT_EQ(run.exitStatus, kBadArgument) << options.back();
        EXPECT_EQ(run.output, "none");
        EXPECT_EQ(ReadFile(mImage), before) << options.back();
    }
}

// The password and the mode land in one transaction: when the variables' partition
// has room for the password but not for both, neither is written.
TEST_F(KeelwardctlTest, WritesOfOneRunLandTogether) {
    constexpr int kNoSpace = 0xDB;
    // 48 bytes of entries: "security-mode=none" and the terminator leave 28.
    std::string variables = "security-mode=none";
    variables.push_back('\0');
    WriteFile(mImage, BankImage(variables, 1, 64));
    const std::vector<UInt8> before = ReadFile(mImage);
    ASSERT_EQ(Keelwardctl({"-passab"}).exitStatus, 0);  // "security-password=" and 2 bytes fit
    WriteFile(mImage, before);
    const Outcome run = Keelwardctl({"-passabcdefgh", "-modecommand"});
    EXPECT_EQ(run.exitStatus, kNoSpace);
    EXPECT_EQ(run.output, "none");
    EXPECT_NE(run.errors.find("do not fit"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(mImage.string()), std::string::npos) << run.errors;
    EXPECT_EQ(ReadFile(mImage), before);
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
        {"caf\xC3\xA9\n", "3", {}, 0, "caf\x8E"},
        {"hunter2", "3", {"-passother"}, 0, "other"},  // the argument wins
        {std::string(100, 'p'), "3", {"-modefull"}, kBadArgument, std::nullopt},
        {"ab]cd", "3", {"-modefull"}, kBadArgument, std::nullopt},
        {"hunter2\r\n", "3", {"-modefull"}, kBadArgument, std::nullopt},  // a line end the prompt cannot type
        {"hunter2\n\n", "3", {"-modefull"}, kBadArgument, std::nullopt},
        {"hunter2", "9", {"-modefull"}, kBadArgument, std::nullopt},  // not open
        {"hunter2", "3x", {"-modefull"}, kBadArgument, std::nullopt},
        {"", "3", {"-modefull"}, kBadArgument, std::nullopt},  // the supplying command failed
        {"\n", "3", {"-modefull"}, kBadArgument, std::nullopt},
    };
    const fs::path input = mFolder / "input";
    for (const Case& c : cases) {
        fs::remove(mImage);
        WriteFile(input, Bytes(c.input));
        std::vector<std::string> arguments = {"sh", "-c", "exec \"$0\" \"$@\" 3<\"" + input.string() + "\"",
                                              KEELWARDCTL_PATH};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome run = test::RunProgram(
            "/bin/sh", arguments, {"KEELWARD_NVRAM=" + mImage.string(), "KEELWARD_PASSWORD_FD=" + c.descriptor});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << c.input;
        EXPECT_EQ(run.errors.empty(), c.exitStatus == 0) << c.input << run.errors;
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
    const auto image = [](std::string_view variables) { return BankImage(variables, 3); };
    WriteFile(mImage, image("security-mode=full\0auto-boot?=true\0security-mode=full\0"sv));
    Outcome run = Keelwardctl({});
    EXPECT_EQ(run.output, "full");  // copies that agree
    EXPECT_EQ(run.exitStatus, 0);

    WriteFile(mImage, image("security-mode=none\0auto-boot?=true\0security-mode=full\0"sv));
    run = Keelwardctl({});
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(run.exitStatus, kBadMedia);

    EXPECT_NE(run.errors.find("disagree"), std::string::npos) << run.errors;

    run = Keelwardctl({"-passhunter2", "-modecommand"});
    EXPECT_EQ(run.output, "command");
    EXPECT_EQ(run.exitStatus, 0);
    const auto entries = Image().Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "security-mode");
    EXPECT_EQ(entries[0].second, Bytes("command"));
    EXPECT_EQ(entries[1].first, "auto-boot?");
}

// Where a file system has no unnamed files, new images start under a temporary name.
// One whose writer died is removed by the next write; one whose writer still holds
// it, and names that only look alike, stay.
TEST_F(KeelwardctlTest, NextWriteRemovesTemporaryImagesOfDeadWriters) {
    ASSERT_EQ(Keelwardctl({}).exitStatus, 0);
    const fs::path dead = mFolder / "nvram.keelward-new-0123456789ab";
    const fs::path alive = mFolder / "nvram.keelward-new-ba9876543210";
    const fs::path alike = mFolder / "nvram.keelward-new-backup";
    for (const fs::path& path : {dead, alive, alike}) WriteFile(path, Bytes("partial"));
    const int held = ::open(alive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(Keelwardctl({"-passhunter2", "-modefull"}).exitStatus, 0);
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
        return BankImage(variables, generation);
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
    WriteFile(mImage, join(older, newer));
    EXPECT_EQ(Keelwardctl({}).output, "full");
    WriteFile(mImage, join(newer, older));
    EXPECT_EQ(Keelwardctl({}).output, "full");

    // The newer bank broken (a torn write): the older one is in force.
    std::vector<UInt8> torn = newer;
    torn[0x100] ^= 0xFF;
    WriteFile(mImage, join(older, torn));
    EXPECT_EQ(Keelwardctl({}).output, "command");

    // Writes go to the bank not in force, one generation up, leaving the other alone.
    WriteFile(mImage, join(older, newer));
    EXPECT_EQ(Keelwardctl({"-modenone"}).output, "none");
    std::vector<UInt8> file = ReadFile(mImage);
    ASSERT_EQ(file.size(), 16384u);
    EXPECT_EQ(std::vector<UInt8>(file.begin() + 8192, file.end()), newer);
    EXPECT_EQ(generation(file, 0), 8u);
    EXPECT_EQ(Keelwardctl({"-passhunter2", "-modecommand"}).output, "command");
    file = ReadFile(mImage);
    EXPECT_EQ(generation(file, 0), 8u);
    EXPECT_EQ(generation(file, 8192), 9u);
    NvramImage first;
    ASSERT_EQ(NvramImage::Parse(std::vector<UInt8>(file.begin(), file.begin() + 8192), first), kIOReturnSuccess);
    EXPECT_EQ(first.StoredValue("security-mode"), Bytes("none"));

    // Neither bank sound: the store cannot be read.
    WriteFile(mImage, join(torn, torn));
    EXPECT_EQ(Keelwardctl({}).output, "bad");

    // The count wraps: 0 follows 0xFFFFFFFF, and a write after the wrap takes effect.
    struct Pair {
        UInt32 first, second;
        const char* inForce;
    };
    for (const Pair& pair :
         {Pair{0xFFFFFFFF, 0, "full"}, Pair{0, 0xFFFFFFFF, "command"}, Pair{0xFFFFFFFE, 0xFFFFFFFF, "full"},
          Pair{0x7FFFFFFF, 0x80000000, "full"}, Pair{0xFFFFFFF0, 3, "full"}, Pair{4, 4, "command"}}) {
        WriteFile(mImage, join(bank("command", pair.first), bank("full", pair.second)));
        EXPECT_EQ(Keelwardctl({}).output, pair.inForce) << pair.first << " and " << pair.second;
    }
    WriteFile(mImage, join(bank("command", 0xFFFFFFFE), bank("full", 0xFFFFFFFF)));
    EXPECT_EQ(Keelwardctl({"-modenone"}).output, "none");
    EXPECT_EQ(Keelwardctl({"-passhunter2", "-modecommand"}).output, "command");
    file = ReadFile(mImage);
    EXPECT_EQ(generation(file, 0), 0u);
    EXPECT_EQ(generation(file, 8192), 1u);
    EXPECT_EQ(Keelwardctl({}).output, "command");
}

// A mode other tools stored is printed as it is (the firmware reads anything but the
// three spellings as none); one too long for the 50-byte buffer prints "bad".
TEST_F(KeelwardctlTest, OtherStoredModesArePrintedAsStored) {
    const auto image = [](const std::string& mode) {
        std::string variables = "security-mode=" + mode;
        variables.push_back('\0');
        return BankImage(variables);
    };
    WriteFile(mImage, image(std::string(49, 'm')));
    EXPECT_EQ(Keelwardctl({}).output, std::string(49, 'm'));
    EXPECT_NE(Keelwardctl({"--status"}).output.find("mode=none\n"), std::string::npos);
    WriteFile(mImage, image(std::string(50, 'm')));
    const Outcome run = Keelwardctl({});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "bad");
}

TEST_F(KeelwardctlTest, BrokenOrUnwritableStoreFailsAndStaysByteIdentical) {
    constexpr int kBadMedia = 0xD1;
    constexpr int kNotPermitted = 0xE2;
    std::vector<UInt8> corrupt = NvramImage::Fresh();
    corrupt[0x30] ^= 0xFF;
    WriteFile(mImage, corrupt);
    Outcome run = Keelwardctl({"-passhunter2", "-modefull"});
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(run.exitStatus, kBadMedia);
    EXPECT_NE(run.errors.find(mImage.string() + ": it holds no NVRAM image"), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    run = Keelwardctl({});  // nothing to write, but a store that cannot be read still fails
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(run.exitStatus, kBadMedia);
    EXPECT_EQ(ReadFile(mImage), corrupt);

    WriteFile(mImage, NvramImage::Fresh());
    ::chmod(mImage.c_str(), 0444);
    run = Keelwardctl({"-passhunter2", "-modefull"});
    EXPECT_EQ(run.output, "none");
    EXPECT_EQ(run.exitStatus, kNotPermitted);
    EXPECT_NE(run.errors.find("read-only"), std::string::npos) << run.errors;
    EXPECT_EQ(ReadFile(mImage), NvramImage::Fresh());

    // An explicit image in a missing folder: not created, and the write fails.
    ::chmod(mImage.c_str(), 0644);
    fs::remove(mImage);
    mImage = mFolder / "missing" / "nvram";
    run = Keelwardctl({"-modenone"});
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(run.exitStatus, 0xF0);  // not found
    EXPECT_NE(run.errors.find("does not exist"), std::string::npos) << run.errors;

    // A character device that holds no firmware variables, as a PC's /dev/nvram.
    run = Keelwardctl({"--nvram=/dev/null", "-modenone"});
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(run.exitStatus, kBadMedia);
    EXPECT_NE(run.errors.find("no Open Firmware NVRAM"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(mImage.parent_path()));
}

// A PowerPC Macintosh's /dev/nvram, played by a regular file through the test build
// that handles images as the device: only the changed variables' bytes move.
TEST_F(KeelwardctlTest, DevicePathChangesOnlyTheVariables) {
    const std::vector<UInt8> original = test::MacintoshNvram();
    WriteFile(mImage, original);
    const Outcome run = Keelwardctl({"keelwardctl", "-passhunter2", "-modecommand"}, KEELWARDCTL_DEVICE_SEAM_PATH);
    EXPECT_EQ(run.output, "command");
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<UInt8> after = ReadFile(mImage);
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

// Where a run writes when nothing names a store: on a machine with an Open Firmware
// device tree, the firmware's own /dev/nvram, never a scratch image; elsewhere the
// scratch image, which a writing run names on stderr. The test build finds the device
// tree and /dev/nvram under KEELWARDCTL_TEST_FIRMWARE_ROOT.
TEST_F(KeelwardctlTest, DefaultStoreIsTheFirmwareOnAnOpenFirmwareMachine) {
    const fs::path root = mFolder / "machine";
    const fs::path home = mFolder / "home";
    const fs::path scratch = home / ".local/state/keelward/nvram";
    const fs::path device = root / "dev/nvram";
    fs::create_directories(root / "proc/device-tree/options");
    fs::create_directories(root / "dev");
    fs::create_directories(home);
    const auto run = [&](std::vector<std::string> options, std::vector<std::string> environment = {}) {
        options.insert(options.begin(), "keelwardctl");
        environment.insert(environment.end(),
                           {"KEELWARDCTL_TEST_FIRMWARE_ROOT=" + root.string(), "HOME=" + home.string()});
        return test::RunProgram(KEELWARDCTL_DEVICE_SEAM_PATH, options, environment);
    };

    // The driver is not loaded: the run fails and says what to do; no image appears.
    Outcome outcome = run({"-passhunter2", "-modefull"});
    EXPECT_EQ(outcome.exitStatus, 0xF0);
    EXPECT_NE(outcome.errors.find("modprobe nvram"), std::string::npos) << outcome.errors;
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_FALSE(fs::exists(device));

    const std::vector<UInt8> original = test::MacintoshNvram();
    WriteFile(device, original);
    outcome = run({"-passhunter2", "-modefull"});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.output, "full");
    EXPECT_EQ(outcome.errors, "");
    EXPECT_FALSE(fs::exists(scratch));
    NvramImage image;
    ASSERT_EQ(NvramImage::Parse(ReadFile(device), image, /*checkBankAdler=*/false), kIOReturnSuccess);
    EXPECT_EQ(image.StoredValue("security-mode"), Bytes("full"));
    outcome = run({"--status"});
    EXPECT_NE(outcome.output.find("store=" + device.string() + "\nstore-kind=firmware\n"), std::string::npos)
        << outcome.output;
    // Named stores still win.
    outcome = run({"--nvram=" + mImage.string(), "-passhunter2"});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_TRUE(fs::exists(mImage));
    outcome = run({"--status"}, {"KEELWARD_NVRAM=" + mImage.string()});
    EXPECT_NE(outcome.output.find("store-kind=named"), std::string::npos) << outcome.output;
    // The boot ROM is still the machine's: this one's tree has none that knows security modes.
    EXPECT_NE(outcome.output.find("boot-rom-security-modes=no"), std::string::npos) << outcome.output;

    // No options node: the scratch image, named once on stderr by a run that writes.
    fs::remove_all(root / "proc/device-tree/options");
    outcome = run({});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_TRUE(fs::exists(scratch));
    outcome = run({"-passhunter2"});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_NE(outcome.errors.find("scratch image " + scratch.string()), std::string::npos) << outcome.errors;
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1);
    NvramImage after;
    ASSERT_EQ(NvramImage::Parse(ReadFile(device), after, false), kIOReturnSuccess);
    EXPECT_EQ(after.StoredValue("security-mode"), Bytes("full"));
}

TEST_F(KeelwardctlTest, ConcurrentRunsAllSucceedAndLeaveAValidImage) {
    ASSERT_EQ(Keelwardctl({"-passp0"}).exitStatus, 0);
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
    EXPECT_EQ(Image().Bytes()[0x17], 2 + kProcesses * kRunsEach);
}

}  // namespace
}  // namespace keelward
