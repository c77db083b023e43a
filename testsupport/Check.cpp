/*
 * Ends the process through std::abort whenever a checked condition is false.
 */
#include "Check.h"

#include <cstdlib>

namespace keelward::test {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace keelward::test
