// keelwardctl run by root against what another user (uid 65534, acting through
// setpriv) has laid out in folders that user can write: each attack must fail,
// leaving the files it aimed at as they were.
#include "ProgramRun.h"

#include "platform/Firmware/NvramImage.h"
#include "testsupport/Files.h"
#include "testsupport/ScratchFolderTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace keelward {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadFile;
using test::WriteFile;

constexpr uid_t kOtherUser = 65534;
constexpr int kNotPermitted = 0xE2;
constexpr int kBadMedia = 0xD1;
constexpr int kNotFound = 0xF0;

// keelwardctl where the other user can run it, wherever the build folder lies.
const std::string& KeelwardctlForOtherUser() {
    static const test::ProgramCopy sCopy(KEELWARDCTL_PATH);
    return sCopy.path();
}

class KeelwardctlRootTest : public test::ScratchFolderTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as root and as a second user";
        ScratchFolderTest::SetUp();
        // Like /tmp: everyone may create files, only their owner may remove them.
        ASSERT_EQ(::chmod(mFolder.c_str(), 01777), 0);
        mVictim = mFolder / "victim";
        WriteFile(mVictim, Bytes("root's own file"));
    }

    // Runs a shell command as the other user.
    static void AsOtherUser(const std::string& command) {
        const std::string user = std::to_string(kOtherUser);
        const test::ProgramOutcome run = test::RunProgram(
            "/usr/bin/setpriv",
            {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "/bin/sh", "-c", command},
            {"PATH=/usr/bin:/bin"});
        ASSERT_EQ(run.exitStatus, 0) << command;
    }

    test::ProgramOutcome RunAsRoot(std::vector<std::string> environment) const {
        return test::RunProgram(KEELWARDCTL_PATH, {"keelwardctl", "-passhunter2", "-modefull"}, std::move(environment),
                                std::chrono::seconds(5));
    }
    test::ProgramOutcome RunAsRoot() const { return RunAsRoot({"KEELWARD_NVRAM=" + mImage.string()}); }

    fs::path mVictim;
};

TEST_F(KeelwardctlRootTest, LinkAtTheImageToAnotherOwnersFileIsNotFollowed) {
    AsOtherUser("ln -s " + mVictim.string() + " " + mImage.string());
    const test::ProgramOutcome run = RunAsRoot();
    EXPECT_EQ(run.exitStatus, kNotPermitted);
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(ReadFile(mVictim), Bytes("root's own file"));
    EXPECT_TRUE(fs::is_symlink(mImage));

    // Root's own link is followed: the image it names is replaced, the link stays.
    fs::remove(mImage);
    WriteFile(mFolder / "real", NvramImage::Fresh());
    fs::create_symlink("real", mImage);
    EXPECT_EQ(RunAsRoot().exitStatus, 0);
    EXPECT_TRUE(fs::is_symlink(mImage));
    NvramImage image;
    ASSERT_EQ(NvramImage::Parse(ReadFile(mFolder / "real"), image), kIOReturnSuccess);
    EXPECT_EQ(image.StoredValue("security-mode"), Bytes("full"));
}

// A link among the folders on the way to the image is held to the same rule: the
// other user's link must not choose the root-owned folder root writes in.
TEST_F(KeelwardctlRootTest, LinkToAFolderOnTheWayIsFollowedOnlyByTheRule) {
    const fs::path safe = mFolder / "safe";
    fs::create_directory(safe);
    ASSERT_EQ(::chmod(safe.c_str(), 0755), 0);
    WriteFile(safe / "nvram", NvramImage::Fresh());
    const fs::path theirs = mFolder / "theirs";
    AsOtherUser("ln -s " + safe.string() + " " + theirs.string());
    const test::ProgramOutcome run = RunAsRoot({"KEELWARD_NVRAM=" + (theirs / "nvram").string()});
    EXPECT_EQ(run.exitStatus, kNotPermitted);
    EXPECT_EQ(run.output, "bad");
    EXPECT_EQ(ReadFile(safe / "nvram"), NvramImage::Fresh());

    // Root's own link on the way is followed.
    const fs::path ours = mFolder / "ours";
    fs::create_directory_symlink(safe, ours);
    EXPECT_EQ(RunAsRoot({"KEELWARD_NVRAM=" + (ours / "nvram").string()}).exitStatus, 0);
    NvramImage image;
    ASSERT_EQ(NvramImage::Parse(ReadFile(safe / "nvram"), image), kIOReturnSuccess);
    EXPECT_EQ(image.StoredValue("security-mode"), Bytes("full"));
}

// An image another user made in a folder everyone can add files to (as /tmp): root
// must not fill it with the password, which its owner could then read, nor give them
// a new image of theirs holding it (the rule fs.protected_regular applies to O_CREAT).
TEST_F(KeelwardctlRootTest, ImagePlantedInASharedFolderIsRefused) {
    WriteFile(mFolder / "fresh", NvramImage::Fresh());
    AsOtherUser("cd " + mFolder.string() + " && cp fresh nvram && chmod 666 nvram");
    const test::ProgramOutcome run = RunAsRoot();
    EXPECT_EQ(run.exitStatus, kNotPermitted);
    EXPECT_EQ(run.output, "none");
    EXPECT_NE(run.errors.find("another user owns it"), std::string::npos) << run.errors;
    EXPECT_EQ(ReadFile(mImage), NvramImage::Fresh());
    struct stat info;
    ASSERT_EQ(::stat(mImage.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser);
}

// Root's own image in the shared folder: a link the other user planted where a writer
// might name its new image is not followed.
TEST_F(KeelwardctlRootTest, PlantedLinksBesideRootsImageAreIgnored) {
    WriteFile(mImage, NvramImage::Fresh());
    AsOtherUser("cd " + mFolder.string() + " && ln -s victim nvram.new");
    const test::ProgramOutcome run = RunAsRoot();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "full");
    EXPECT_EQ(ReadFile(mVictim), Bytes("root's own file"));
    struct stat info;
    ASSERT_EQ(::lstat(mImage.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
}

// An image another user owns in a folder only root can change keeps its owner when
// root replaces it, but not its set-user-id bit.
TEST_F(KeelwardctlRootTest, ReplacementKeepsTheOwnerAndDropsSetId) {
    const fs::path safe = mFolder / "safe";
    fs::create_directory(safe);
    ASSERT_EQ(::chmod(safe.c_str(), 0755), 0);
    const fs::path image = safe / "nvram";
    WriteFile(image, NvramImage::Fresh());
    ASSERT_EQ(::chown(image.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(image.c_str(), 04755), 0);
    const test::ProgramOutcome run = RunAsRoot({"KEELWARD_NVRAM=" + image.string()});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "full");
    struct stat info;
    ASSERT_EQ(::lstat(image.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// The other user's link at the image leads to their own file, in a folder of root's,
// which root may write.
// During the run, just before one of its file-system calls (each in turn), the user
// swaps the link for one to root's file, or, where fs.protected_hardlinks is off,
// their file for a second name of root's file (on the device path, which writes in
// place). Root's file must stay as it was, whichever call the swap comes before.
TEST_F(KeelwardctlRootTest, SwapDuringTheRunDoesNotRedirectTheWrite) {
    struct Swap {
        const char* program;
        const char* from;  // in the folder, renamed over `to` there
        const char* to;
    };
    for (const Swap& swap : {Swap{KEELWARDCTL_PATH, "evil", "nvram"},
                             Swap{KEELWARDCTL_DEVICE_SEAM_PATH, "private/planted", "private/theirs"}}) {
        const auto run = [&](long at) {
            std::vector<std::string> environment = test::PreloadEnvironment(KEELWARD_FAULT_SHIM_PATH);
            environment.insert(environment.end(), {"KEELWARD_NVRAM=" + mImage.string(), "KEELWARD_FAULT_KIND=swap",
                                                   "KEELWARD_FAULT_AT=" + std::to_string(at),
                                                   "KEELWARD_FAULT_TALLY=" + (mFolder / "tally").string(),
                                                   "KEELWARD_FAULT_SWAP_FROM=" + (mFolder / swap.from).string(),
                                                   "KEELWARD_FAULT_SWAP_TO=" + (mFolder / swap.to).string()});
            return test::RunProgram(swap.program, {"keelwardctl", "-passhunter2", "-modefull"}, environment,
                                    std::chrono::seconds(15));
        };
        const fs::path privateFolder = mFolder / "private";
        const auto layOut = [&] {
            for (const char* name : {"nvram", "evil"}) fs::remove(mFolder / name);
            fs::remove_all(privateFolder);
            fs::create_directory(privateFolder);
            ASSERT_EQ(::chmod(privateFolder.c_str(), 0755), 0);
            WriteFile(mVictim, NvramImage::Fresh());
            WriteFile(privateFolder / "theirs", NvramImage::Fresh());
            ASSERT_EQ(::chown((privateFolder / "theirs").c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(::link(mVictim.c_str(), (privateFolder / "planted").c_str()), 0);
            AsOtherUser("cd " + mFolder.string() + " && ln -s private/theirs nvram && ln -s victim evil");
        };
        layOut();
        ASSERT_EQ(run(0).exitStatus, 0) << swap.from;
        const std::vector<UInt8> count = ReadFile(mFolder / "tally");
        const long calls = std::stol(std::string(count.begin(), count.end()));
        for (long at = 1; at <= calls; ++at) {
            layOut();
            const test::ProgramOutcome outcome = run(at);
            const std::string where = std::string(swap.from) + " swapped in before call " + std::to_string(at);
            EXPECT_TRUE(outcome.exitStatus == 0 || outcome.exitStatus == kNotPermitted)
                << where << ": " << outcome.exitStatus;
            EXPECT_EQ(ReadFile(mVictim), NvramImage::Fresh()) << where;
            struct stat info;
            ASSERT_EQ(::stat(mVictim.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, 0u) << where;
        }
    }
}

TEST_F(KeelwardctlRootTest, FolderOthersCanWriteWithoutStickyBitIsRefused) {
    ASSERT_EQ(::chmod(mFolder.c_str(), 0777), 0);
    WriteFile(mImage, NvramImage::Fresh());
    EXPECT_EQ(RunAsRoot().exitStatus, kNotPermitted);
    EXPECT_EQ(ReadFile(mImage), NvramImage::Fresh());
    fs::remove(mImage);
    EXPECT_EQ(RunAsRoot().exitStatus, kNotPermitted);  // nor is a new image created there
    EXPECT_FALSE(fs::exists(mImage));

    // A folder of the other user's, even one only they can write.
    const fs::path theirs = mFolder / "theirs";
    AsOtherUser("mkdir -m 700 " + theirs.string());
    ASSERT_EQ(::chmod(mFolder.c_str(), 0755), 0);
    EXPECT_EQ(RunAsRoot({"KEELWARD_NVRAM=" + (theirs / "nvram").string()}).exitStatus, kNotPermitted);
    EXPECT_FALSE(fs::exists(theirs / "nvram"));
    // Sticky does not help a folder another user owns: its owner may swap anything.
    AsOtherUser("chmod 1777 " + theirs.string());
    EXPECT_EQ(RunAsRoot({"KEELWARD_NVRAM=" + (theirs / "nvram").string()}).exitStatus, kNotPermitted);
    EXPECT_FALSE(fs::exists(theirs / "nvram"));

    // Root's own link to an image in a safe folder, but lying in a folder where
    // anyone could swap it.
    const fs::path safe = mFolder / "safe";
    fs::create_directory(safe);
    ASSERT_EQ(::chmod(safe.c_str(), 0755), 0);
    WriteFile(safe / "nvram", NvramImage::Fresh());
    fs::create_symlink(safe / "nvram", mImage);
    ASSERT_EQ(::chmod(mFolder.c_str(), 0777), 0);
    EXPECT_EQ(RunAsRoot().exitStatus, kNotPermitted);
    EXPECT_EQ(ReadFile(safe / "nvram"), NvramImage::Fresh());
    ASSERT_EQ(::chmod(mFolder.c_str(), 01777), 0);
    EXPECT_EQ(RunAsRoot().exitStatus, 0);
}

TEST_F(KeelwardctlRootTest, FifoOrSocketAtTheImageFailsAtOnce) {
    AsOtherUser("mkfifo " + mImage.string());
    test::ProgramOutcome run = RunAsRoot();
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, kBadMedia);

    fs::remove(mImage);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    mImage.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::lchown(mImage.c_str(), kOtherUser, kOtherUser), 0);
    run = RunAsRoot();
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, kBadMedia);
    ::close(listener);
}

TEST_F(KeelwardctlRootTest, NoImageIsCreatedInDevWhateverThePathSpelling) {
    for (const std::string path : {"/dev/keelward-test-nvram", "/dev//keelward-test-nvram",
                                   "/dev/./keelward-test-nvram", "/dev/../dev/keelward-test-nvram"}) {
        EXPECT_EQ(RunAsRoot({"KEELWARD_NVRAM=" + path}).exitStatus, kNotFound) << path;
        EXPECT_FALSE(fs::exists("/dev/keelward-test-nvram")) << path;
        fs::remove("/dev/keelward-test-nvram");
    }
}

// `sudo -E` keeps the user's HOME: root must not leave root-owned folders there.
TEST_F(KeelwardctlRootTest, HomeOfAnotherUserGetsNoFolders) {
    const fs::path home = mFolder / "home";
    AsOtherUser("mkdir -m 755 " + home.string());
    const test::ProgramOutcome run = RunAsRoot({"HOME=" + home.string()});
    EXPECT_EQ(run.exitStatus, kNotPermitted);
    EXPECT_EQ(run.output, "bad");
    EXPECT_TRUE(fs::is_empty(home));
}

// An ordinary user's run, held up by a lock on its image: while it waits, its command
// line no longer shows the password, and it cannot be dumped. Then it writes its own image like any other run.
TEST_F(KeelwardctlRootTest, PasswordLeavesTheCommandLineAndTheProcessCannotBeDumped) {
    const fs::path own = mFolder / "own";
    const fs::path image = own / "nvram";
    const std::string& program = KeelwardctlForOtherUser();
    ASSERT_FALSE(program.empty()) << "no copy of keelwardctl the other user can run";
    AsOtherUser("mkdir -m 700 " + own.string() + " && KEELWARD_NVRAM=" + image.string() + " " + program);
    const int lock = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    const std::string user = std::to_string(kOtherUser);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string nvram = "KEELWARD_NVRAM=" + image.string();
        char* envp[] = {const_cast<char*>(nvram.c_str()), nullptr};
        const std::string reuid = "--reuid=" + user;
        const std::string regid = "--regid=" + user;
        const char* argv[] = {"setpriv",       reuid.c_str(),  regid.c_str(), "--clear-groups",
                              program.c_str(), "-passhunter2", "-modefull",   nullptr};
        ::execve("/usr/bin/setpriv", const_cast<char**>(argv), envp);
        ::_exit(127);
    }
    const fs::path process = "/proc/" + std::to_string(child);
    std::string commandLine;
    bool dumpable = true;
    for (int tries = 0; tries < 500; ++tries) {
        const std::vector<UInt8> bytes = ReadFile(process / "cmdline");
        commandLine.assign(bytes.begin(), bytes.end());
        struct stat info;
        // The files of a process that cannot be dumped belong to root.
        dumpable = ::stat((process / "environ").c_str(), &info) != 0 || info.st_uid != 0;
        if (commandLine.find("-modefull") != std::string::npos && commandLine.find("hunter2") == std::string::npos &&
            !dumpable) {
            break;
        }
        ::usleep(10'000);
    }
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the run did not wait for the lock";
    EXPECT_NE(commandLine.find("-modefull"), std::string::npos);
    EXPECT_EQ(commandLine.find("hunter2"), std::string::npos) << "the password stayed on the command line";
    EXPECT_FALSE(dumpable);

    ::close(lock);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    NvramImage written;
    ASSERT_EQ(NvramImage::Parse(ReadFile(image), written), kIOReturnSuccess);
    EXPECT_EQ(written.StoredValue("security-mode"), Bytes("full"));
    struct stat info;
    ASSERT_EQ(::stat(image.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser);
}

}  // namespace
}  // namespace keelward
