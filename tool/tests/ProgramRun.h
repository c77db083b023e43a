// Runs a program as a child process with a given argument vector and environment,
// and collects what it prints and how it ends.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace keelward::testing {

struct ProgramOutcome {
    std::string output;
    int exitStatus = -1;    // -1 when it did not exit by itself
    bool timedOut = false;  // killed after the time allowed
};

// `arguments` is the whole argument vector, argument 0 included; `environment` the
// whole environment ("NAME=value"). A run still going after `limit` is killed.
inline ProgramOutcome RunProgram(const char* program, std::vector<std::string> arguments,
                                 std::vector<std::string> environment,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    ProgramOutcome run;
    int out[2];
    if (::pipe(out) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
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
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            ::kill(child, SIGKILL);
            run.timedOut = true;
            break;
        }
        char chunk[256];
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got <= 0) break;
        run.output.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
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

}  // namespace keelward::testing
