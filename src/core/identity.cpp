/*
 * Supplies the build date from PRAVIK_BUILD_DATE when defined, otherwise from __DATE__ rearranged
 * year first.
 */
#include "core/identity.h"

#include "pravik_build_date.h"

namespace pravik {

std::string compiler_date_as_build_date(std::string_view d) {
    if (d.size() < 11) return std::string(d);
    std::string day(d.substr(4, 2));
    // __DATE__ pads single-digit days with a blank, so " 5" becomes "05".
    if (day[0] == ' ') day[0] = '0';
    return std::string(d.substr(7, 4)) + "-" + std::string(d.substr(0, 3)) + "-" + day;
}

std::string_view build_date() {
#ifdef PRAVIK_BUILD_DATE
    static const std::string date = PRAVIK_BUILD_DATE;
#else
    static const std::string date = compiler_date_as_build_date(__DATE__);
#endif
    // The returned view stays valid because the string is static.
    return date;
}

}  // namespace pravik
