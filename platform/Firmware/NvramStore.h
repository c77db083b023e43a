// The file (or character device) that holds the firmware NVRAM image behind the
// "IODeviceTree:/options" node.
#pragma once

#include "platform/Firmware/NvramImage.h"

#include <chrono>
#include <functional>
#include <string>

namespace keelward {

// Where the image lives: KEELWARD_NVRAM when set, else
// $XDG_STATE_HOME/keelward/nvram (~/.local/state/keelward/nvram when that is unset).
struct NvramLocation {
    std::string path;
    bool createFolders = false;  // only the default location is created with its folders
    // Handle a regular file the way a character device is handled (tests of the
    // device path); a character device is always handled so.
    bool treatAsDevice = false;
};
NvramLocation NvramImageLocation();

class NvramFile {
public:
    explicit NvramFile(NvramLocation location) : mLocation(std::move(location)) {}

    // Creates a fresh image (and, for the default location, its folders) when there
    // is no file yet, without a name until it is complete, so that a failure leaves
    // nothing behind. An existing file is left as it is, whatever it holds. Never
    // under /dev, however the path is spelled (kIOReturnNotFound).
    [[nodiscard]] kern_return_t EnsureExists() const;

    // Reads and validates the image under a shared lock. Never writes.
    [[nodiscard]] kern_return_t Read(NvramImage& out) const;

    // Reads the image under an exclusive lock, lets `change` edit it and writes the
    // result; several changes made by one `change` land together or not at all. A
    // regular file is replaced atomically: the new image is written as a file
    // without a name in the image's folder (where the file system has none, under a
    // temporary name that a failure removes, and a later write when a crash left
    // it), given the old one's owner and permissions (never set-id bits), flushed
    // and renamed over the old one, with its bank header brought up to date (of a
    // two-bank file, the bank not in force is replaced). A character device (the
    // kernel's /dev/nvram) is written in place over the changed bytes, read back and
    // restored when that fails, and only then asked to commit; the kernel keeps its
    // bank header itself. kIOReturnDeviceError when the restored bytes cannot be
    // shown to be back. Nothing is written when reading, validating or `change`
    // fails; its status is returned.
    //
    // Every access refuses (kIOReturnNotPermitted) to follow a symbolic link at the
    // path made by someone other than root, the caller and the owner of its target,
    // or to open another file than the one the link led to when checked; a FIFO or
    // socket at the path fails at once (kIOReturnBadMedia). Root writes in no folder
    // (the image's, or one holding a link to it) that another user can write, or one
    // above it, unless it is root's and sticky, and creates no folders inside
    // another user's (as sudoedit), nor replaces an image another user owns in a
    // folder other users can add files to (as fs.protected_regular).
    [[nodiscard]] kern_return_t Update(const std::function<kern_return_t(NvramImage&)>& change) const;

private:
    NvramLocation mLocation;
};

// Why the latest refusal of this thread's NvramFile calls (kIOReturnNotPermitted for
// one of the rules above, not the file system's own answer) was made, in a few words
// for a message; empty when there was none.
const std::string& NvramLastRefusal();

// From now on, handle every image as a character device is handled (tests that run
// a program's device path on a regular file).
void NvramSetTreatImagesAsDevices(bool treatAsDevices);

// How long a reader or writer waits for another process's lock before giving up
// with kIOReturnCannotLock (10 seconds unless changed).
void NvramSetLockTimeout(std::chrono::milliseconds timeout);

}  // namespace keelward
