// Switches the numeric locale for one scope, for tests of what follows it.
#pragma once

#include <string>

namespace keelward::test {

// Sets LC_NUMERIC to `name` and gives the one it found back when it goes. `active`
// tells whether the machine has that locale (else nothing changed).
class NumericLocale {
public:
    explicit NumericLocale(const char* name);
    ~NumericLocale();
    NumericLocale(const NumericLocale&) = delete;
    NumericLocale& operator=(const NumericLocale&) = delete;

    bool active = false;

private:
    std::string mSaved;
};

}  // namespace keelward::test
