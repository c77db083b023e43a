#include <keelward/platform/IOKit/NvramStore.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace keelward {
namespace {

std::atomic<long long> gLockTimeoutMs{10'000};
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
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { Close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes now and reports whether the close succeeded (it may report a failed
    // write-back).
    bool CloseChecked() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_ = -1;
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
                    return kIOReturnNotPermitted;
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

// The image as found on disk: its resolved folder and name, and whether it is there.
struct ImagePlace {
    std::string folder;
    std::string name;
    bool exists = false;
};

// Resolves the image's path. A symbolic link at the path is followed only when root,
// the user running us or the owner of the file it points to made it (the rule
// fs.protected_symlinks enforces in sticky folders); one that points nowhere is
// never followed, so that nothing is created where it points.
kern_return_t Locate(const std::string& path, ImagePlace& out) {
    struct stat link;
    std::string resolvedPath = path;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        struct stat target;
        if (::stat(path.c_str(), &target) != 0) return errno == ENOENT ? kIOReturnNotFound : StatusForErrno(errno);
        if (link.st_uid != 0 && link.st_uid != ::geteuid() && link.st_uid != target.st_uid) {
            return kIOReturnNotPermitted;
        }
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return StatusForErrno(errno);
        resolvedPath = resolved;
        std::free(resolved);
    }
    char* folder = ::realpath(ParentOf(resolvedPath).c_str(), nullptr);
    if (folder == nullptr) return StatusForErrno(errno);
    out.folder = folder;
    std::free(folder);
    out.name = BaseNameOf(resolvedPath);
    struct stat info;
    out.exists = ::lstat((out.folder + "/" + out.name).c_str(), &info) == 0;
    return kIOReturnSuccess;
}

// What sudoedit asks of a folder before root writes in it: no user but root may
// change its entries, or it is sticky, all the way up to the root folder. Ordinary
// users are not held to it.
kern_return_t CheckFolderForWriting(const std::string& folder) {
    if (!Privileged()) return kIOReturnSuccess;
    for (std::string current = folder;; current = ParentOf(current)) {
        struct stat info;
        if (::stat(current.c_str(), &info) != 0) return StatusForErrno(errno);
        if (WritableByOthers(info) && (info.st_mode & S_ISVTX) == 0) return kIOReturnNotPermitted;
        if (current == "/") return kIOReturnSuccess;
    }
}

kern_return_t OpenFolder(const std::string& folder, FileDescriptor& out) {
    out = FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return out.valid() ? kIOReturnSuccess : StatusForErrno(errno);
}

// A new file with no name in `folder`, 0600, holding `bytes` flushed to disk, owned
// and moded as `owner` says before anything can see it. Set-id bits are never
// carried over.
kern_return_t WriteUnnamedFile(int folder, const std::vector<UInt8>& bytes, const struct stat* owner,
                               FileDescriptor& out) {
    FileDescriptor fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.valid()) return StatusForErrno(errno);
    if (const kern_return_t status = WriteAll(fd.get(), bytes.data(), bytes.size(), 0); status != kIOReturnSuccess) {
        return status;
    }
    if (owner != nullptr) {
        // Keep the owner when a privileged process writes someone else's image; an
        // ordinary process cannot change it and need not.
        if ((owner->st_uid != ::geteuid() || owner->st_gid != ::getegid()) &&
            ::fchown(fd.get(), owner->st_uid, owner->st_gid) != 0 && Privileged()) {
            return StatusForErrno(errno);
        }
        if (::fchmod(fd.get(), owner->st_mode & 0777) != 0) return StatusForErrno(errno);
    }
    if (::fsync(fd.get()) != 0) return StatusForErrno(errno);
    out = std::move(fd);
    return kIOReturnSuccess;
}

// Gives the unnamed file `fd` the name `name` in `folder`; fails with EEXIST when
// the name is taken. Linking a descriptor by itself needs a privilege; through
// /proc any user may.
int LinkUnnamedFile(int fd, int folder, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

// Opens the image (never through a link, never waiting on a FIFO) and takes a lock
// on it. A writer replaces the image by renaming a new file over it, so a lock won
// on the old file protects nothing: after locking, the name must still be the
// locked file, or we start again.
kern_return_t OpenLocked(const NvramLocation& location, int folder, const std::string& name, int flags,
                         int lockOperation, FileDescriptor& out, struct stat& info, bool& device) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gLockTimeoutMs.load());
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        FileDescriptor fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!fd.valid()) return errno == ENXIO ? kIOReturnBadMedia : StatusForErrno(errno);  // ENXIO: a socket
        if (::fstat(fd.get(), &info) != 0) return StatusForErrno(errno);
        device = S_ISCHR(info.st_mode) || (location.treatAsDevice && S_ISREG(info.st_mode));
        if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) return kIOReturnBadMedia;
        while (::flock(fd.get(), lockOperation | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return StatusForErrno(errno);
            if (std::chrono::steady_clock::now() >= deadline) return kIOReturnCannotLock;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(20'000));
        }
        struct stat current;
        if (device) {
            out = std::move(fd);
            return kIOReturnSuccess;
        }
        if (::fstatat(folder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return StatusForErrno(errno);
        } else if (current.st_dev == info.st_dev && current.st_ino == info.st_ino) {
            out = std::move(fd);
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
    if (status == kIOReturnSuccess) {
        std::vector<UInt8> written;
        const NvramWipeOnExit wipeWritten(written);
        status = ReadAll(fd, written);
        if (status == kIOReturnSuccess && written != after) status = kIOReturnIOError;
    }
    if (status != kIOReturnSuccess) {
        // Whether or not the old bytes go back, no commit is requested and the
        // first failure is the one reported.
        [[maybe_unused]] const kern_return_t restored = WriteAll(fd, before.data() + begin, end - begin, off_t(begin));
        return status;
    }
    if (S_ISCHR(info.st_mode)) return RequestCommit(fd);
    return ::fsync(fd) == 0 ? kIOReturnSuccess : StatusForErrno(errno);
}

}  // namespace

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
    const std::string& path = location_.path;
    if (location_.createFolders) {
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
    // the loser simply uses the winner's image. Until then it has no name at all,
    // so that nothing is left behind when we fail.
    FileDescriptor fresh;
    if (const kern_return_t status = WriteUnnamedFile(folder.get(), NvramImage::Fresh(), nullptr, fresh);
        status != kIOReturnSuccess) {
        return status;
    }
    if (LinkUnnamedFile(fresh.get(), folder.get(), place.name) != 0 && errno != EEXIST) return StatusForErrno(errno);
    if (::fsync(folder.get()) != 0) return StatusForErrno(errno);
    return kIOReturnSuccess;
}

kern_return_t NvramFile::Read(NvramImage& out) const {
    ImagePlace place;
    if (const kern_return_t status = Locate(location_.path, place); status != kIOReturnSuccess) return status;
    FileDescriptor folder;
    if (const kern_return_t status = OpenFolder(place.folder, folder); status != kIOReturnSuccess) return status;
    FileDescriptor fd;
    struct stat info;
    bool device = false;
    if (const kern_return_t status =
            OpenLocked(location_, folder.get(), place.name, O_RDONLY, LOCK_SH, fd, info, device);
        status != kIOReturnSuccess) {
        return status;
    }
    std::vector<UInt8> bytes;
    if (const kern_return_t status = ReadAll(fd.get(), bytes); status != kIOReturnSuccess) return status;
    return NvramImage::Parse(std::move(bytes), out, !device);
}

kern_return_t NvramFile::Update(const std::function<kern_return_t(NvramImage&)>& change) const {
    ImagePlace place;
    if (const kern_return_t status = Locate(location_.path, place); status != kIOReturnSuccess) return status;
    FileDescriptor folder;
    if (const kern_return_t status = OpenFolder(place.folder, folder); status != kIOReturnSuccess) return status;
    FileDescriptor fd;
    struct stat info;
    bool device = false;
    if (const kern_return_t status = OpenLocked(location_, folder.get(), place.name, O_RDWR, LOCK_EX, fd, info, device);
        status != kIOReturnSuccess) {
        return status;
    }
    // A file marked read-only stays unchanged, even for a process that could
    // override its mode.
    if (S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kIOReturnNotPermitted;
    if (!device) {
        if (const kern_return_t status = CheckFolderForWriting(place.folder); status != kIOReturnSuccess) {
            return status;
        }
    }

    std::vector<UInt8> bytes;
    const NvramWipeOnExit wipeBytes(bytes);
    if (const kern_return_t status = ReadAll(fd.get(), bytes); status != kIOReturnSuccess) return status;
    NvramImage image;
    if (const kern_return_t status = NvramImage::Parse(bytes, image, !device); status != kIOReturnSuccess) {
        return status;
    }
    if (const kern_return_t status = change(image); status != kIOReturnSuccess) return status;

    // The kernel keeps the bank header of the device itself.
    if (device) return WriteDevice(fd.get(), info, bytes, image.Bytes());

    image.SealBankHeader();
    std::vector<UInt8> file = image.FileBytes();
    const NvramWipeOnExit wipeFile(file);
    FileDescriptor replacement;
    if (const kern_return_t status = WriteUnnamedFile(folder.get(), file, &info, replacement);
        status != kIOReturnSuccess) {
        return status;
    }
    // A new image cannot be renamed over the old one without a name of its own; it
    // has one only under our lock, and one left by a writer that died there is ours
    // to remove.
    const std::string staging = place.name + ".new";
    if (::unlinkat(folder.get(), staging.c_str(), 0) != 0 && errno != ENOENT) return StatusForErrno(errno);
    if (LinkUnnamedFile(replacement.get(), folder.get(), staging) != 0) return StatusForErrno(errno);
    if (::renameat(folder.get(), staging.c_str(), folder.get(), place.name.c_str()) != 0) {
        const kern_return_t status = StatusForErrno(errno);
        ::unlinkat(folder.get(), staging.c_str(), 0);
        return status;
    }
    if (::fsync(folder.get()) != 0) return StatusForErrno(errno);
    return kIOReturnSuccess;
}

}  // namespace keelward
