// Where keelwardctl takes a password from, other than its arguments: the descriptor
// KEELWARD_PASSWORD_FD names, or the terminal.
#pragma once

#include "app/store/FirmwareSecurityStore.h"

#include <array>
#include <string>

namespace keelward {

// A password in Mac OS Roman, as the firmware stores it before encoding; wiped when
// it goes away.
struct PasswordText {
    std::array<char, kMaximumPasswordLength + 1> bytes{};
    std::size_t length = 0;
    ~PasswordText();
    std::span<const char> View() const { return {bytes.data(), length}; }
};

// What reading a password came to: `problem` when the text breaks a rule, else
// `error` (an English message) when it could not be read at all.
struct PasswordInputResult {
    bool read = false;
    SettingsProblem problem = SettingsProblem::kSettingsAcceptable;
    std::string error;
};

inline constexpr char kPasswordDescriptorVariable[] = "KEELWARD_PASSWORD_FD";

// Whether KEELWARD_PASSWORD_FD is set.
bool HasPasswordDescriptor();

// Reads the password from the descriptor KEELWARD_PASSWORD_FD names: everything up to
// the end of the input, without one closing line end, as UTF-8.
PasswordInputResult ReadPasswordFromDescriptor(PasswordText& out);

// Converts the text of a "-pass" argument.
PasswordInputResult PasswordFromArgument(const char* text, PasswordText& out);

// Whether standard input is a terminal a prompt can be shown on.
bool CanPrompt();

// Asks for a password on the terminal without echo (prompt on stderr), once, or
// twice when `confirm` (the two must match).
PasswordInputResult PromptForPassword(const char* prompt, bool confirm, PasswordText& out);

}  // namespace keelward
