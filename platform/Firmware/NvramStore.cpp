#include "platform/Firmware/NvramStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>

namespace keelward {
namespace {

std::atomic<long long> gLockTimeoutMs{10'000};
thread_local std::string gLastRefusal;

// Returns kIOReturnNotPermitted, remembering why for NvramLastRefusal.
kern_return_t Refuse(std::string why) {
    gLastRefusal = std::move(why);
    return kIOReturnNotPermitted;
}
std::atomic<bool> gTreatImagesAsDevices{false};

// The NVRAM driver's request to commit the image to the flash part.
constexpr unsigned long kNvramSyncRequest = _IO('p', 0x43);

kern_return_t StatusForErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return kIOReturnNotPermitted;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kIOReturnNoSpace;
        case ENOMEM:
            return kIOReturnNoMemory;
        case ENOENT:
        case ENOTDIR:
            return kIOReturnNotFound;
        default:
            return kIOReturnIOError;
    }
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : mFd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            mFd = std::exchange(other.mFd, -1);
        }
        return *this;
    }
    ~FileDescriptor() { Close(); }
    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    void Close() {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }
    // Closes now and reports whether the close succeeded (it may report a failed
    // write-back).
    bool CloseChecked() { return ::close(std::exchange(mFd, -1)) == 0; }

private:
    int mFd = -1;
};

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Privileged() { return ::geteuid() == 0; }

// Whether a user other than root can change the entries of a folder (its owner, a
// group other than root's, or everyone may write it).
bool WritableByOthers(const struct stat& folder) {
    return folder.st_uid != 0 || (folder.st_mode & S_IWOTH) != 0 ||
           ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != 0);
}

// Root takes no folders from another user: it creates none inside one (a HOME kept
// by `sudo -E`), so that the user is not left with root-owned folders.
kern_return_t MakeFolders(const std::string& folder) {
    std::size_t start = 0;
    while (start <= folder.size()) {
        const std::size_t slash = folder.find('/', start);
        const std::size_t end = slash == std::string::npos ? folder.size() : slash;
        const std::string partial = folder.substr(0, end);
        if (!partial.empty()) {
            struct stat info;
            if (::stat(partial.c_str(), &info) != 0) {
                if (errno != ENOENT) return StatusForErrno(errno);
                struct stat parent;
                if (Privileged() && ::stat(ParentOf(partial).c_str(), &parent) == 0 && parent.st_uid != 0) {
                    return Refuse("root creates no folders inside another user's folder");
                }
                if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return StatusForErrno(errno);
            }
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return kIOReturnSuccess;
}

kern_return_t WriteAll(int fd, const UInt8* bytes, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::pwrite(fd, bytes + done, size - done, offset + off_t(done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return StatusForErrno(errno);
        }
        // A medium that takes nothing will not take it on the next try either.
        if (written == 0) return kIOReturnIOError;
        done += static_cast<std::size_t>(written);
    }
    return kIOReturnSuccess;
}

// Reads the whole image. It holds the encoded password: the buffer is sized for any
// image up front, so that no reallocation leaves a copy behind.
kern_return_t ReadAll(int fd, std::vector<UInt8>& out) {
    out.clear();
    out.reserve(NvramImage::kMaximumImageSize);
    for (;;) {
        const std::size_t done = out.size();
        out.resize(NvramImage::kMaximumImageSize + 1);
        const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, off_t(done));
        out.resize(got > 0 ? done + static_cast<std::size_t>(got) : done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return StatusForErrno(errno);
        }
        if (got == 0) return kIOReturnSuccess;
        // Anything this large is no NVRAM image; stop before reading more.
        if (out.size() > NvramImage::kMaximumImageSize) return kIOReturnBadMedia;
    }
}

// Tells whether a name still leads to the file seen before.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// The image as found on disk: its resolved folder and name, and whether it is there.
struct ImagePlace {
    std::string folder;
    std::string name;
    bool exists = false;
    // For a path that is a symbolic link: the resolved folder holding the link, and
    // the file the link led to when its owner was checked.
    std::string linkFolder;
    std::optional<FileIdentity> linkedFile;
};

// `path` with every link and "." or ".." resolved; kIOReturnNotFound when it leads
// nowhere.
kern_return_t ResolvedPath(const std::string& path, std::string& out) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return StatusForErrno(errno);
    out = resolved;
    std::free(resolved);
    return kIOReturnSuccess;
}

// The rule fs.protected_symlinks enforces in sticky folders: a link is followed only
// when root, the user running us or the owner of what it leads to made it.
bool MayFollow(const struct stat& link, const struct stat& target) {
    return link.st_uid == 0 || link.st_uid == ::geteuid() || link.st_uid == target.st_uid;
}

// Holds the folders on the way to the image to the same rule as the image's own link:
// otherwise a user's link among them would choose the folder root writes in.
kern_return_t CheckFolderLinks(const std::string& path) {
    const std::string folders = ParentOf(path);
    for (std::size_t slash = folders.find('/', 1);; slash = folders.find('/', slash + 1)) {
        const std::string prefix = folders.substr(0, slash);
        struct stat link;
        struct stat target;
        // What does not exist is left to the resolution that follows to report.
        if (::lstat(prefix.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(prefix.c_str(), &target) == 0 &&
            !MayFollow(link, target)) {
            return Refuse("a folder on the way to it is a symbolic link another user made");
        }
        if (slash == std::string::npos) return kIOReturnSuccess;
    }
}

// Resolves the image's path. A symbolic link at the path, or on the way to it, is
// followed only as MayFollow allows; one at the path that points nowhere is never
// followed, so that nothing is created where it points.
kern_return_t Locate(const std::string& path, ImagePlace& out) {
    if (const kern_return_t status = CheckFolderLinks(path); status != kIOReturnSuccess) return status;
    struct stat link;
    std::string resolvedPath = path;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::string resolved;
        if (const kern_return_t status = ResolvedPath(path, resolved); status != kIOReturnSuccess) return status;
        // The owner is checked against the file the link led to just now; the store
        // opens that file by its resolved path and refuses another one found there.
        struct stat target;
        struct stat linkAfter;
        if (::stat(resolved.c_str(), &target) != 0 || ::lstat(path.c_str(), &linkAfter) != 0) {
            return StatusForErrno(errno);
        }
        // The link checked must be the link followed.
        if (IdentityOf(linkAfter) != IdentityOf(link)) return Refuse("the symbolic link at its path changed");
        if (!MayFollow(link, target)) return Refuse("it is a symbolic link another user made");
        if (const kern_return_t status = ResolvedPath(ParentOf(path), out.linkFolder); status != kIOReturnSuccess) {
            return status;
        }
        out.linkedFile = IdentityOf(target);
        resolvedPath = std::move(resolved);
    }
    if (const kern_return_t status = ResolvedPath(ParentOf(resolvedPath), out.folder); status != kIOReturnSuccess) {
        return status;
    }
    out.name = BaseNameOf(resolvedPath);
    struct stat info;
    out.exists = ::lstat((out.folder + "/" + out.name).c_str(), &info) == 0;
    return kIOReturnSuccess;
}

// What sudoedit asks of a folder before root writes in it: no user but root may
// change its entries, or it is root's and sticky (as /tmp: the sticky bit does not
// hold back a folder's owner), all the way up to the root folder. Ordinary users are
// not held to it.
kern_return_t CheckFolderForWriting(const std::string& folder) {
    if (!Privileged()) return kIOReturnSuccess;
    for (std::string current = folder;; current = ParentOf(current)) {
        struct stat info;
        if (::stat(current.c_str(), &info) != 0) return StatusForErrno(errno);
        if (WritableByOthers(info) && ((info.st_mode & S_ISVTX) == 0 || info.st_uid != 0)) {
            return Refuse("root writes in no folder that other users can change (" + current + ")");
        }
        if (current == "/") return kIOReturnSuccess;
    }
}

// The folders root writes in when it writes the image at `place`: the image's own
// (unless it is a device, whose folder holds no new file) and the one holding a link
// to it, where another user could swap the link.
kern_return_t CheckFoldersForWriting(const ImagePlace& place, bool device) {
    if (!place.linkFolder.empty()) {
        if (const kern_return_t status = CheckFolderForWriting(place.linkFolder); status != kIOReturnSuccess) {
            return status;
        }
    }
    return device ? kIOReturnSuccess : CheckFolderForWriting(place.folder);
}

kern_return_t OpenFolder(const std::string& folder, FileDescriptor& out) {
    out = FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return out.valid() ? kIOReturnSuccess : StatusForErrno(errno);
}

// A new image on its way into place. Where the folder's file system knows files
// without a name it has none until then; elsewhere it has a temporary name, made of
// the image's name, kTemporaryInfix and random hexadecimal digits, which it loses again on
// every path but the one that puts it in place. Its writer holds a lock on it, so
// that a temporary whose writer died (and only such a one) can be told and removed.
class TemporaryFile {
public:
    explicit TemporaryFile(int folder) : mFolder(folder) {}
    ~TemporaryFile() {
        if (!mName.empty()) ::unlinkat(mFolder, mName.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    static constexpr std::string_view kTemporaryInfix = ".keelward-new-";
    static constexpr std::size_t kRandomDigits = 12;

    // Whether `entry` is a temporary name for the image called `image`.
    static bool IsTemporaryName(std::string_view entry, std::string_view image) {
        if (entry.size() != image.size() + kTemporaryInfix.size() + kRandomDigits ||
            entry.substr(0, image.size()) != image ||
            entry.substr(image.size(), kTemporaryInfix.size()) != kTemporaryInfix) {
            return false;
        }
        const std::string_view digits = entry.substr(image.size() + kTemporaryInfix.size());
        return std::all_of(digits.begin(), digits.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }

    // Creates the file, 0600, for the image called `image`.
    kern_return_t Create(const std::string& image) {
        mFd = FileDescriptor(::openat(mFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (mFd.valid()) return kIOReturnSuccess;
        // File systems without unnamed files refuse them in one of these ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return StatusForErrno(errno);
        // A name someone else took (O_EXCL) is not ours to use: draw another.
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string name;
            if (const kern_return_t status = RandomName(image, name); status != kIOReturnSuccess) return status;
            mFd = FileDescriptor(
                ::openat(mFolder, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600));
            if (!mFd.valid()) {
                if (errno == EEXIST) continue;
                return StatusForErrno(errno);
            }
            mName = std::move(name);
            // Nobody else waits on this fresh file: the lock is there at once, or
            // the file was taken for a leftover and removed already.
            return ::flock(mFd.get(), LOCK_EX | LOCK_NB) == 0 ? kIOReturnSuccess : StatusForErrno(errno);
        }
        return kIOReturnIOError;
    }

    int fd() const { return mFd.get(); }

    // Gives the file the name `name` in the folder, which must be free; an unnamed
    // file gets it through /proc, where any user may link a descriptor. The
    // temporary name, if any, stays until this object goes away.
    int LinkAs(const std::string& name) const {
        if (mName.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(mFd.get());
            return ::linkat(AT_FDCWD, self.c_str(), mFolder, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        return ::linkat(mFolder, mName.c_str(), mFolder, name.c_str(), 0);
    }

    // Renames the file over `name`. An unnamed file is first linked as `staging`,
    // which must be free for a moment of ours (a writer's lock keeps it so).
    kern_return_t RenameOver(const std::string& name, const std::string& staging) {
        if (mName.empty()) {
            if (::unlinkat(mFolder, staging.c_str(), 0) != 0 && errno != ENOENT) return StatusForErrno(errno);
            if (LinkAs(staging) != 0) return StatusForErrno(errno);
            mName = staging;
        }
        if (::renameat(mFolder, mName.c_str(), mFolder, name.c_str()) != 0) return StatusForErrno(errno);
        mName.clear();
        return kIOReturnSuccess;
    }

private:
    static kern_return_t RandomName(const std::string& image, std::string& out) {
        UInt8 random[kRandomDigits / 2];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return StatusForErrno(errno);
        }
        static constexpr char kDigits[] = "0123456789abcdef";
        out = image;
        out += kTemporaryInfix;
        for (const UInt8 byte : random) {
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        }
        return kIOReturnSuccess;
    }

    int mFolder;
    FileDescriptor mFd;
    std::string mName;  // empty while the file has none of its own
};

// Writes `bytes` to `file` and flushes them, after giving it the owner and mode of
// `owner` (never set-id bits) when there is one.
kern_return_t FillTemporaryFile(const TemporaryFile& file, const std::vector<UInt8>& bytes, const struct stat* owner) {
    if (const kern_return_t status = WriteAll(file.fd(), bytes.data(), bytes.size(), 0); status != kIOReturnSuccess) {
        return status;
    }
    if (owner != nullptr) {
        // Keep the owner when a privileged process writes someone else's image; an
        // ordinary process cannot change it and need not.
        if ((owner->st_uid != ::geteuid() || owner->st_gid != ::getegid()) &&
            ::fchown(file.fd(), owner->st_uid, owner->st_gid) != 0 && Privileged()) {
            return StatusForErrno(errno);
        }
        if (::fchmod(file.fd(), owner->st_mode & 0777) != 0) return StatusForErrno(errno);
    }
    return ::fsync(file.fd()) == 0 ? kIOReturnSuccess : StatusForErrno(errno);
}

// Removes what writers that died left in `folder` beside the image `image` (open as
// `imageFile`): temporary files whose writer no longer holds their lock, and names
// of the image itself that a creator could not take back. A leftover that cannot be
// removed now is removed by a later run; the write goes on either way.
void RemoveLeftovers(int folder, const std::string& image, const struct stat& imageFile) {
    const int copy = ::dup(folder);
    if (copy < 0) return;
    DIR* entries = ::fdopendir(copy);
    if (entries == nullptr) {
        ::close(copy);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (!TemporaryFile::IsTemporaryName(entry->d_name, image)) continue;
        const FileDescriptor leftover(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (!leftover.valid() || ::fstat(leftover.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (IdentityOf(info) == IdentityOf(imageFile) || ::flock(leftover.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

// An image opened and locked, with the folder it lies in.
struct OpenImage {
    ImagePlace place;
    FileDescriptor folder;
    FileDescriptor fd;
    struct stat info;
    bool device = false;
};

// Finds the image, opens it (never through a link, never waiting on a FIFO) and takes
// a lock on it. A writer replaces the image by renaming a new file over it, so a
// lock won on the old file protects nothing: after locking, the name must still be
// the locked file, or we start again. So we do when a link's file is not the one
// checked, which that rename also causes: each new look checks the link again.
kern_return_t OpenLocked(const NvramLocation& location, int flags, int lockOperation, OpenImage& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gLockTimeoutMs.load());
    auto pause = std::chrono::microseconds(200);
    const auto wait = [&] {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20'000));
        return true;
    };
    for (;;) {
        ImagePlace place;
        if (const kern_return_t status = Locate(location.path, place); status != kIOReturnSuccess) return status;
        FileDescriptor folder;
        if (const kern_return_t status = OpenFolder(place.folder, folder); status != kIOReturnSuccess) return status;
        FileDescriptor fd(
            ::openat(folder.get(), place.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!fd.valid()) return errno == ENXIO ? kIOReturnBadMedia : StatusForErrno(errno);  // ENXIO: a socket
        struct stat info;
        if (::fstat(fd.get(), &info) != 0) return StatusForErrno(errno);
        if (place.linkedFile && *place.linkedFile != IdentityOf(info)) {
            if (!wait()) return Refuse("the file at its path is not the one its symbolic link led to");
            continue;
        }
        const bool device = S_ISCHR(info.st_mode) || (location.treatAsDevice && S_ISREG(info.st_mode));
        if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) return kIOReturnBadMedia;
        while (::flock(fd.get(), lockOperation | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return StatusForErrno(errno);
            if (!wait()) return kIOReturnCannotLock;
        }
        bool stillNamed = device;
        if (!device) {
            struct stat current;
            if (::fstatat(folder.get(), place.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0) {
                stillNamed = IdentityOf(current) == IdentityOf(info);
            } else if (errno != ENOENT) {
                return StatusForErrno(errno);
            }
        }
        if (stillNamed) {
            out.place = std::move(place);
            out.folder = std::move(folder);
            out.fd = std::move(fd);
            out.info = info;
            out.device = device;
            return kIOReturnSuccess;
        }
        if (std::chrono::steady_clock::now() >= deadline) return kIOReturnCannotLock;
    }
}

// The device's answer to the request to commit: drivers that do not know it (every
// kernel but a 32-bit PowerPC one) commit on their own schedule, which is no failure.
kern_return_t RequestCommit(int fd) {
    if (::ioctl(fd, kNvramSyncRequest) == 0) return kIOReturnSuccess;
    return errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP ? kIOReturnSuccess : StatusForErrno(errno);
}

// Whether the device reads back as `expected`.
kern_return_t ReadsBackAs(int fd, const std::vector<UInt8>& expected) {
    std::vector<UInt8> bytes;
    const WipeOnExit wipe(bytes);
    if (const kern_return_t status = ReadAll(fd, bytes); status != kIOReturnSuccess) return status;
    return bytes == expected ? kIOReturnSuccess : kIOReturnIOError;
}

// Writes the bytes that differ between `before` and `after` in place. The device
// cannot be replaced whole, so a write that fails part-way, or bytes that do not read
// back as written, are undone with the old bytes before the commit is requested.
kern_return_t WriteDevice(int fd, const struct stat& info, const std::vector<UInt8>& before,
                          const std::vector<UInt8>& after) {
    // The kernel shows one bank; a file of two is no device's.
    if (before.size() != after.size()) return kIOReturnBadMedia;
    const auto first = std::mismatch(before.begin(), before.end(), after.begin());
    if (first.first == before.end()) return kIOReturnSuccess;
    const auto last = std::mismatch(before.rbegin(), before.rend(), after.rbegin());
    const auto begin = static_cast<std::size_t>(first.first - before.begin());
    const auto end = static_cast<std::size_t>(before.rend() - last.first);
    kern_return_t status = WriteAll(fd, after.data() + begin, end - begin, off_t(begin));
    if (status == kIOReturnSuccess) status = ReadsBackAs(fd, after);
    if (status != kIOReturnSuccess) {
        // No commit is requested and the first failure is the one reported, unless
        // the old bytes cannot be shown to be back: then the device may hold neither
        // image, which no other status may hide.
        if (WriteAll(fd, before.data() + begin, end - begin, off_t(begin)) != kIOReturnSuccess ||
            ReadsBackAs(fd, before) != kIOReturnSuccess) {
            return kIOReturnDeviceError;
        }
        return status;
    }
    if (S_ISCHR(info.st_mode)) return RequestCommit(fd);
    return ::fsync(fd) == 0 ? kIOReturnSuccess : StatusForErrno(errno);
}

}  // namespace

const std::string& NvramLastRefusal() { return gLastRefusal; }

void NvramSetLockTimeout(std::chrono::milliseconds timeout) { gLockTimeoutMs = timeout.count(); }

void NvramSetTreatImagesAsDevices(bool treatAsDevices) { gTreatImagesAsDevices = treatAsDevices; }

NvramLocation NvramImageLocation() {
    if (const char* explicitPath = std::getenv("KEELWARD_NVRAM"); explicitPath != nullptr && *explicitPath != '\0') {
        return {explicitPath, /*createFolders=*/false, gTreatImagesAsDevices.load()};
    }
    std::string stateHome;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        stateHome = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry != nullptr ? entry->pw_dir : "/";
        }
        stateHome = std::string(home) + "/.local/state";
    }
    return {stateHome + "/keelward/nvram", /*createFolders=*/true, gTreatImagesAsDevices.load()};
}

kern_return_t NvramFile::EnsureExists() const {
    const std::string& path = mLocation.path;
    if (mLocation.createFolders) {
        if (const kern_return_t status = MakeFolders(ParentOf(path)); status != kIOReturnSuccess) return status;
    }
    ImagePlace place;
    if (const kern_return_t status = Locate(path, place); status != kIOReturnSuccess) return status;
    if (place.exists) return kIOReturnSuccess;
    // A missing device node means the machine has no such device; an image file
    // created in its place would only hide that.
    if (place.folder == "/dev") return kIOReturnNotFound;
    if (const kern_return_t status = CheckFolderForWriting(place.folder); status != kIOReturnSuccess) return status;
    FileDescriptor folder;
    if (const kern_return_t status = OpenFolder(place.folder, folder); status != kIOReturnSuccess) return status;
    // The lock lives on the image, which does not exist yet; two first users may
    // race here, so the fresh image gets its name only if that is still free, and
    // the loser simply uses the winner's image. Until then it is a temporary file,
    // so that nothing is left behind when we fail.
    TemporaryFile fresh(folder.get());
    if (const kern_return_t status = fresh.Create(place.name); status != kIOReturnSuccess) return status;
    if (const kern_return_t status = FillTemporaryFile(fresh, NvramImage::Fresh(), nullptr);
        status != kIOReturnSuccess) {
        return status;
    }
    if (fresh.LinkAs(place.name) != 0 && errno != EEXIST) return StatusForErrno(errno);
    if (::fsync(folder.get()) != 0) return StatusForErrno(errno);
    return kIOReturnSuccess;
}

kern_return_t NvramFile::Read(NvramImage& out) const {
    OpenImage image;
    if (const kern_return_t status = OpenLocked(mLocation, O_RDONLY, LOCK_SH, image); status != kIOReturnSuccess) {
        return status;
    }
    std::vector<UInt8> bytes;
    if (const kern_return_t status = ReadAll(image.fd.get(), bytes); status != kIOReturnSuccess) return status;
    return NvramImage::Parse(std::move(bytes), out, !image.device);
}

kern_return_t NvramFile::Update(const std::function<kern_return_t(NvramImage&)>& change) const {
    OpenImage opened;
    if (const kern_return_t status = OpenLocked(mLocation, O_RDWR, LOCK_EX, opened); status != kIOReturnSuccess) {
        return status;
    }
    const struct stat& info = opened.info;
    // A file marked read-only stays unchanged, even for a process that could
    // override its mode.
    if (S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return Refuse("the file is marked read-only");
    }
    if (const kern_return_t status = CheckFoldersForWriting(opened.place, opened.device); status != kIOReturnSuccess) {
        return status;
    }
    // What fs.protected_regular holds O_CREAT to: in a folder other users can add
    // entries to (the only such folders left are root's sticky ones, as /tmp), root
    // writes no image another user owns. Its owner would keep the new image, and
    // read the password in it, or could have prepared the file for root to fill.
    if (Privileged() && !opened.device && info.st_uid != 0) {
        struct stat folder;
        if (::fstat(opened.folder.get(), &folder) != 0) return StatusForErrno(errno);
        if (WritableByOthers(folder)) return Refuse("another user owns it, in a folder other users can add files to");
    }

    std::vector<UInt8> bytes;
    const WipeOnExit wipeBytes(bytes);
    if (const kern_return_t status = ReadAll(opened.fd.get(), bytes); status != kIOReturnSuccess) return status;
    NvramImage image;
    if (const kern_return_t status = NvramImage::Parse(bytes, image, !opened.device); status != kIOReturnSuccess) {
        return status;
    }
    if (const kern_return_t status = change(image); status != kIOReturnSuccess) return status;

    // The kernel keeps the bank header of the device itself.
    if (opened.device) return WriteDevice(opened.fd.get(), info, bytes, image.Bytes());

    const int folder = opened.folder.get();
    const std::string& name = opened.place.name;
    RemoveLeftovers(folder, name, info);
    image.SealBankHeader();
    std::vector<UInt8> file = image.FileBytes();
    const WipeOnExit wipeFile(file);
    TemporaryFile replacement(folder);
    if (const kern_return_t status = replacement.Create(name); status != kIOReturnSuccess) return status;
    if (const kern_return_t status = FillTemporaryFile(replacement, file, &info); status != kIOReturnSuccess) {
        return status;
    }
    // An unnamed file needs a name of its own to be renamed over the old one; it
    // has one only under our lock, and one left by a writer that died there is ours
    // to remove.
    if (const kern_return_t status = replacement.RenameOver(name, name + ".new"); status != kIOReturnSuccess) {
        return status;
    }
    if (::fsync(folder) != 0) return StatusForErrno(errno);
    return kIOReturnSuccess;
}

}  // namespace keelward
