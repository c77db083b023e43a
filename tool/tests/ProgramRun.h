// Runs a program as a child process with a given argument vector and environment,
// and collects what it prints and how it ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>  // mkdtemp
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace keelward::test {

struct ProgramOutcome {
    std::string output;     // standard output
    std::string errors;     // standard error
    int exitStatus = -1;    // -1 when it did not exit by itself
    bool timedOut = false;  // killed after the time allowed
};

// `arguments` is the whole argument vector, argument 0 included; `environment` the
// whole environment ("NAME=value"); standard input is `standardInput` when given. A
// run still going after `limit` is killed.
inline ProgramOutcome RunProgram(const char* program, std::vector<std::string> arguments,
                                 std::vector<std::string> environment,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20),
                                 const char* standardInput = nullptr) {
    ProgramOutcome run;
    int out[2];
    int err[2];
    if (::pipe(out) != 0) return run;
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (const int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        if (standardInput != nullptr) {
            const int in = ::open(standardInput, O_RDONLY);
            if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(126);
            ::close(in);
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        ::execve(program, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd ready[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* collected[2] = {&run.output, &run.errors};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(ready, 2, static_cast<int>(left.count())) == 0) {
            ::kill(child, SIGKILL);
            run.timedOut = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (ready[i].fd < 0 || ready[i].revents == 0) continue;
            char chunk[256];
            const ssize_t got = ::read(ready[i].fd, chunk, sizeof chunk);
            if (got <= 0) {
                ::close(ready[i].fd);
                ready[i].fd = -1;
                --open;
            } else {
                collected[i]->append(chunk, static_cast<std::size_t>(got));
            }
        }
    }
    for (const pollfd& pipe : ready) {
        if (pipe.fd >= 0) ::close(pipe.fd);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!run.timedOut && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

// The variables that load `library` into a program run with them, ahead of its own
// libraries.
inline std::vector<std::string> PreloadEnvironment(const char* library) {
    // A sanitized build's runtime need not be the first library loaded.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + library,
            std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":verify_asan_link_order=0"};
}

// A copy of a program that any user can run, for tests that start it as a second
// user: the build folder may lie where only its owner can enter, such as root's
// home. The copy sits in a folder of its own under /tmp, like the scratch folders
// the tests hand that user, and goes with the object. path() is empty when the
// copy could not be made.
class ProgramCopy {
public:
    explicit ProgramCopy(const char* program) {
        namespace fs = std::filesystem;
        std::string pattern = "/tmp/keelward-program-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        mFolder = pattern;
        const fs::path copy = mFolder / fs::path(program).filename();
        // rwxr-xr-x, for the folder and the copy alike.
        const fs::perms everyoneRuns = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec;
        std::error_code error;
        fs::permissions(mFolder, everyoneRuns, error);
        if (!error) fs::copy_file(program, copy, error);
        if (!error) fs::permissions(copy, everyoneRuns, error);
        if (!error) mPath = copy.string();
    }
    ~ProgramCopy() {
        std::error_code ignored;
        if (!mFolder.empty()) std::filesystem::remove_all(mFolder, ignored);
    }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    const std::string& path() const { return mPath; }

private:
    std::filesystem::path mFolder;
    std::string mPath;
};

}  // namespace keelward::test
