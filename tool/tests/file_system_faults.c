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
 *                         cut     a write takes the first half, then it and every
 *                                 call after it fail with EIO (a disk that goes
 *                                 away mid-write)
 *                         zero    the write and every one after it take nothing
 *                                 and return 0
 *                         swap    the call goes through, but first the file or link
 *                                 KEELWARD_FAULT_SWAP_FROM is renamed over
 *                                 KEELWARD_FAULT_SWAP_TO (another process racing
 *                                 the program)
 *   KEELWARD_FAULT_AT     which call fails, counting from 1: among every
 *                         intercepted call, or, for the write kinds, among writes
 *                         only; unset or 0: none
 *   KEELWARD_FAULT_TALLY  a file that receives, at exit, how many such calls the
 *                         program made
 *   KEELWARD_FAULT_NO_UNNAMED_FILES
 *                         when set, every open of a file without a name (O_TMPFILE)
 *                         fails with EOPNOTSUPP, as on file systems that have none;
 *                         such opens are not counted as calls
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

enum Kind { kNone, kError, kInterrupt, kNoSpace, kGone, kShort, kTorn, kCut, kZero, kSwap };
enum Action { kPass, kFail, kHalf, kHalfThenFail, kNothing };

static enum Kind gKind = kNone;
static long gFaultAt = 0;
static long gCalls = 0;
static int gFailing = 0; /* gone, cut or zero reached: every later call fails */
static int gNoUnnamedFiles = 0;
static const char* gSwapFrom = NULL;
static const char* gSwapTo = NULL;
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
    static const char* const kNames[] = {"",      "error", "eintr", "enospc", "gone",
                                         "short", "torn",  "cut",   "zero",   "swap"};
    const char* kind = getenv("KEELWARD_FAULT_KIND");
    const char* at = getenv("KEELWARD_FAULT_AT");
    gTally = getenv("KEELWARD_FAULT_TALLY");
    gNoUnnamedFiles = getenv("KEELWARD_FAULT_NO_UNNAMED_FILES") != NULL;
    gSwapFrom = getenv("KEELWARD_FAULT_SWAP_FROM");
    gSwapTo = getenv("KEELWARD_FAULT_SWAP_TO");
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

static int IsWriteKind(void) { return gKind == kShort || gKind == kTorn || gKind == kCut || gKind == kZero; }

/* What to do with this call; `isWrite` for calls that write bytes. */
static enum Action Decide(int isWrite) {
    if (gFailing && gKind == kCut) {
        errno = EIO;
        return kFail;
    }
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
        case kCut:
            gFailing = 1;
            return kHalfThenFail;
        case kZero:
            gFailing = 1;
            return kNothing;
        case kSwap: {
            const int saved = errno;
            if (gSwapFrom == NULL || gSwapTo == NULL || rename(gSwapFrom, gSwapTo) != 0) abort();
            errno = saved;
            return kPass;
        }
        case kNone:
            break;
    }
    return kPass;
}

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

/* The mode that open and openat take only when they may create a file. */
#define CREATION_MODE(flags, mode)                                        \
    do {                                                                  \
        if (((flags)&O_CREAT) != 0 || ((flags)&O_TMPFILE) == O_TMPFILE) { \
            va_list arguments;                                            \
            va_start(arguments, flags);                                   \
            (mode) = (mode_t)va_arg(arguments, int);                      \
            va_end(arguments);                                            \
        }                                                                 \
    } while (0)

/* Whether to refuse a file without a name the way file systems without them do. */
static int RefusedUnnamed(int flags) {
    if (!gNoUnnamedFiles || (flags & O_TMPFILE) != O_TMPFILE) return 0;
    errno = EOPNOTSUPP;
    return 1;
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    CREATION_MODE(flags, mode);
    if (RefusedUnnamed(flags) || Decide(0) != kPass) return -1;
    return REAL_LARGE_FILE(open)(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    CREATION_MODE(flags, mode);
    if (RefusedUnnamed(flags) || Decide(0) != kPass) return -1;
    return REAL_LARGE_FILE(openat)(folder, path, flags, mode);
}

int close(int fd) {
    const int result = REAL(close)(fd);
    if (Decide(0) != kPass) return -1;
    return result;
}

/* A call that does not write: it fails on request, or goes on to the real call
   (`real` is REAL or REAL_LARGE_FILE). */
#define FAULTING_CALL(type, name, real, parameters, arguments) \
    type name parameters {                                     \
        if (Decide(0) != kPass) return -1;                     \
        return real(name) arguments;                           \
    }

FAULTING_CALL(ssize_t, read, REAL, (int fd, void* bytes, size_t count), (fd, bytes, count))
FAULTING_CALL(ssize_t, pread, REAL_LARGE_FILE, (int fd, void* bytes, size_t count, off_t offset),
              (fd, bytes, count, offset))
FAULTING_CALL(int, fsync, REAL, (int fd), (fd))
FAULTING_CALL(int, fdatasync, REAL, (int fd), (fd))
FAULTING_CALL(int, flock, REAL, (int fd, int operation), (fd, operation))
FAULTING_CALL(int, fstat, REAL_LARGE_FILE, (int fd, struct stat* info), (fd, info))
FAULTING_CALL(int, stat, REAL_LARGE_FILE, (const char* path, struct stat* info), (path, info))
FAULTING_CALL(int, lstat, REAL_LARGE_FILE, (const char* path, struct stat* info), (path, info))
FAULTING_CALL(int, fstatat, REAL_LARGE_FILE, (int folder, const char* path, struct stat* info, int flags),
              (folder, path, info, flags))
FAULTING_CALL(int, mkdir, REAL, (const char* path, mode_t mode), (path, mode))
FAULTING_CALL(int, fchmod, REAL, (int fd, mode_t mode), (fd, mode))
FAULTING_CALL(int, fchown, REAL, (int fd, uid_t owner, gid_t group), (fd, owner, group))
FAULTING_CALL(int, linkat, REAL, (int fromFolder, const char* from, int toFolder, const char* to, int flags),
              (fromFolder, from, toFolder, to, flags))
FAULTING_CALL(int, unlinkat, REAL, (int folder, const char* path, int flags), (folder, path, flags))
FAULTING_CALL(int, renameat, REAL, (int fromFolder, const char* from, int toFolder, const char* to),
              (fromFolder, from, toFolder, to))

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (Decide(0) != kPass) return -1;
    return REAL(ioctl)(fd, request, argument);
}

char* realpath(const char* path, char* resolved) {
    if (Decide(0) != kPass) return NULL;
    return REAL(realpath)(path, resolved);
}
