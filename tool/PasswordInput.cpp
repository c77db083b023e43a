#include "PasswordInput.h"

#include "base/Wipe.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace keelward {
namespace {

// Room for the longest password in UTF-8 (each Mac OS Roman character takes at most
// 3 bytes), its line end and one byte more, which tells one too long.
constexpr std::size_t kInputSize = kMaximumPasswordLength * 3 + 2;

PasswordInputResult Converted(std::span<const char> utf8, PasswordText& out) {
    PasswordInputResult result;
    result.problem = PasswordFromUTF8(utf8, out.bytes, out.length);
    result.read = result.problem == SettingsProblem::kSettingsAcceptable;
    return result;
}

PasswordInputResult Failed(std::string error) {
    PasswordInputResult result;
    result.error = std::move(error);
    return result;
}

// Reads up to `size` bytes or the end of the input from `fd`; -1 on a read error.
ssize_t ReadAll(int fd, char* buffer, std::size_t size, bool stopAtLineEnd) {
    std::size_t length = 0;
    while (length < size) {
        const ssize_t got = ::read(fd, buffer + length, stopAtLineEnd ? 1 : size - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
        if (stopAtLineEnd && buffer[length - 1] == '\n') break;
    }
    return static_cast<ssize_t>(length);
}

// Turns the terminal's echo off for its lifetime, and back on even when the user
// interrupts the prompt.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &mSaved) != 0) return;
        termios quiet = mSaved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        gSaved = mSaved;
        gRestore = true;
        std::signal(SIGINT, Restore);
        std::signal(SIGTERM, Restore);
        std::signal(SIGHUP, Restore);
        mActive = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    ~EchoOff() {
        if (mActive) ::tcsetattr(STDIN_FILENO, TCSANOW, &mSaved);
        gRestore = false;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static void Restore(int signal) {
        if (gRestore) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
        std::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    static inline termios gSaved{};
    static inline volatile std::sig_atomic_t gRestore = 0;
    termios mSaved{};
    bool mActive = false;
};

// One line from the terminal, without its line end.
PasswordInputResult ReadLine(const char* prompt, char* buffer, std::size_t& length) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    ssize_t got;
    {
        const EchoOff echoOff;
        got = ReadAll(STDIN_FILENO, buffer, kInputSize, /*stopAtLineEnd=*/true);
    }
    if (got < 0) return Failed(std::string("cannot read the password: ") + std::strerror(errno));
    length = static_cast<std::size_t>(got);
    if (length == 0 || buffer[length - 1] != '\n') {
        std::fputc('\n', stderr);
        if (length == 0) return Failed("no password typed (the input ended)");
    } else {
        --length;
    }
    PasswordInputResult result;
    result.read = true;
    return result;
}

}  // namespace

PasswordText::~PasswordText() { Wipe(bytes.data(), bytes.size()); }

bool HasPasswordDescriptor() { return std::getenv(kPasswordDescriptorVariable) != nullptr; }

PasswordInputResult ReadPasswordFromDescriptor(PasswordText& out) {
    const char* variable = std::getenv(kPasswordDescriptorVariable);
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(variable, &end, 10);
    if (*variable == '\0' || *end != '\0' || errno != 0 || fd < 0 || fd > INT_MAX) {
        return Failed(std::string(kPasswordDescriptorVariable) + " must be the number of an open file descriptor");
    }
    char input[kInputSize];
    const WipeOnExit wipe(input);
    const ssize_t got = ReadAll(static_cast<int>(fd), input, sizeof input, /*stopAtLineEnd=*/false);
    if (got < 0) {
        return Failed(std::string("cannot read the password from descriptor ") + variable + ": " +
                      std::strerror(errno));
    }
    std::size_t length = static_cast<std::size_t>(got);
    if (length > 0 && input[length - 1] == '\n') --length;
    // Nothing to read means the command meant to supply the password failed, not that
    // the firmware should be locked with an empty one: the rules refuse it.
    return Converted({input, length}, out);
}

PasswordInputResult PasswordFromArgument(const char* text, PasswordText& out) {
    return Converted({text, std::strlen(text)}, out);
}

bool CanPrompt() { return ::isatty(STDIN_FILENO) == 1; }

PasswordInputResult PromptForPassword(const char* prompt, bool confirm, PasswordText& out) {
    char first[kInputSize];
    char second[kInputSize];
    const WipeOnExit wipeFirst(first);
    const WipeOnExit wipeSecond(second);
    std::size_t firstLength = 0;
    PasswordInputResult result = ReadLine(prompt, first, firstLength);
    if (!result.read) return result;
    result = Converted({first, firstLength}, out);
    if (!result.read || !confirm) return result;
    std::size_t secondLength = 0;
    if (PasswordInputResult again = ReadLine("Type it again: ", second, secondLength); !again.read) return again;
    if (secondLength != firstLength || std::memcmp(first, second, firstLength) != 0) {
        Wipe(out.bytes.data(), out.bytes.size());
        out.length = 0;
        return Failed("the two passwords differ");
    }
    return result;
}

}  // namespace keelward
