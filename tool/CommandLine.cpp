/*
 * Parses keelwardctl's arguments in one pass into CommandLine, then checks their combinations.
 * ParseCommandLine hands each argument to ParseOne, which matches the glued -pass and -mode
 * prefixes, the verbs through TakeVerb, --json, --password, and --nvram with its path inline or in
 * the next argument. After the first error, later arguments are only scanned for --help and
 * --version. The final checks refuse write options with a verb other than kSet, --json without
 * --status, and -pass together with --password.
 */
#include "CommandLine.h"

#include <cstring>

namespace keelward {
namespace {

constexpr std::string_view kPassOption = "-pass";
constexpr std::string_view kModeOption = "-mode";
constexpr std::string_view kNvramOption = "--nvram";

// substr clamps at the end of the text, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

const char* VerbName(Verb verb) {
    switch (verb) {
        case Verb::kStatus:
            return "--status";
        case Verb::kVerify:
            return "--verify";
        case Verb::kClear:
            return "--clear";
        // kSet, kHelp and kVersion get an empty name; messages name a verb only after TakeVerb has
        // set it.
        default:
            return "";
    }
}

// Sets the verb, refusing a second one.
std::optional<std::string> TakeVerb(CommandLine& out, Verb verb) {
    // kSet means no verb yet, so any other current verb is a conflict: --status then --clear gives
    // "--status and --clear exclude each other".
    if (out.verb == verb) return std::string(VerbName(verb)) + " is given twice";
    if (out.verb != Verb::kSet)
        return std::string(VerbName(out.verb)) + " and " + VerbName(verb) + " exclude each other";
    out.verb = verb;
    return std::nullopt;
}

std::optional<std::string> ParseOne(std::string_view argument, char* raw, char* next, bool& usedNext,
                                    CommandLine& out) {
    if (StartsWith(argument, kPassOption)) {
        if (out.password != nullptr) return "-pass is given twice";
        // Points into argv itself, just past the prefix, so the password can be wiped where it
        // lies; -pass alone gives an empty password.
        out.password = raw + kPassOption.size();
        return std::nullopt;
    }
    if (StartsWith(argument, kModeOption)) {
        if (out.mode) return "-mode is given twice";
        // A view into argv, valid as long as argv is; -mode alone gives an empty mode.
        out.mode = argument.substr(kModeOption.size());
        return std::nullopt;
    }
    if (argument == "--status") return TakeVerb(out, Verb::kStatus);
    if (argument == "--verify") return TakeVerb(out, Verb::kVerify);
    if (argument == "--clear") return TakeVerb(out, Verb::kClear);
    if (argument == "--json") {
        out.json = true;
        return std::nullopt;
    }
    if (argument == "--password") {
        out.askPassword = true;
        return std::nullopt;
    }
    // The character check keeps names such as --nvramx from matching; they fall to the
    // unknown-option branch.
    if (StartsWith(argument, kNvramOption) &&
        (argument.size() == kNvramOption.size() || argument[kNvramOption.size()] == '=')) {
        if (out.nvram) return "--nvram is given twice";
        if (argument.size() == kNvramOption.size()) {
            // --nvram as the last argument has no path to take.
            if (next == nullptr) return "--nvram needs a path: --nvram=PATH";
            // Tells the loop to skip the consumed path, so it is not parsed as an argument of its
            // own.
            usedNext = true;
            out.nvram = next;
        } else {
            out.nvram = std::string(argument.substr(kNvramOption.size() + 1));
        }
        // Catches both --nvram= and an empty next argument.
        if (out.nvram->empty()) return "--nvram needs a path: --nvram=PATH";
        return std::nullopt;
    }
    // A password never reaches the message: it may have been mistyped as an option.
    if (StartsWith(argument, "-")) {
        // For these prefixes the message quotes nothing of the argument.
        if (StartsWith(argument, "-Pass") || StartsWith(argument, "-PASS") || StartsWith(argument, "--pass")) {
            return "unknown option (the password is given as -pass<password>, glued)";
        }
        // Only the part before any '=' is quoted, so the value in --foo=value stays out of the
        // message.
        return "unknown option '" + std::string(argument.substr(0, argument.find('='))) + "'";
    }
    // Any argument not starting with '-' lands here, with nothing of it quoted.
    return "unexpected argument (options are glued to their values: -pass<password> -mode<mode>)";
}

}  // namespace

std::optional<std::string> ParseCommandLine(int argc, char** argv, CommandLine& out) {
    std::optional<std::string> error;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // GNU programs answer these whatever else the line holds.
        if (argument == "--help") {
            out.verb = Verb::kHelp;
            return std::nullopt;
        }
        if (argument == "--version") {
            out.verb = Verb::kVersion;
            return std::nullopt;
        }
        // Once an error is set, nothing more is parsed, but the loop keeps going so that a later
        // --help or --version still wins.
        if (error) continue;
        bool usedNext = false;
        // The next argument is offered only when one exists; null tells ParseOne there is none.
        error = ParseOne(argument, argv[i], i + 1 < argc ? argv[i + 1] : nullptr, usedNext, out);
        if (usedNext) ++i;
    }
    if (error) return error;
    // --password alone counts as a write, even without -mode.
    const bool writes = out.password != nullptr || out.mode || out.askPassword;
    if (out.verb != Verb::kSet && writes) {
        return std::string(VerbName(out.verb)) + " takes no -pass, -mode or --password";
    }
    if (out.json && out.verb != Verb::kStatus) return "--json goes with --status";
    // Checked last, so with --status and --password the verb message above is the one returned.
    if (out.askPassword && out.password != nullptr) return "-pass and --password exclude each other";
    return std::nullopt;
}

std::string UsageText() {
    return "Usage: keelwardctl [--nvram=PATH] [-pass<password> | --password] [-mode<mode>]\n"
           "       keelwardctl [--nvram=PATH] --status [--json] | --verify | --clear\n"
           "Set the Open Firmware security mode and password, then print the mode the\n"
           "firmware holds.\n"
           "\n"
           "  -pass<password>  store this password (glued to -pass; visible to other users\n"
           "                   until the program starts: prefer --password)\n"
           "  --password       read a new password at the prompt (twice) or from the\n"
           "                   descriptor KEELWARD_PASSWORD_FD names\n"
           "  -mode<mode>      none, command or full (glued to -mode); command and full\n"
           "                   need a password stored or given\n"
           "  --status         print mode=, password=, store= and boot-rom-security-modes=\n"
           "                   lines (--json: one JSON object); never the password\n"
           "  --verify         read a password and exit 0 when it is the stored one, 1 when not\n"
           "  --clear          set the mode to none and remove the password, in one write\n"
           "  --nvram=PATH     the NVRAM image or device to use (KEELWARD_NVRAM does the same)\n"
           "  --help           print this help and exit\n"
           "  --version        print the version and exit\n"
           "\n"
           "On a machine with Open Firmware (a device tree with an options node) the store\n"
           "is the firmware itself, /dev/nvram, which needs root; elsewhere a scratch image,\n"
           "~/.local/state/keelward/nvram. All the writes of one run land together or not at all.\n"
           "Examples:\n"
           "  sudo keelwardctl --password -modefull    # asks for the password, then locks\n"
           "  sudo keelwardctl --status\n"
           "Full documentation: man keelwardctl\n";
}

}  // namespace keelward
