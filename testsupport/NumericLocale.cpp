/*
 * Copies the old LC_NUMERIC name into a string before switching, because setlocale may overwrite
 * the text it returned.
 */
#include "NumericLocale.h"

#include <clocale>

namespace keelward::test {

NumericLocale::NumericLocale(const char* name) : mSaved(std::setlocale(LC_NUMERIC, nullptr)) {
    active = std::setlocale(LC_NUMERIC, name) != nullptr;
}

NumericLocale::~NumericLocale() { std::setlocale(LC_NUMERIC, mSaved.c_str()); }

}  // namespace keelward::test
