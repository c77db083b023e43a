// keelwardctl's arguments: the glued "-pass<password>" and "-mode<mode>", and the
// long options of an administrator's verbs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keelward {

enum class Verb {
    kSet,      // write what -pass and -mode ask for (nothing: only print the mode)
    kStatus,   // --status
    kVerify,   // --verify
    kClear,    // --clear
    kHelp,     // --help
    kVersion,  // --version
};

struct CommandLine {
    Verb verb = Verb::kSet;
    // The "-pass" argument's value, in place in argv, so that it can be wiped there.
    char* password = nullptr;
    bool askPassword = false;              // --password: read a new one at the prompt or descriptor
    std::optional<std::string_view> mode;  // the "-mode" argument's text
    std::optional<std::string> nvram;      // --nvram=PATH
    bool json = false;                     // --json, with --status
};

// Reads argv[1..argc-1] (the program's own path is never read). Each option is
// recognised only as a whole argument: "-pass" and "-mode" begin theirs. Returns an
// English message for a usage error (an unknown option, one given twice, verbs that
// exclude each other), else nothing; --help and --version win over any such error.
std::optional<std::string> ParseCommandLine(int argc, char** argv, CommandLine& out);

// The text --help prints.
std::string UsageText();

}  // namespace keelward
