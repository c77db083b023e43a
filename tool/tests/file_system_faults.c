/* Loaded into a program with LD_PRELOAD, this fails one of the program's
 * file-system calls on request, the way a failing disk or an interrupted system
 * would.
 *
 *   KEELWARD_FAULT_KIND   error   the call fails with EIO and does nothing
 *                         eintr   the call fails with EINTR and does nothing
 *                         enospc  the call fails with ENOSPC and does nothing
 *                         gone    the call and every one after it fail with EIO
 *                         short   a write takes only the first half of its bytes
 *                         torn    a write takes the first half, then fails with EIO
 *                         zero    the write and every one after it take nothing
 *                                 and return 0
 *   KEELWARD_FAULT_AT     which call fails, counting from 1: among every
 *                         intercepted call, or, for the write kinds, among writes
 *                         only; unset or 0: none
 *   KEELWARD_FAULT_TALLY  a file that receives, at exit, how many such calls the
 *                         program made
 *
 * A close always closes, as Linux's does even when it reports an error. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

enum Kind { kNone, kError, kInterrupt, kNoSpace, kGone, kShort, kTorn, kZero };
enum Action { kPass, kFail, kHalf, kHalfThenFail, kNothing };

static enum Kind gKind = kNone;
static long gFaultAt = 0;
static long gCalls = 0;
static int gFailing = 0; /* gone or zero reached: every later call fails */
static const char* gTally = NULL;

static void* Next(const char* name) {
    void* real = dlsym(RTLD_NEXT, name);
    if (real == NULL) abort();
    return real;
}

#define REAL(name) (__extension__(__typeof__(&name)) Next(#name))

/* Built, like the program, with 64-bit file offsets: the C library's headers give
   the calls that take an offset or a struct stat their "64" symbols, and the
   definitions below take those names too. The next definition is looked up under
   the same name; the one without "64" takes other argument types on 32-bit hosts. */
#ifdef __USE_FILE_OFFSET64
#define REAL_LARGE_FILE(name) (__extension__(__typeof__(&name)) Next(#name "64"))
#else
#define REAL_LARGE_FILE(name) REAL(name)
#endif

__attribute__((constructor)) static void ReadPlan(void) {
    static const char* const kNames[] = {"", "error", "eintr", "enospc", "gone", "short", "torn", "zero"};
    const char* kind = getenv("KEELWARD_FAULT_KIND");
    const char* at = getenv("KEELWARD_FAULT_AT");
    gTally = getenv("KEELWARD_FAULT_TALLY");
    if (at != NULL) gFaultAt = strtol(at, NULL, 10);
    for (size_t i = 1; kind != NULL && i < sizeof kNames / sizeof kNames[0]; ++i) {
        if (strcmp(kind, kNames[i]) == 0) gKind = (enum Kind)i;
    }
}

__attribute__((destructor)) static void WriteTally(void) {
    if (gTally == NULL) return;
    gFailing = 0;
    gFaultAt = 0;
    char text[32];
    const int length = snprintf(text, sizeof text, "%ld", gCalls);
    const int fd = REAL_LARGE_FILE(open)(gTally, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (REAL(write)(fd, text, (size_t)length) != length) abort();
    REAL(close)(fd);
}

static int IsWriteKind(void) { return gKind == kShort || gKind == kTorn || gKind == kZero; }

/* What to do with this call; `isWrite` for calls that write bytes. */
static enum Action Decide(int isWrite) {
    if (IsWriteKind() && !isWrite) return kPass;
    ++gCalls;
    if (gFailing) {
        errno = EIO;
        return gKind == kZero ? kNothing : kFail;
    }
    if (gFaultAt == 0 || gCalls != gFaultAt) return kPass;
    switch (gKind) {
        case kError:
            errno = EIO;
            return kFail;
        case kInterrupt:
            errno = EINTR;
            return kFail;
        case kNoSpace:
            errno = ENOSPC;
            return kFail;
        case kGone:
            gFailing = 1;
            errno = EIO;
            return kFail;
        case kShort:
            return kHalf;
        case kTorn:
            return kHalfThenFail;
        case kZero:
            gFailing = 1;
            return kNothing;
        case kNone:
            break;
    }
    return kPass;
}

/* For calls that do not write: fail, or go on to the real call. */
#define PASS_OR_FAIL()                     \
    do {                                   \
        if (Decide(0) != kPass) return -1; \
    } while (0)

static ssize_t Written(enum Action action, ssize_t (*call)(size_t), size_t count) {
    switch (action) {
        case kPass:
            return call(count);
        case kFail:
            return -1;
        case kNothing:
            return 0;
        case kHalf:
            return call(count / 2);
        case kHalfThenFail: {
            if (count / 2 > 0 && call(count / 2) < 0) return -1;
            errno = EIO;
            return -1;
        }
    }
    return -1;
}

static int gWriteFd;
static const void* gWriteBytes;
static off_t gWriteOffset;
static ssize_t CallWrite(size_t count) { return REAL(write)(gWriteFd, gWriteBytes, count); }
static ssize_t CallPwrite(size_t count) { return REAL_LARGE_FILE(pwrite)(gWriteFd, gWriteBytes, count, gWriteOffset); }

ssize_t write(int fd, const void* bytes, size_t count) {
    gWriteFd = fd;
    gWriteBytes = bytes;
    return Written(Decide(1), CallWrite, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    gWriteFd = fd;
    gWriteBytes = bytes;
    gWriteOffset = offset;
    return Written(Decide(1), CallPwrite, count);
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    PASS_OR_FAIL();
    return REAL_LARGE_FILE(open)(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    PASS_OR_FAIL();
    return REAL_LARGE_FILE(openat)(folder, path, flags, mode);
}

int close(int fd) {
    const int result = REAL(close)(fd);
    if (Decide(0) != kPass) return -1;
    return result;
}

ssize_t read(int fd, void* bytes, size_t count) {
    PASS_OR_FAIL();
    return REAL(read)(fd, bytes, count);
}

ssize_t pread(int fd, void* bytes, size_t count, off_t offset) {
    PASS_OR_FAIL();
    return REAL_LARGE_FILE(pread)(fd, bytes, count, offset);
}

int fsync(int fd) {
    PASS_OR_FAIL();
    return REAL(fsync)(fd);
}

int fdatasync(int fd) {
    PASS_OR_FAIL();
    return REAL(fdatasync)(fd);
}

int flock(int fd, int operation) {
    PASS_OR_FAIL();
    return REAL(flock)(fd, operation);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    PASS_OR_FAIL();
    return REAL(ioctl)(fd, request, argument);
}

int fstat(int fd, struct stat* info) {
    PASS_OR_FAIL();
    return REAL_LARGE_FILE(fstat)(fd, info);
}

int stat(const char* path, struct stat* info) {
    PASS_OR_FAIL();
    return REAL_LARGE_FILE(stat)(path, info);
}

int lstat(const char* path, struct stat* info) {
    PASS_OR_FAIL();
    return REAL_LARGE_FILE(lstat)(path, info);
}

int fstatat(int folder, const char* path, struct stat* info, int flags) {
    PASS_OR_FAIL();
    return REAL_LARGE_FILE(fstatat)(folder, path, info, flags);
}

char* realpath(const char* path, char* resolved) {
    if (Decide(0) != kPass) return NULL;
    return REAL(realpath)(path, resolved);
}

int mkdir(const char* path, mode_t mode) {
    PASS_OR_FAIL();
    return REAL(mkdir)(path, mode);
}

int fchmod(int fd, mode_t mode) {
    PASS_OR_FAIL();
    return REAL(fchmod)(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    PASS_OR_FAIL();
    return REAL(fchown)(fd, owner, group);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    PASS_OR_FAIL();
    return REAL(linkat)(fromFolder, from, toFolder, to, flags);
}

int unlinkat(int folder, const char* path, int flags) {
    PASS_OR_FAIL();
    return REAL(unlinkat)(folder, path, flags);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    PASS_OR_FAIL();
    return REAL(renameat)(fromFolder, from, toFolder, to);
}
